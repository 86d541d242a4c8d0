/*
 * Drives queues end to end: a QueueFolder supplies the endpoint, a MessageQueue built on it puts
 * and takes text, and shutdownQueues() is called while that folder still exists. Further tests
 * turn to where such a folder is made, what happens when no root will do, and which leftover
 * folders are deleted. That last decision rests on the process ids in a folder's owners file, so
 * its test needs the id of an ended process and that of a running one.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "platform/message_queue.h"
#include "platform/process.h"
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
        // next[writer] starts at 0, since the map creates a missing entry zeroed. A message "2:17"
        // must therefore be the eighteenth from writer 2, while different writers may interleave
        // freely.
        EXPECT_EQ(index, next[writer]) << "writer " << writer;
        // Taken from the message, not counted up, so one gap is reported once instead of failing
        // every later message of that writer.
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

namespace {

// A folder whose path is `length` bytes long, made inside a fresh temporary folder.
std::filesystem::path longFolder(const std::filesystem::path& base, std::size_t length) {
    std::filesystem::path path = base;
    // Each step adds a separator, hence the - 1, and up to 40 letters. From the 14 bytes of
    // /tmp/tq-XXXXXX to 58: 40 letters give 55, then 2 more give 58. Short components keep even
    // 300 bytes within the usual limit for a single name.
    while (path.string().size() < length)
        path /= std::string(std::min<std::size_t>(40, length - path.string().size() - 1), 'd');
    std::filesystem::create_directories(path);
    return path;
}

// Sets an environment variable for the life of the object, whatever the test's outcome.
class EnvSet {
public:
    EnvSet(const char* name, const std::string& value) : name_(name), saved_(qgetenv(name)) {
        // qgetenv returns an empty array both for an unset and for an empty variable, so this flag
        // decides whether the destructor restores or unsets.
        had_ = qEnvironmentVariableIsSet(name);
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~EnvSet() {
        if (had_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray saved_;
    bool had_ = false;
};

}  // namespace

TEST(MessageQueue, QueuesWorkWhateverTheLengthOfTheTemporaryFolder) {
    QTemporaryDir base(QStringLiteral("/tmp/tq-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    const std::filesystem::path root(base.path().toStdString());
    for (const std::size_t length : {20, 58, 59, 77, 120, 300}) {
        const auto tmp = longFolder(root, length);
        // Must come before the QueueFolder, which chooses its place when constructed; declared
        // first, it is also undone last.
        const EnvSet tmpdir("TMPDIR", tmp.string());
        QueueFolder folder;
        // The longest name a queue may have still makes a working endpoint.
        const MessageQueue queue(folder.endpoint(std::string(platform::kMaxQueueNameLength, 'q')));
        queue.put("through");
        EXPECT_EQ(queue.take(), "through") << "temporary folder of " << length << " bytes";
        const bool inTmpdir = folder.path().parent_path() == tmp;
        // 58 bytes is the longest temporary folder still used; from 59 on the queue folder is made
        // elsewhere, yet the message above must get through.
        EXPECT_EQ(inTmpdir, length <= 58) << folder.path();
        // The next round opens queues again after this, so a shutdown must not be final.
        platform::shutdownQueues();
    }
    EXPECT_THROW(QueueFolder().endpoint(std::string(platform::kMaxQueueNameLength + 1, 'q')),
                 std::invalid_argument);
}

TEST(MessageQueue, NoFolderIsMadeWhenNoRootFitsOrCanBeWritten) {
    QTemporaryDir base(QStringLiteral("/tmp/tq-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    const std::filesystem::path root(base.path().toStdString());
    const auto tooLong = longFolder(root, 90);
    const auto missing = root / "missing" / "deeper";
    // One root is past the 58-byte limit and the other does not exist; the failed attempt must
    // leave nothing in either.
    EXPECT_THROW(QueueFolder({tooLong, missing}), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(tooLong));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The first root that serves is taken.
    const QueueFolder folder({tooLong, missing, root});
    EXPECT_EQ(folder.path().parent_path(), root);
}

TEST(MessageQueue, OnlyFoldersWhoseOwnersAreAllGoneAreRemovedAsStale) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const std::filesystem::path root(base.path().toStdString());
    // The id of a process that has ended.
    std::string error;
    auto child = platform::startOwnProcess({"--gtest_filter=NoSuchTest.*"}, &error);
    ASSERT_TRUE(child.has_value()) << error;
    const long long gone = child->id();
    // The wait matters: on POSIX an ended child keeps its id until it is waited for, and could
    // still look alive.
    ASSERT_EQ(platform::waitForProcess(*child), 0);
    const long long alive = platform::currentProcessId();

    struct Case {
        const char* name;
        std::optional<std::string> owners;  // content of the owners file, none for no file
        bool removed;
    };
    // Removal needs all three: a tomeloom- name, at least one listed owner, and no listed owner
    // still running. Only the first case has them, hence the count of 1 below.
    const Case cases[] = {
        {"tomeloom-gone", std::to_string(gone) + "\n", true},
        {"tomeloom-alive", std::to_string(alive) + "\n", false},
        {"tomeloom-window-gone-dispatcher-alive",
         std::to_string(gone) + "\n" + std::to_string(alive) + "\n", false},
        {"tomeloom-no-owners", std::nullopt, false},
        {"tomeloom-empty-owners", "", false},
        {"other-gone", std::to_string(gone) + "\n", false},
    };
    for (const Case& c : cases) {
        std::filesystem::create_directory(root / c.name);
        std::ofstream(root / c.name / "download_quequ") << "";
        // Tests for presence, not content: an empty string still creates an empty owners file.
        if (c.owners)
            std::ofstream(root / c.name / "owners") << *c.owners;
    }
    EXPECT_EQ(platform::removeStaleQueueFolders({root}), 1);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(root / c.name), !c.removed) << c.name;

    // A folder in use names its maker, and a process that joins it later.
    const QueueFolder inUse({root});
    platform::addQueueFolderOwner(inUse.endpoint("q"));
    EXPECT_EQ(platform::removeStaleQueueFolders({root}), 0);
    EXPECT_TRUE(std::filesystem::exists(inUse.path()));
}
