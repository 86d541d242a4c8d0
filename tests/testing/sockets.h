#pragma once
// Raw loopback sockets for the tests that need a port that refuses or never answers: the few
// calls that differ between Winsock and POSIX. On Windows, cpp-httplib (included first) has
// started Winsock.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32
using Socket = SOCKET;
inline void closeSocket(Socket socket) {
    ::closesocket(socket);
}
inline void setNonBlocking(Socket socket) {
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
}
#else
using Socket = int;
inline void closeSocket(Socket socket) {
    ::close(socket);
}
inline void setNonBlocking(Socket socket) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}
#endif

}  // namespace testing_support
