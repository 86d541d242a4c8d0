#include "platform/message_queue.h"
#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "platform/process.h"
#include "platform/queue_transport.h"

namespace platform {
namespace {

// One context and every socket of the process. ZeroMQ sockets must not be shared between
// threads, so each writer thread has its own; the registry only hands them out and closes them.
// Every use of a socket happens under the lock, which is also what lets a held message be sent
// on a writer's socket from the thread that learns where the reader is.
struct Registry {
    using WriterKey = std::pair<std::thread::id, std::string>;

    std::mutex lock;
    std::unique_ptr<zmq::context_t> context;
    std::map<WriterKey, zmq::socket_t> writers;
    std::map<std::string, zmq::socket_t> readers;
    // Endpoints whose reader gets its port at its bind: the address it is bound at, once known.
    std::map<std::string, std::string> readerAddresses;
    // What each writer put on such an endpoint before its reader's address was known, sealed,
    // in the order put.
    std::map<WriterKey, std::vector<std::string>> held;
    // The endpoint that bindReader() returned, for the endpoint whose reader this process holds.
    std::map<std::string, std::string> boundAs;

    zmq::context_t& ctx() {
        if (!context)
            context = std::make_unique<zmq::context_t>(1);
        return *context;
    }

    zmq::socket_t& writer(const WriterKey& key, const std::string& address) {
        auto it = writers.find(key);
        if (it == writers.end()) {
            zmq::socket_t socket(ctx(), zmq::socket_type::push);
            socket.set(zmq::sockopt::sndhwm, 0);  // unbounded: a put never waits
            socket.set(zmq::sockopt::linger, static_cast<int>(kQueueLinger.count()));
            socket.connect(address);
            it = writers.emplace(key, std::move(socket)).first;
        }
        return it->second;
    }

    // The reader of `endpoint` is bound at `address`: what was held for it goes there, each
    // writer's messages on its own socket, so their order holds for the reader.
    void release(const std::string& endpoint, const std::string& address) {
        readerAddresses[endpoint] = address;
        for (auto it = held.begin(); it != held.end();) {
            if (it->first.second != endpoint) {
                ++it;
                continue;
            }
            zmq::socket_t& socket = writer(it->first, address);
            for (const std::string& wire : it->second)
                socket.send(zmq::buffer(wire), zmq::send_flags::none);
            it = held.erase(it);
        }
    }

