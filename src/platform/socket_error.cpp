/*
 * Translates POSIX error numbers into the portable SocketError meanings, so callers test meanings
 * rather than errno codes. LastSocketError reads errno of the calling thread, so it must run right
 * after the failing call and before anything else can change errno.
 */
#include "platform/socket_error.h"

#include <cerrno>

namespace norvane::platform {

SocketError SocketErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return SocketError::None;
        // EINPROGRESS from a non-blocking connect that is still under way counts as WouldBlock.
        // The EWOULDBLOCK label is left out where it equals EAGAIN, since a duplicate case value
        // would not compile.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINPROGRESS:
            return SocketError::WouldBlock;
        case EINTR:
            return SocketError::Interrupted;
        case ETIMEDOUT:
            return SocketError::TimedOut;
        case EMSGSIZE:
            return SocketError::MessageTooLong;
        case EINVAL:
            return SocketError::InvalidArgument;
        case EBADF:
        case ENOTSOCK:
            return SocketError::NotSocket;
        case EFAULT:
            return SocketError::Fault;
        case ENETDOWN:
        case ENETUNREACH:
            return SocketError::NetworkDown;
        case ECONNRESET:
        case EPIPE:
        case ENOTCONN:
            return SocketError::ConnectionReset;
        case ECONNREFUSED:
            return SocketError::ConnectionRefused;
        default:
            return SocketError::Other;
    }
}

SocketError LastSocketError() {
    return SocketErrorFromErrno(errno);
}

}  // namespace norvane::platform
