/*
 * Checks appendToFile() on real files in a temporary folder by reading back the bytes that landed.
 * One test sets several threads on the same file at once; the other covers appends in succession
 * and a path that cannot be opened. Both read in binary mode, so line endings are compared as
 * written.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/append_file.h"

namespace {

// Goes through UTF-16, so a name such as 日志.log does not depend on the narrow encoding.
std::filesystem::path pathOf(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

}  // namespace

// Each writer opens the file anew for every line, as the log does, and all write at once: with
// append-only access no line is lost or torn, whatever the order they land in.
TEST(AppendFile, WritersThatOpenTheFileEachTimeNeverOverwriteEachOther) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = pathOf(dir.filePath(QStringLiteral("日志.log")));
    constexpr int kWriters = 4, kEach = 300;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&file, w] {
            for (int i = 0; i < kEach; ++i) {
                const std::string line =
                    "writer " + std::to_string(w) + " line " + std::to_string(i) + " 行\r\n";
                std::string error;
                // A failed assertion returns from this lambda only: the writer stops, and the
                // lines it did not write are missed below.
                ASSERT_TRUE(platform::appendToFile(file, line, &error)) << error;
            }
        });
    for (auto& writer : writers)
        writer.join();

    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::set<std::string> seen;
    std::string line;
    std::istringstream lines(content.str());
    while (std::getline(lines, line))
        seen.insert(line);
    // getline leaves the \r in place, and the 4 * 300 = 1200 lines all differ, so a lost line
    // shrinks the set and a torn one puts strays in it.
    EXPECT_EQ(seen.size(), std::size_t{kWriters * kEach});
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(
                seen.count("writer " + std::to_string(w) + " line " + std::to_string(i) + " 行\r"))
                << w << ":" << i;
}

TEST(AppendFile, AppendsToWhatIsThereAndFailsWhereNoFileCanBe) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = pathOf(dir.filePath(QStringLiteral("a.log")));
    ASSERT_TRUE(platform::appendToFile(file, "one\n"));
    ASSERT_TRUE(platform::appendToFile(file, "two\n"));
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "one\ntwo\n");

    std::string error;
    EXPECT_FALSE(platform::appendToFile(pathOf(dir.filePath(QStringLiteral("no/such/folder.log"))),
                                        "x", &error));
    EXPECT_FALSE(error.empty());
}
