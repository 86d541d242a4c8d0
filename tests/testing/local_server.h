#pragma once
// A cpp-httplib server on a loopback port for the tests of the engine and its callers. It listens
// on every local address, so 127.0.0.1, 127.0.0.2, ... reach it as different hosts.
#include <httplib.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <QString>
#include <stdexcept>
#include <thread>

namespace testing_support {

class LocalServer {
public:
    LocalServer() {
        // More threads than the engine ever has connections open, so that the server never is
        // the bottleneck a concurrency test measures.
        server.new_task_queue = [] { return new httplib::ThreadPool(48); };
        // Headers and body go out in separate writes; without this, Nagle's algorithm and the
        // client's delayed ACK add 40 ms to every answer.
        server.set_tcp_nodelay(true);
        server.set_socket_options([this](int sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                         sizeof(yes));
            listening_ = sock;
        });
    }
    ~LocalServer() { stop(); }

    void start() {
        port_ = server.bind_to_any_port("0.0.0.0");
        if (port_ <= 0)
            throw std::runtime_error("no port for the test server");
        // The library listens with a backlog of 5: a burst of connections overflows it and the
        // dropped SYNs come back only after a one-second retransmission. Listening again on
        // the bound socket raises the backlog.
        ::listen(listening_, 128);
        thread_ = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }
    void stop() {
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(port_).arg(path);
    }

    httplib::Server server;

private:
    int port_ = 0;
    int listening_ = -1;
    std::thread thread_;
};

}  // namespace testing_support
