#pragma once
// A loopback port of the test's own that is bound but not listening: every connection to it is
// refused at once for as long as the object lives, whatever else runs on the machine.
// Include cpp-httplib (or tests/testing/sockets.h's needs) first on Windows.
#include "tests/testing/sockets.h"

namespace testing_support {

class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { closeSocket(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    Socket fd_{};
    int port_ = 0;
};

}  // namespace testing_support
