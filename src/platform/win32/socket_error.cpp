/*
 * Turns Winsock error numbers into the platform-neutral SocketError values. Several related codes
 * fold into one value, and anything not listed becomes Other.
 */
#include "platform/socket_error.h"

#include <winsock2.h>

namespace norvane::platform {

// On this platform the numbers are Winsock's (WSAGetLastError).
SocketError SocketErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return SocketError::None;
        // A non-blocking operation that is still pending, or one already under way, is reported
        // the same as one that would block.
        case WSAEWOULDBLOCK:
        case WSAEINPROGRESS:
        case WSAEALREADY:
            return SocketError::WouldBlock;
        case WSAEINTR:
            return SocketError::Interrupted;
        case WSAETIMEDOUT:
            return SocketError::TimedOut;
        case WSAEMSGSIZE:
            return SocketError::MessageTooLong;
        case WSAEINVAL:
            return SocketError::InvalidArgument;
        case WSAEBADF:
        case WSAENOTSOCK:
            return SocketError::NotSocket;
        case WSAEFAULT:
            return SocketError::Fault;
        case WSAENETDOWN:
        case WSAENETUNREACH:
        case WSANOTINITIALISED:
            return SocketError::NetworkDown;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAENOTCONN:
        case WSAESHUTDOWN:
            return SocketError::ConnectionReset;
        case WSAECONNREFUSED:
            return SocketError::ConnectionRefused;
        default:
            return SocketError::Other;
    }
}

// WSAGetLastError holds the calling thread's last failure, so this must run before another Winsock
// call on that thread overwrites it.
SocketError LastSocketError() {
    return SocketErrorFromErrno(::WSAGetLastError());
}

}  // namespace norvane::platform
