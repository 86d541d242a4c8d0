/*
 * Checks the size text of MainRun::getFileSize on files made in a temporary folder, then on a path
 * with no file, which gives an empty string.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "backend/main_run.h"
#include "tests/testing/temp_dir.h"

using tomeloom::MainRun;

TEST(GetFileSize, RoundsHalfToEvenAndSwitchesToMegabytesPast1024Kilobytes) {
    testing_support::TempCurrentDir dir;
    // The expected texts compare the rounded figure with 1024: 1048581 bytes is 1024.0049 KB,
    // rounds to 1024.0 and stays in KB, while 1048582 rounds to 1024.01 and turns into 1.0 MB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0.0 KB"},
        {5, "0.0 KB"},
        {6, "0.01 KB"},
        {128, "0.12 KB"},
        {384, "0.38 KB"},
        {640, "0.62 KB"},
        {1536, "1.5 KB"},
        {2396, "2.34 KB"},
        {1048576, "1024.0 KB"},
        {1048581, "1024.0 KB"},
        {1048582, "1.0 MB"},
        {1572864, "1.5 MB"},
        {2453668, "2.34 MB"},
        {1073741824, "1024.0 MB"},
        {10737418240, "10240.0 MB"},
    };
    for (const auto& [bytes, text] : cases) {
        const QString path = dir.file(QStringLiteral("f%1").arg(bytes));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(bytes));  // sparse: no disk is spent on the large ones
        file.close();
        EXPECT_EQ(MainRun::getFileSize(path), QString::fromUtf8(text)) << bytes;
    }
    EXPECT_EQ(MainRun::getFileSize(dir.file(QStringLiteral("missing"))), QString());
}
