#include "tests/fakesite/connection_control.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

namespace fakesite {

ThreadPerConnection::~ThreadPerConnection() {
    shutdown();
}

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
    return -1;
}
}  // namespace

void abortConnection(int localPort, int remotePort, bool reset) {
    // The server library hands handlers no socket, so look it up among our open descriptors.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLen = sizeof(local), peerLen = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;
        if (portOf(local) != localPort || portOf(peer) != remotePort)
            continue;
        if (reset) {
            linger hard{1, 0};  // closing then sends a reset
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        }
        ::shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

QByteArray gzipBytes(const QByteArray& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: cannot start");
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
