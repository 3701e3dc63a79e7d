#pragma once
// The socket failures the media code distinguishes, named after what they
// mean rather than after one system's error numbers. Everything the callers
// do not single out is `Other`.

namespace norvane::platform {

enum class SocketError {
    None,
    WouldBlock,       // non-blocking call with nothing to do yet
    Interrupted,      // a signal cut the call short; try again
    TimedOut,         // SO_RCVTIMEO / SO_SNDTIMEO ran out
    MessageTooLong,   // a datagram did not fit the receive buffer
    InvalidArgument,  // bad descriptor state or argument; the socket is unusable
    NotSocket,        // the descriptor was closed under the caller
    Fault,            // bad buffer address
    NetworkDown,
    ConnectionReset,  // peer reset or closed (also a broken pipe)
    ConnectionRefused,
    Other,
};

SocketError SocketErrorFromErrno(int error);
// The error of the last failed call on this thread.
SocketError LastSocketError();

}  // namespace norvane::platform
