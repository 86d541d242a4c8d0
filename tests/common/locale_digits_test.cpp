// Times written under a locale whose digits are not ASCII (Arabic-Indic in ar_EG). Whatever the
// user's locale, record times, log lines and crawl log stamps are file formats: ASCII digits.
// The locale must be in place before Qt first reads it, hence a main of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <cstdlib>

#include "common/clock.h"
#include "common/log.h"
#include "engine/crawl_log.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;

namespace {

struct FixedClock {
    explicit FixedClock(const QDateTime& at) {
        setClockForTests([at] { return at; });
    }
    ~FixedClock() { setClockForTests({}); }
};

const QDateTime kWhen(QDate(2020, 3, 7), QTime(14, 5, 9, 123));

class ForeignDigits : public ::testing::Test {
protected:
    void SetUp() override {
        // Without foreign digits in force nothing here could fail.
        ASSERT_NE(QLocale::system().zeroDigit(), QLatin1Char('0'));
        ASSERT_NE(QLocale().zeroDigit(), QLatin1Char('0'));
    }
};

}  // namespace

TEST_F(ForeignDigits, RecordTimesLogLinesAndCrawlStampsKeepAsciiDigits) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("log"));
    FixedClock clock(kWhen);

    EXPECT_EQ(currentTimeText(), QStringLiteral("2020-03-07 14:05:09"));

    log(QStringLiteral("开始搜索..."));
    EXPECT_TRUE(readFile(logFilePath()).startsWith("2020-03-07 14:05:09,123 INFO "))
        << readFile(logFilePath()).constData();
    EXPECT_EQ(logFilePath(), QStringLiteral("log/tomeloom_2020_3_7.log"));

    CrawlLog crawlLog(QStringLiteral("log/crawl.log"), QStringLiteral("tomeloomcrawl"),
                      CrawlLogLevel::Info);
    crawlLog.info(QStringLiteral("Spider opened: novel"));
    EXPECT_EQ(readFile(QStringLiteral("log/crawl.log")),
              QByteArray("2020-03-07 14:05:09 [tomeloomcrawl] INFO: Spider opened: novel\r\n"));
}

int main(int argc, char** argv) {
    qputenv("LC_ALL", "ar_EG.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
