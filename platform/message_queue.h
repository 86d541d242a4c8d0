#pragma once
// Inter-process first-in-first-out queues of the program's own processes.
//
// A queue is known by its endpoint address; every process that holds the address can use it, so
// copying a MessageQueue (or handing the address to a child process) gives "the same queue".
// put() never waits: each writer thread gets its own connected PUSH socket with no high-water
// mark. take() waits for the next message; the first take() of a process binds the reading end,
// so exactly one thread of one process may take from a queue.
//
// Sockets live in one per-process registry. shutdownQueues() flushes what is still outgoing (for
// at most the linger time) and closes everything; call it once at the very end of a process,
// after the threads that take have ended.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MessageQueue {
public:
    MessageQueue() = default;
    explicit MessageQueue(std::string endpoint) : endpoint_(std::move(endpoint)) {}

    const std::string& endpoint() const { return endpoint_; }
    bool valid() const { return !endpoint_.empty(); }

    // Queues the bytes for delivery and returns at once.
    void put(const std::string& bytes) const;
    // Waits until a message is there and returns it (the oldest of each writer first).
    std::string take() const;
    // The same, waiting at most `timeout`; nothing when no message came in that time.
    std::optional<std::string> take(std::chrono::milliseconds timeout) const;

    // Binds the reading end in this process now, as the first take() would, and returns the
    // queue under the endpoint that writers in other processes are to be given. That is this
    // queue, but for a TCP queue whose port is given at the bind: its writers must learn the
    // bound endpoint (setQueueReader), and what they put until then waits in their process.
    // Writers in this process need not: they learn it here.
    MessageQueue bindReader() const;

private:
    std::string endpoint_;
};

// The private folder (mode 0700) that holds the queue endpoints. Only processes of the same user
// can reach a socket inside it, which is the check on who may put on the program's queues. The
// folder is removed when the object goes, so the window process keeps it until its last child
// has ended.
//
// A socket's path has a small size limit, so the folder goes into the first of `roots` where an
// endpoint of any queue name up to kMaxQueueNameLength fits; the default roots are the system's
// temporary folder and, where that is too long, a short one. The folder holds a file "owners"
// with the ids of the processes that use it, so a folder left behind by processes that were
// killed can be told from one in use (removeStaleQueueFolders).
class QueueFolder {
public:
    QueueFolder();  // throws std::runtime_error when the folder cannot be made
    explicit QueueFolder(const std::vector<std::filesystem::path>& roots);
    ~QueueFolder();
    QueueFolder(const QueueFolder&) = delete;
    QueueFolder& operator=(const QueueFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The endpoint of a queue named `name` inside the folder; throws std::invalid_argument for a
    // name longer than kMaxQueueNameLength.
    std::string endpoint(const std::string& name) const;

    // Where the folders go unless told otherwise, in order of preference.
    static std::vector<std::filesystem::path> defaultRoots();

private:
    std::filesystem::path path_;
};

inline constexpr std::size_t kMaxQueueNameLength = 32;

// Adds this process to the owners of the folder that holds `endpoint`.
void addQueueFolderOwner(const std::string& endpoint);
// Removes the folder that holds `endpoint`, when it is a queue folder; for the last owner left
// after the process that made it has gone.
void removeQueueFolderOf(const std::string& endpoint);
// Removes every queue folder in `roots` none of whose owners is still running; folders without
// a readable owner list are left alone. Returns how many were removed.
int removeStaleQueueFolders(const std::vector<std::filesystem::path>& roots);

// The reader of `endpoint`, in another process, is bound at `reader` (its bindReader()): what
// this process put on `endpoint` meanwhile goes there now, and so does what it puts later. False,
// and nothing changes, when `reader` cannot be the reader of `endpoint` (another host, another
// secret) or `endpoint` is not one whose port is given at the bind.
bool setQueueReader(const std::string& endpoint, const std::string& reader);

// The reader of `endpoint` has gone and another will bind it: from now on what this process puts
// on it waits until setQueueReader() names the new one. Nothing changes for an endpoint with a
// fixed address, whose new reader binds the same one.
void awaitNewReader(const std::string& endpoint);

// How long a process's last messages may wait for their reader at shutdown. A result that nobody
// reads any more (the window has closed) must not keep a job process alive.
inline constexpr std::chrono::milliseconds kQueueLinger{3000};

// Flushes outgoing messages (bounded by kQueueLinger) and closes every socket of this process.
void shutdownQueues();

}  // namespace platform
