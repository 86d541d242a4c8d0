#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "platform/message_queue.h"
#include "platform/queue_transport.h"

using platform::MessageQueue;
using platform::QueueFolder;

TEST(MessageQueue, ManyWritersOneReaderNothingLostOrderPerWriterKept) {
    QueueFolder folder;
    MessageQueue queue(folder.endpoint("q"));
    constexpr int kWriters = 4, kEach = 2000;
    std::vector<std::thread> writers;
    // The writers start before the reader binds: what they put waits for it.
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&queue, w] {
            for (int i = 0; i < kEach; ++i)
                queue.put(std::to_string(w) + ":" + std::to_string(i));
        });
    std::map<int, int> next;
    for (int n = 0; n < kWriters * kEach; ++n) {
        const std::string message = queue.take();
        const auto colon = message.find(':');
        const int writer = std::stoi(message.substr(0, colon));
        const int index = std::stoi(message.substr(colon + 1));
        EXPECT_EQ(index, next[writer]) << "writer " << writer;
        next[writer] = index + 1;
    }
    for (auto& writer : writers)
        writer.join();
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(next[w], kEach);
    platform::shutdownQueues();
}

TEST(MessageQueue, FolderIsPrivateAndGoesWithItsObject) {
    std::filesystem::path path;
    {
        QueueFolder folder;
        path = folder.path();
#ifndef _WIN32
        // On Windows the user's own temporary folder keeps it private.
        const auto perms = std::filesystem::status(path).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
#endif
        if (platform::queueTransport(path) == platform::QueueTransport::Ipc) {
            const std::u8string inside = (path / "x").u8string();
            EXPECT_EQ(folder.endpoint("x"), "ipc://" + std::string(inside.begin(), inside.end()));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MessageQueue, ShutdownWithAnUnreadMessageEndsWithinTheLinger) {
    QueueFolder folder;
    MessageQueue nobodyReads(folder.endpoint("gone"));
    nobodyReads.put("result nobody takes");
    const auto start = std::chrono::steady_clock::now();
    platform::shutdownQueues();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              platform::kQueueLinger + std::chrono::seconds(2));
}
