/*
 * Gives a server a task queue that starts a new thread for each task, a way to break one TCP
 * connection found by its two ports, and a one-shot gzip compressor. The queue keeps its threads
 * in a list guarded by a mutex; finished ones are joined when the next task arrives and the rest
 * at shutdown. The other two functions keep no state between calls.
 */
#include "tests/fakesite/connection_control.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace fakesite {

ThreadPerConnection::~ThreadPerConnection() {
    shutdown();
}

// The flag is shared between the list entry and the thread's closure, so the thread can set it
// wherever the entry now lives. Reaping first keeps the list near the number of live connections.
void ThreadPerConnection::enqueue(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done] {
                            fn();
                            done->store(true);
                        }),
                        done});
}

// Joins outside the lock, on a list swapped out of the member, so waiting for a long task does not
// hold the mutex. A second call, such as the destructor's, finds the list empty.
void ThreadPerConnection::shutdown() {
    std::list<Worker> workers;
    {
        std::lock_guard lock(mu_);
        workers.swap(workers_);
    }
    for (Worker& w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

void ThreadPerConnection::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {
int portOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    // Other families, such as Unix sockets, get a value that matches no port.
    return -1;
}
}  // namespace

namespace {

// True when `sock` joins the two ports; then cuts it off.
template <typename Socket>
bool cutIfBetween(Socket sock, int localPort, int remotePort, bool reset) {
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof(local), peerLen = sizeof(peer);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
        return false;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    if (portOf(local) != localPort || portOf(peer) != remotePort)
        return false;
    if (reset) {
        linger hard{1, 0};  // closing then sends a reset
        setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
    }
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
#else
    ::shutdown(sock, SHUT_RDWR);
#endif
    return true;
}

}  // namespace

void abortConnection(int localPort, int remotePort, bool reset) {
    // The server library hands handlers no socket, so look it up among our open descriptors.
#ifdef _WIN32
    // Sockets are kernel handles, small multiples of four; a handle that is no socket is refused
    // by getsockname.
    for (SOCKET sock = 4; sock < (1u << 16); sock += 4)
        cutIfBetween(sock, localPort, remotePort, reset);
#else
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // "." and ".." turn into 0 through atoi, so this test drops them along with the standard
        // streams.
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        // The order of the ports picks the end: with server port 8080 and client port 50000, only
        // a socket whose own port is 8080 matches, so a client in the same process keeps its
        // descriptor untouched.
        cutIfBetween(fd, localPort, remotePort, reset);
    }
    closedir(dir);
#endif
}

QByteArray gzipBytes(const QByteArray& data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: cannot start");
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete; the
    // surplus is cut off below.
    QByteArray out(static_cast<int>(deflateBound(&zs, static_cast<uLong>(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gzip: cannot compress");
    out.truncate(static_cast<int>(zs.total_out));
    return out;
}

}  // namespace fakesite
