#include "platform/message_queue.h"

#include <QDir>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <zmq.hpp>

#include "platform/queue_transport.h"

namespace platform {
namespace {

// One context and every socket of the process. ZeroMQ sockets must not be shared between
// threads, so each writer thread has its own; the registry only hands them out and closes them.
struct Registry {
    std::mutex lock;
    std::unique_ptr<zmq::context_t> context;
    std::map<std::pair<std::thread::id, std::string>, zmq::socket_t> writers;
    std::map<std::string, zmq::socket_t> readers;

    zmq::context_t& ctx() {
        if (!context)
            context = std::make_unique<zmq::context_t>(1);
        return *context;
    }
};

Registry& registry() {
    // Never destroyed: threads may still put while static destructors run; shutdownQueues() is
    // the orderly end.
    static auto* instance = new Registry;
    return *instance;
}

}  // namespace

void MessageQueue::put(const std::string& bytes) const {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto key = std::make_pair(std::this_thread::get_id(), endpoint_);
    auto it = r.writers.find(key);
    if (it == r.writers.end()) {
        zmq::socket_t socket(r.ctx(), zmq::socket_type::push);
        socket.set(zmq::sockopt::sndhwm, 0);  // unbounded: a put never waits
        socket.set(zmq::sockopt::linger, static_cast<int>(kQueueLinger.count()));
        socket.connect(socketAddress(endpoint_));
        it = r.writers.emplace(key, std::move(socket)).first;
    }
    it->second.send(zmq::buffer(sealMessage(endpoint_, bytes)), zmq::send_flags::none);
}

std::string MessageQueue::take() const {
    zmq::socket_t* reader = nullptr;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.readers.find(endpoint_);
        if (it == r.readers.end()) {
            zmq::socket_t socket(r.ctx(), zmq::socket_type::pull);
            socket.set(zmq::sockopt::rcvhwm, 0);
            socket.set(zmq::sockopt::linger, 0);
            socket.bind(socketAddress(endpoint_));
            it = r.readers.emplace(endpoint_, std::move(socket)).first;
        }
        reader = &it->second;  // map nodes stay put while other sockets come and go
    }
    for (;;) {
        zmq::message_t message;
        if (!reader->recv(message, zmq::recv_flags::none))
            throw std::runtime_error("queue closed while waiting");
        if (auto opened = openMessage(endpoint_, message.to_string()))
            return std::move(*opened);
    }
}

void shutdownQueues() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (!r.context)
        return;
    // Interrupts a reader that still waits, so that closing cannot hang on it; outgoing messages
    // are still flushed for up to the linger time when the context terminates.
    r.context->shutdown();
    r.writers.clear();
    r.readers.clear();
    r.context.reset();
}

QueueFolder::QueueFolder() {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tomeloom-XXXXXX"));
    if (!dir.isValid())
        throw std::runtime_error("cannot create the queue folder");
    dir.setAutoRemove(false);
    // QTemporaryDir creates the folder with owner-only rights (0700).
    path_ = std::filesystem::path(dir.path().toStdU16String());
}

QueueFolder::~QueueFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string QueueFolder::endpoint(const std::string& name) const {
    return queueEndpoint(path_, name);
}

}  // namespace platform
