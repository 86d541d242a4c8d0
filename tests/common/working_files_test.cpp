/*
 * Runs the two start-up steps in an empty temporary folder and looks at what they leave there.
 * prepareWorkingFiles() makes the log folder and a hidden history.dat, prepareCrawlFolders() makes
 * novels and log, and both must put up with things that already exist. Hiding the file is observed
 * through a hook in the platform layer, since the attribute cannot be read back everywhere.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <thread>
#include <vector>

#include "common/working_files.h"
#include "platform/file_attributes.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;
using testing_support::writeFile;

namespace {

// Records the attribute calls the start-up makes.
struct AttributeCalls {
    std::vector<std::pair<std::string, platform::FileAttribute>> calls;
    AttributeCalls() {
        // The observer captures this, so the object must stay where it is, and the destructor has
        // to unregister it before the list goes away.
        platform::setFileAttributeObserver(
            [this](const std::filesystem::path& path, platform::FileAttribute attribute) {
                calls.emplace_back(path.filename().string(), attribute);
            });
    }
    ~AttributeCalls() { platform::setFileAttributeObserver({}); }
};

}  // namespace

TEST(WorkingFiles, FirstStartMakesLogAndAHiddenTwoByteHistory) {
    TempCurrentDir dir;
    AttributeCalls attributes;
    prepareWorkingFiles();
    EXPECT_TRUE(QFileInfo(QStringLiteral("log")).isDir());
    EXPECT_EQ(readFile(QStringLiteral("history.dat")), QByteArray("{}"));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("novels")));
    ASSERT_EQ(attributes.calls.size(), 1u);
    EXPECT_EQ(attributes.calls[0].first, "history.dat");
    EXPECT_EQ(attributes.calls[0].second, platform::FileAttribute::Hidden);
}

TEST(WorkingFiles, AnExistingHistoryIsNeitherRewrittenNorHiddenAgain) {
    TempCurrentDir dir;
    writeFile(QStringLiteral("history.dat"), "not json at all");
    AttributeCalls attributes;
    prepareWorkingFiles();
    // The second call stands for a later start, when the log folder is there as well as the
    // history.
    prepareWorkingFiles();
    EXPECT_EQ(readFile(QStringLiteral("history.dat")), QByteArray("not json at all"));
    EXPECT_TRUE(attributes.calls.empty());
}

// Window, dispatcher and its spare job start within milliseconds of each other in a new folder;
// the one that loses the race to make a folder has nothing to complain about.
TEST(WorkingFiles, StartsAtTheSameMomentSayNothing) {
    // The race exists only while the folders are still absent, so each of the 50 rounds begins in
    // a new directory. The four threads share it, because the current directory belongs to the
    // process.
    for (int round = 0; round < 50; ++round) {
        TempCurrentDir dir;
        ::testing::internal::CaptureStdout();
        std::vector<std::thread> starts;
        for (int i = 0; i < 4; ++i)
            starts.emplace_back([] {
                prepareWorkingFiles();
                prepareCrawlFolders();
            });
        for (std::thread& start : starts)
            start.join();
        // Output is collected after the joins, so it holds whatever the four threads printed.
        const std::string said = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(said, "") << "round " << round;
        EXPECT_TRUE(QFileInfo(QStringLiteral("log")).isDir());
        EXPECT_TRUE(QFileInfo(QStringLiteral("novels")).isDir());
        EXPECT_EQ(readFile(QStringLiteral("history.dat")), QByteArray("{}"));
    }
}

TEST(WorkingFiles, CrawlFoldersComeOnlyWithTheCrawlSettings) {
    TempCurrentDir dir;
    prepareCrawlFolders();
    EXPECT_TRUE(QFileInfo(QStringLiteral("novels")).isDir());
    EXPECT_TRUE(QFileInfo(QStringLiteral("log")).isDir());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("history.dat")));
}

// A plain file takes the name, so the folder cannot be made. The file must survive, and the step
// after it, writing history.dat, must still run.
TEST(WorkingFiles, AFileNamedLogBlocksTheFolderWithoutStoppingStartUp) {
    TempCurrentDir dir;
    writeFile(QStringLiteral("log"), "x");
    prepareWorkingFiles();
    EXPECT_TRUE(QFileInfo(QStringLiteral("log")).isFile());
    EXPECT_EQ(readFile(QStringLiteral("history.dat")), QByteArray("{}"));
}
