// The history written by a window that closes while a command-line download of the same folder
// has added its record to the file.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store/history_file.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;

namespace {

// Builds the few members these merge cases use. The flag is 2 unless given; newerB passes 3, so a
// merge that took its later start time but kept the old flag would not equal the expected record.
JobMessage record(const char* name, const char* started, int flag = 2) {
    JobMessage r = JobMessage::object();
    r["novel_name"] = name;
    r["startTime"] = started;
    r["download_flag"] = flag;
    return r;
}

// Files each record under its own novel_name, so a key and the name inside it cannot disagree. A
// second record of the same name would replace the first, which is why no list below holds both b
// and newerB.
JobMessage records(std::initializer_list<JobMessage> list) {
    JobMessage out = JobMessage::object();
    for (const JobMessage& r : list)
        out[r["novel_name"].get<std::string>()] = r;
    return out;
}

}  // namespace

TEST(HistoryMerge, KeepsWhatOthersAddedAndNothingTheWindowRemoved) {
    const JobMessage a = record("A", "2024-01-01 10:00:00");
    const JobMessage b = record("B", "2024-01-01 11:00:00");
    const JobMessage newerB = record("B", "2024-01-02 09:00:00", 3);
    const JobMessage c = record("C", "2024-01-03 08:00:00");
    const JobMessage olderC = record("C", "2024-01-01 08:00:00");
    const struct {
        const char* what;
        JobMessage ours, onDisk;
        // Start time, by name, of the records the window had read. It separates "removed here"
        // from "added by others": C on disk from 2024-01-03 is dropped when seen with that same
        // time, kept when seen only with 2024-01-01, and kept when not seen at all.
        std::map<std::string, std::string> seen;
        JobMessage expected;
    } cases[] = {
        {"nothing else wrote", records({a, b}), records({a, b}), {}, records({a, b})},
        {"a new name is added last", records({a}), records({a, c}), {}, records({a, c})},
        {"a later download of a name takes its place",
         records({a, b}),
         records({a, newerB}),
         {},
         records({a, newerB})},
        {"the window's later download stays",
         records({a, newerB}),
         records({a, b}),
         {},
         records({a, newerB})},
        {"what the window read and removed stays removed",
         records({a}),
         records({a, c}),
         {{"C", "2024-01-03 08:00:00"}},
         records({a})},
        {"an older record of a removed name stays removed",
         records({a}),
         records({a, olderC}),
         {{"C", "2024-01-03 08:00:00"}},
         records({a})},
        {"a newer download of a removed name comes back",
         records({a}),
         records({a, c}),
         {{"C", "2024-01-01 08:00:00"}},
         records({a, c})},
        {"a file that is no object changes nothing",
         records({a}),
         JobMessage::array(),
         {},
         records({a})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mergeHistory(c.ours, c.onDisk, c.seen), c.expected) << c.what;
}

// Processes that add their records at the same moment each hold the lock for their turn: no
// record is lost, and the file keeps its written form.
TEST(HistoryMerge, RecordsAddedAtOnceAreAllKept) {
    TempCurrentDir dir;
    const QString path = dir.file(QStringLiteral("history.dat"));
    std::vector<std::thread> writers;
    // Each thread needs its own copy of i, which changes while they run; path can be shared by
    // reference because every thread is joined before it goes away. The eight names differ, since
    // records of one name would not add up to eight.
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&path, i] {
            const std::string name = "书" + std::to_string(i);
            QString error;
            EXPECT_TRUE(addHistoryRecord(path, record(name.c_str(), "2024-01-01 00:00:00"), &error))
                << error.toStdString();
        });
    // The file is complete only after the last join, and destroying a thread that is still
    // joinable would end the process.
    for (std::thread& writer : writers)
        writer.join();
    const HistoryRead read = readHistoryFile(path);
    ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
    // Two writers that read the same old file and then both wrote it would leave fewer than eight.
    EXPECT_EQ(read.records.size(), 8u);
    EXPECT_EQ(readFile(path).toStdString(), historyText(read.records));
}
