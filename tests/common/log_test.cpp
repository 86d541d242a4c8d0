/*
 * Checks the log through the bytes it leaves on disk: the dated file name, the shape of a line,
 * one line per call, no mixing between threads, and how line ends and control characters in a
 * message are written. Each test enters a temporary current directory, makes the log folder there,
 * pins the clock, calls log and reads the file back. That order counts, since the file path is
 * relative and its name comes from the pinned day.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "common/log.h"
#include "protocol/job_message.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;

namespace {

// Pins the clock for one scope. The destructor puts an empty function in its place, so the pinned
// time does not outlive the test or the loop round that set it.
struct FixedClock {
    explicit FixedClock(const QDateTime& at) {
        // The lambda keeps its own copy of the time, so the argument may be a temporary.
        setClockForTests([at] { return at; });
    }
    ~FixedClock() { setClockForTests({}); }
};

QDateTime at(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Captures the time with milliseconds, the bracket with source file and line number, and the
// message. A dot does not match a line feed, so a message with one in its middle fails to match.
const QRegularExpression kLine(QStringLiteral(
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) INFO (\[log\.cpp\(log:\d+\)\]) - (.*)$)"));

}  // namespace

TEST(Log, FileNameAndLineFormatFollowTheDayOfTheCall) {
    TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("log"));
    // Month and day have no leading zero in the file name but do in the line, and 7 ms is written
    // as 007.
    struct Case {
        QDateTime when;
        const char* file;
        const char* time;
    } cases[] = {
        {at(2020, 3, 7, 14, 5, 9, 123), "log/tomeloom_2020_3_7.log", "2020-03-07 14:05:09,123"},
        {at(2020, 12, 25, 0, 0, 0, 7), "log/tomeloom_2020_12_25.log", "2020-12-25 00:00:00,007"},
        {at(2021, 1, 1, 23, 59, 59, 999), "log/tomeloom_2021_1_1.log", "2021-01-01 23:59:59,999"},
    };
    for (const auto& c : cases) {
        FixedClock clock(c.when);
        log(QStringLiteral("开始搜索..."));
        // Each case has its own day and so its own file, which holds just this one line.
        const QByteArray bytes = readFile(QString::fromLatin1(c.file));
        ASSERT_TRUE(bytes.endsWith("\r\n")) << c.file;
        const auto match = kLine.match(QString::fromUtf8(bytes.chopped(2)));
        ASSERT_TRUE(match.hasMatch()) << bytes.constData();
        EXPECT_EQ(match.captured(1), QString::fromLatin1(c.time));
        EXPECT_EQ(match.captured(3), QStringLiteral("开始搜索..."));
    }
}

TEST(Log, TextErrorAndHitListAllBecomeOneLineWithTheSameBracket) {
    TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("log"));
    FixedClock clock(at(2020, 3, 7, 1, 2, 3, 4));
    // A null text still makes a line, with nothing after the dash.
    log(QString());
    log(std::runtime_error("连接失败"));
    log(HitList{{QStringLiteral("书"), QStringLiteral("http://a/1"), QStringLiteral("--"),
                 QStringLiteral("--"), QStringLiteral("--")}});
    const QByteArray bytes = readFile(QStringLiteral("log/tomeloom_2020_3_7.log"));
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4);  // three lines and the empty rest after the last CR LF
    QStringList messages;
    QSet<QString> brackets;
    for (int i = 0; i < 3; ++i) {
        const auto match = kLine.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        brackets.insert(match.captured(2));
        messages << match.captured(3);
    }
    // One distinct bracket for three lines means that the three kinds of argument report the same
    // source line.
    EXPECT_EQ(brackets.size(), 1);
    EXPECT_EQ(messages[0], QString());
    EXPECT_EQ(messages[1], QStringLiteral("连接失败"));
    EXPECT_EQ(messages[2], QStringLiteral(R"([["书","http://a/1","--","--","--"]])"));
}

TEST(Log, LinesOfManyThreadsNeverMix) {
    TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("log"));
    FixedClock clock(at(2020, 3, 7, 1, 2, 3, 4));
    // Long enough that a line written in pieces would probably be cut by another thread. The
    // threads share it by reference, so it must live until they are joined.
    const QString longText(3000, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &longText] {
            for (int i = 0; i < 100; ++i)
                log(QString::number(t) + longText);
        });
    for (auto& thread : threads)
        thread.join();
    const QStringList lines =
        QString::fromUtf8(readFile(QStringLiteral("log/tomeloom_2020_3_7.log")))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 800);
    for (const QString& line : lines) {
        const auto match = kLine.match(line);
        ASSERT_TRUE(match.hasMatch());
        // One digit for the thread plus 3000 x.
        EXPECT_EQ(match.captured(3).size(), 3001);
    }
}

TEST(Log, AMessageIsOneRecordWhateverItHolds) {
    TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("log"));
    FixedClock clock(at(2020, 3, 7, 1, 2, 3, 4));
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("a\nb"), "a\r\nb"},
        {QStringLiteral("a\r\nb"), "a\r\nb"},
        {QStringLiteral("a\rb"), "a\r\nb"},
        {QStringLiteral("a\n\nb\r\r\n"), "a\r\n\r\nb\r\n\r\n"},
        {QStringLiteral("red \u001B[31mtext"), "red \\x1B[31mtext"},
        {QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("end"), "tab\\x09nul\\x00end"},
        {QStringLiteral("del\u007Fnel\u0085csi\u009B"), "del\\x7Fnel\\x85csi\\x9B"},
        {QStringLiteral("书名《斗破》\u3000"), "书名《斗破》\u3000"},
    };
    for (const auto& [message, written] : cases) {
        // The clock stands still, so the cases share one file; without the removal the earlier
        // messages would come first.
        QFile::remove(QStringLiteral("log/tomeloom_2020_3_7.log"));
        log(message);
        const QByteArray bytes = readFile(QStringLiteral("log/tomeloom_2020_3_7.log"));
        // The first dash with spaces ends the bracket; 3 steps over it to the message.
        const int start = bytes.indexOf(" - ") + 3;
        EXPECT_EQ(bytes.mid(start), written + "\r\n") << message.toStdString();
        // No line end but CR LF, and no control character but those of a line end.
        const QByteArray bare = QByteArray(bytes).replace("\r\n", "");
        // The cast matters where char is signed: the bytes of Chinese text would be negative and
        // count as below 0x20.
        EXPECT_FALSE(std::any_of(bare.begin(), bare.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
        })) << message.toStdString();
    }
}
