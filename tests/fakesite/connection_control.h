#pragma once
// The low-level pieces of the fake site's knobs: one thread per connection (so the server never
// caps how many requests are in flight), cutting a connection off, and gzip.
#include <httplib.h>

#include <QByteArray>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace fakesite {

class ThreadPerConnection : public httplib::TaskQueue {
public:
    ~ThreadPerConnection() override;
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapFinished();  // caller holds mu_
    std::mutex mu_;
    std::list<Worker> workers_;
};

// Finds the socket of the connection between the two local ports and cuts it off: the peer sees
// the connection close, and with `reset` it is reset rather than closed in order.
void abortConnection(int localPort, int remotePort, bool reset);

QByteArray gzipBytes(const QByteArray& data);

}  // namespace fakesite
