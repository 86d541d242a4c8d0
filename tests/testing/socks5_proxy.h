/*
 * Serves each connection on threads of its own: an acceptor thread hands every client to a session
 * thread, which goes through greeting, optional login and request, then connects to the target and
 * copies bytes both ways with the help of one more thread. Sessions write down what they were
 * asked, and the test reads a copy at any time. Sockets are closed at destruction rather than when
 * a session ends, so the destructor has to stop the acceptor first, then wake and join the
 * sessions, and close last.
 */
#pragma once
// A SOCKS5 proxy on loopback for the proxy setting's tests: CONNECT only, with a user name and
// password (RFC 1929) when it is given a login. It keeps the login and the address of each
// connection it was asked for, so a test sees whether the program let the proxy resolve the name
// (an address of the domain kind) and which login it showed. "localhost" is taken to 127.0.0.1,
// where the fake sites listen. Include cpp-httplib (or winsock2.h) before this header on Windows.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/sockets.h"

namespace testing_support {

class Socks5Proxy {
public:
    // One entry per request with a readable target, or per refused login; the latter keeps
    // addressType 0, an empty host and port 0. User and password stay empty when the proxy asks
    // for no login.
    struct Asked {
        int addressType = 0;  // 1 IPv4, 3 a name, 4 IPv6
        std::string host;
        int port = 0;
        std::string user;
        std::string password;
    };