    // Closes the writers' sockets to `endpoint`, dropping what they still hold.
    void closeWriters(const std::string& endpoint) {
        for (auto it = writers.begin(); it != writers.end();) {
            if (it->first.second != endpoint) {
                ++it;
                continue;
            }
            it->second.set(zmq::sockopt::linger, 0);
            it = writers.erase(it);
        }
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
    std::string address = socketAddress(endpoint_);
    if (awaitsReaderPort(endpoint_)) {
        const auto known = r.readerAddresses.find(endpoint_);
        if (known == r.readerAddresses.end()) {
            r.held[key].push_back(sealMessage(endpoint_, bytes));
            return;
        }
        address = known->second;
    }
    r.writer(key, address).send(zmq::buffer(sealMessage(endpoint_, bytes)), zmq::send_flags::none);
}

namespace {

// The reading end of `endpoint`, bound by the first call in this process.
zmq::socket_t& readerOf(const std::string& endpoint) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.readers.find(endpoint);
    if (it == r.readers.end()) {
        zmq::socket_t socket(r.ctx(), zmq::socket_type::pull);
        socket.set(zmq::sockopt::rcvhwm, 0);
        socket.set(zmq::sockopt::linger, 0);
        socket.bind(socketAddress(endpoint));
        if (awaitsReaderPort(endpoint)) {
            const std::string address = socket.get(zmq::sockopt::last_endpoint);
            const std::string bound = readerEndpoint(endpoint, address);
            r.boundAs[endpoint] = bound;
            // Its reading end, whichever of the two names it is taken by.
            r.readers.emplace(bound, zmq::socket_t());
            r.release(endpoint, address);
        }
        it = r.readers.emplace(endpoint, std::move(socket)).first;
    }
    if (!it->second) {
        // The bound name of an endpoint read here: the same socket.
        for (const auto& [unbound, bound] : r.boundAs)
            if (bound == endpoint)
                return r.readers.at(unbound);
    }
    return it->second;  // map nodes stay put while other sockets come and go
}

}  // namespace

MessageQueue MessageQueue::bindReader() const {
    readerOf(endpoint_);
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto bound = r.boundAs.find(endpoint_);
    return bound != r.boundAs.end() ? MessageQueue(bound->second) : *this;
}

bool setQueueReader(const std::string& endpoint, const std::string& reader) {
    if (!awaitsReaderPort(endpoint) || !isReaderOf(endpoint, reader))
        return false;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const std::string address = socketAddress(reader);
    const auto known = r.readerAddresses.find(endpoint);
    if (known != r.readerAddresses.end() && known->second == address)
        return true;
    r.closeWriters(endpoint);
    r.release(endpoint, address);
    return true;
}

void awaitNewReader(const std::string& endpoint) {
    if (!awaitsReaderPort(endpoint))
        return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.readerAddresses.erase(endpoint);
    r.closeWriters(endpoint);
}

std::string MessageQueue::take() const {
    zmq::socket_t& reader = readerOf(endpoint_);
    for (;;) {
        zmq::message_t message;
        try {
            if (!reader.recv(message, zmq::recv_flags::none))
                throw std::runtime_error("queue closed while waiting");
        } catch (const zmq::error_t& error) {
            // A signal the process handles (Ctrl+C on the command line) breaks the wait off.
            if (error.num() == EINTR)
                continue;
            throw;
        }
        if (auto opened = openMessage(endpoint_, message.to_string()))
            return std::move(*opened);
    }
}

std::optional<std::string> MessageQueue::take(std::chrono::milliseconds timeout) const {
    zmq::socket_t& reader = readerOf(endpoint_);
    zmq::pollitem_t item{reader.handle(), 0, ZMQ_POLLIN, 0};
    zmq::message_t message;
    try {
        if (zmq::poll(&item, 1, timeout) == 0)
            return std::nullopt;
        if (!reader.recv(message, zmq::recv_flags::dontwait))
            return std::nullopt;
    } catch (const zmq::error_t& error) {
        // A handled signal broke the wait off early: to the caller, nothing came in time.
        if (error.num() == EINTR)
            return std::nullopt;
        throw;
    }
    // A message without the run's secret was reported and dropped: to the caller, nothing came.
    return openMessage(endpoint_, message.to_string());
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
    r.readerAddresses.clear();
    r.held.clear();
    r.boundAs.clear();
    r.context.reset();
}

namespace {

const char* const kFolderPrefix = "tomeloom-";
const char* const kOwnersFile = "owners";
// A socket's path must fit sockaddr_un::sun_path (108 bytes on Linux) with its closing NUL.
constexpr std::size_t kMaxSocketPath = 107;
// "/tomeloom-XXXXXX/" between the root and the queue name.
constexpr std::size_t kFolderPartLength = 17;

bool fitsSocketPaths(const std::filesystem::path& root) {
    return root.string().size() + kFolderPartLength + kMaxQueueNameLength <= kMaxSocketPath;
}

void appendOwner(const std::filesystem::path& folder, long long id) {
    // One short write per owner: a reader sees whole lines.
    std::ofstream owners(folder / kOwnersFile, std::ios::app | std::ios::binary);
    owners << (std::to_string(id) + "\n") << std::flush;
}

std::filesystem::path folderOfEndpoint(const std::string& endpoint) {
    const std::string scheme = "ipc://";
    if (endpoint.compare(0, scheme.size(), scheme) != 0)
        return {};
    return std::filesystem::path(endpoint.substr(scheme.size())).parent_path();
}

}  // namespace

std::vector<std::filesystem::path> QueueFolder::defaultRoots() {
    std::vector<std::filesystem::path> roots{
        std::filesystem::path(QDir::tempPath().toStdU16String())};
#ifndef _WIN32
    roots.emplace_back("/tmp");
#endif
    return roots;
}

QueueFolder::QueueFolder() : QueueFolder(defaultRoots()) {}

QueueFolder::QueueFolder(const std::vector<std::filesystem::path>& roots) {
    std::string tried;
    for (const auto& root : roots) {
        if (!tried.empty())
            tried += ", ";
        tried += root.string();
        if (!fitsSocketPaths(root))
            continue;
        QTemporaryDir dir(QString::fromStdU16String(root.u16string()) +
                          QStringLiteral("/tomeloom-XXXXXX"));
        if (!dir.isValid())
            continue;
        dir.setAutoRemove(false);
        // QTemporaryDir creates the folder with owner-only rights (0700).
        path_ = std::filesystem::path(dir.path().toStdU16String());
        appendOwner(path_, currentProcessId());
        return;
    }
    throw std::runtime_error("cannot create the queue folder in any of: " + tried);
}

QueueFolder::~QueueFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string QueueFolder::endpoint(const std::string& name) const {
    if (name.size() > kMaxQueueNameLength)
        throw std::invalid_argument("queue name too long: " + name);
    return queueEndpoint(path_, name);
}

void addQueueFolderOwner(const std::string& endpoint) {
    const auto folder = folderOfEndpoint(endpoint);
    if (!folder.empty() && std::filesystem::exists(folder / kOwnersFile))
        appendOwner(folder, currentProcessId());
}

void removeQueueFolderOf(const std::string& endpoint) {
    const auto folder = folderOfEndpoint(endpoint);
    std::error_code ignored;
    if (!folder.empty() && std::filesystem::exists(folder / kOwnersFile, ignored))
        std::filesystem::remove_all(folder, ignored);
}

int removeStaleQueueFolders(const std::vector<std::filesystem::path>& roots) {
    int removed = 0;
    for (const auto& root : roots) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kFolderPrefix, 0) != 0 || !entry.is_directory(error))
                continue;
            std::ifstream owners(entry.path() / kOwnersFile);
            if (!owners)
                continue;
            bool anyOwner = false;
            bool anyRunning = false;
            long long id = 0;
            while (owners >> id) {
                anyOwner = true;
                anyRunning = anyRunning || processRunning(id);
            }
            if (!anyOwner || anyRunning)
                continue;
            std::error_code ignored;
            if (std::filesystem::remove_all(entry.path(), ignored) > 0)
                ++removed;
        }
    }
    return removed;
}

}  // namespace platform
