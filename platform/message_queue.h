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
#include <string>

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

private:
    std::string endpoint_;
};

// The private folder (mode 0700) that holds the queue endpoints. Only processes of the same user
// can reach a socket inside it, which is the check on who may put on the program's queues. The
// folder is removed when the object goes, so the window process keeps it until its last child
// has ended.
class QueueFolder {
public:
    QueueFolder();  // throws std::runtime_error when the folder cannot be made
    ~QueueFolder();
    QueueFolder(const QueueFolder&) = delete;
    QueueFolder& operator=(const QueueFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The endpoint of a queue named `name` inside the folder.
    std::string endpoint(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// How long a process's last messages may wait for their reader at shutdown. A result that nobody
// reads any more (the window has closed) must not keep a job process alive.
inline constexpr std::chrono::milliseconds kQueueLinger{3000};

// Flushes outgoing messages (bounded by kQueueLinger) and closes every socket of this process.
void shutdownQueues();

}  // namespace platform