    // An empty user means no login is asked for, whatever the password.
    explicit Socks5Proxy(std::string user = {}, std::string password = {})
        : user_(std::move(user)), password_(std::move(password)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        // The address was bound with port 0, so the system picked a free port; getsockname is what
        // tells which.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because acceptAll uses listener_ at once.
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    // stopping_ is set before the wake connection is made, so that the accept it ends sees the
    // flag and returns.
    ~Socks5Proxy() {
        stopping_ = true;
        // Wakes the accept with a connection of our own.
        const Socket wake = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Once the acceptor is gone, no further client or session can be added, so the lists taken
        // below are complete.
        acceptor_.join();
        closeSocket(wake);
        closeSocket(listener_);
        // The threads are moved out so that they are joined without the lock: a session may still
        // need it in record() or to store its site socket, and joining under it would deadlock.
        // The shutdown makes a recv blocked in a session return.
        std::vector<std::thread> sessions;
        {
            std::lock_guard hold(lock_);
            for (const Socket open : open_)
                ::shutdown(open, 2);
            sessions.swap(sessions_);
        }
        for (std::thread& session : sessions)
            session.join();
        // Closed only now: a number closed earlier could be another connection's by then.
        for (const Socket open : open_)
            closeSocket(open);
    }
    Socks5Proxy(const Socks5Proxy&) = delete;
    Socks5Proxy& operator=(const Socks5Proxy&) = delete;

    std::string address() const { return "socks5://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, since sessions may still be adding entries.
    std::vector<Asked> asked() const {
        std::lock_guard hold(lock_);
        return asked_;
    }

private:
    // recv may deliver fewer bytes than asked for, so it is repeated until size is used up. False
    // means the peer ended or an error came first; a size of 0 succeeds without a read.
    static bool readExactly(Socket from, void* into, std::size_t size) {
        auto* bytes = static_cast<char*>(into);
        while (size > 0) {
            const auto got = ::recv(from, bytes, static_cast<int>(size), 0);
            if (got <= 0)
                return false;
            bytes += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static bool sendAll(Socket to, const void* from, std::size_t size) {
        const auto* bytes = static_cast<const char*>(from);
        while (size > 0) {
            const auto sent = ::send(to, bytes, static_cast<int>(size), 0);
            if (sent <= 0)
                return false;
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    // Reads one length byte, then that many bytes, so at most 255. An empty result stands for a
    // zero length as well as for a failed read.
    static std::string readCounted(Socket from) {
        unsigned char length = 0;
        if (!readExactly(from, &length, 1))
            return {};
        std::string text(length, '\0');
        if (length > 0 && !readExactly(from, text.data(), length))
            return {};
        return text;
    }

    void acceptAll() {
        for (;;) {
            const Socket client = ::accept(listener_, nullptr, nullptr);
            if (stopping_) {
                closeSocket(client);
                return;
            }
            // Held over both additions, so the socket is listed for shutdown together with the
            // thread that serves it.
            std::lock_guard hold(lock_);
            open_.push_back(client);
            sessions_.emplace_back([this, client] { serve(client); });
        }
    }

    // An early return leaves the client socket open; it is in open_ and the destructor closes it.
    void serve(Socket client) {
        Asked asked;
        unsigned char greeting[2];
        if (!readExactly(client, greeting, 2) || greeting[0] != 5)
            return;
        std::string methods(greeting[1], '\0');
        if (!readExactly(client, methods.data(), methods.size()))
            return;
        // With a login set, only method 2 will do: a client that offers just method 0 is answered
        // 0xFF and dropped.
        const bool login = !user_.empty();
        const unsigned char method = login ? 2 : 0;
        if (methods.find(static_cast<char>(method)) == std::string::npos) {
            const unsigned char none[2] = {5, 0xFF};
            sendAll(client, none, 2);
            return;
        }
        const unsigned char chosen[2] = {5, method};
        sendAll(client, chosen, 2);
        if (login) {
            unsigned char version = 0;
            if (!readExactly(client, &version, 1) || version != 1)
                return;
            asked.user = readCounted(client);
            asked.password = readCounted(client);
            const bool right = asked.user == user_ && asked.password == password_;
            const unsigned char verdict[2] = {1, static_cast<unsigned char>(right ? 0 : 1)};
            sendAll(client, verdict, 2);
            if (!right) {
                // Recorded although no target was read, so a test can see the wrong login that was
                // shown.
                record(asked);
                return;
            }
        }
        // Byte 1 is the command, where 1 is CONNECT, and byte 3 the address type.
        unsigned char request[4];
        if (!readExactly(client, request, 4) || request[1] != 1)
            return;
        asked.addressType = request[3];
        if (asked.addressType == 1) {
            unsigned char ip[4];
            if (!readExactly(client, ip, 4))
                return;
            asked.host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                         std::to_string(ip[2]) + "." + std::to_string(ip[3]);
        } else if (asked.addressType == 3) {
            asked.host = readCounted(client);
        } else {
            return;  // the fake sites have no IPv6 address
        }
        unsigned char port[2];
        if (!readExactly(client, port, 2))
            return;
        // High byte first: 0x1F and 0x90 give 7936 + 144 = 8080.
        asked.port = port[0] << 8 | port[1];
        // Recorded before connecting, so a target that refuses still shows up in asked().
        record(asked);

        sockaddr_in target{};
        target.sin_family = AF_INET;
        // inet_pton reads dotted numbers only and looks up no names, hence the replacement.
        const std::string host = asked.host == "localhost" ? "127.0.0.1" : asked.host;
        ::inet_pton(AF_INET, host.c_str(), &target.sin_addr);
        target.sin_port = htons(static_cast<std::uint16_t>(asked.port));
        const Socket site = ::socket(AF_INET, SOCK_STREAM, 0);
        const bool connected =
            ::connect(site, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        // The six bytes not listed are zero: an IPv4 address and a port, both left blank. A failed
        // connect is answered with code 5.
        const unsigned char answer[10] = {5, static_cast<unsigned char>(connected ? 0 : 5), 0, 1};
        sendAll(client, answer, sizeof answer);
        if (connected) {
            {
                // Listed before the copying starts, so the destructor can shut this side down as
                // well.
                std::lock_guard hold(lock_);
                open_.push_back(site);
            }
            // Each direction needs its own blocking loop. Whichever ends first shuts both sockets
            // down, which ends the other loop and lets the join return.
            std::thread back([client, site] { relay(site, client); });
            relay(client, site);
            back.join();
        } else {
            std::lock_guard hold(lock_);
            open_.push_back(site);
        }
    }

    // Copies until either side ends, then ends both directions.
    static void relay(Socket from, Socket to) {
        char buffer[16384];
        for (;;) {
            const auto got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(got)))
                break;
        }
        ::shutdown(to, 2);
        ::shutdown(from, 2);
    }

    void record(const Asked& asked) {
        std::lock_guard hold(lock_);
        asked_.push_back(asked);
    }

    std::string user_;
    std::string password_;
    Socket listener_;
    int port_ = 0;
    // Atomic because the destructor's thread sets it while the acceptor reads it.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Guards open_, sessions_ and asked_; mutable so that asked() can be const.
    mutable std::mutex lock_;
    std::vector<Socket> open_;
    std::vector<std::thread> sessions_;
    std::vector<Asked> asked_;
};

}  // namespace testing_support
