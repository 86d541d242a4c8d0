// Whole download jobs: the program's own executable in its download role, started the way the
// dispatcher starts it, crawling the fake sites and putting its record on a real queue.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

#include "backend/main_run.h"
#include "common/log.h"
#include "crawler/crawl_settings.h"
#include "crawler/novel_file.h"
#include "crawler/script_conversion.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/download_job_fixture.h"
#include "tests/testing/small_disk.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;

namespace {

// Each test gives the fake site a book, sometimes spoils a page, the settings file or the disk
// first, and then calls `DownloadJob::run`. That call sends one request to a fresh process, takes
// the record from the result queue, and returns it with the process's output and exit code. The
// tests compare these with the files and logs the job left in the temporary folder. Settings, page
// faults and small disks must be in place before `run`, since the job has ended by the time it
// returns. In the records checked here, `download_flag` is 2 for a finished download and 3 for a
// failed one.
struct JobRun {
    JobMessage record;
    QString output;
    // Stays -1 until `run` has waited for the process, so an unset value cannot pass for a
    // successful exit with 0.
    int exitCode = -1;
};

// Jobs started within one test share the temporary folder and the site. A second `run` therefore
// meets the settings, books and logs the first one left behind, which is why tests with several
// jobs use different book names or clear the site's state between runs.
class DownloadJob : public testing_support::DownloadJobFixture {
protected:
    // `extra`: members the request carries beyond the record's own.
    JobRun run(const QString& name, const QString& url, const QString& source,
               const QStringList& environment = {},
               const JobMessage& extra = JobMessage::object()) {
        JobMessage sent =
            makeDownloadRecord(name, url, source, QStringLiteral("2024-01-02 03:04:05"));
        // Copied in after the record is built, so a member of `extra` with the same key as one of
        // the record's own would replace it.
        for (const auto& [key, value] : extra.items())
            sent[key] = value;
        QProcess job;
        EXPECT_TRUE(testing_support::startJobProcess(job, QStringLiteral(TOMELOOM_EXE), dir.path(),
                                                     MainRun::attach(download, result), {},
                                                     environment));
        // The job reads its record from its standard input, to the end.
        job.write(QByteArray::fromStdString(encodeMessage(sent)));
        // No event loop runs here, so the bytes have to be pushed out by this wait. Closing the
        // channel afterwards gives the job the end of input it reads up to; without that it would
        // go on waiting for more.
        EXPECT_TRUE(job.waitForBytesWritten(30000));
        job.closeWriteChannel();

        JobRun out;
        out.record = decodeMessage(result.take()).value_or(JobMessage());
        // Output and exit code are collected after the process has ended: before that, `readAll`
        // could return a part of the output and the exit code would mean nothing.
        EXPECT_TRUE(job.waitForFinished(60000));
        out.output = QString::fromUtf8(job.readAll());
        out.exitCode = job.exitCode();
        return out;
    }
    // Reads the logs anew at each call, so the text also holds the lines of earlier jobs in the
    // same test. Take it after `run`, and search for something that names the job in question.
    QString logText() const { return QString::fromUtf8(testing_support::readDailyLogs()); }
    QString crawlLogText() const {
        return QString::fromUtf8(testing_support::readDailyLogs(QStringLiteral("crawl")));
    }
    // The files in novels/ but the book store's own.
    QStringList novelFolderFiles() const {
        // The prefix test covers more than the database itself: SQLite may keep companions such as
        // `library.db-wal` or `library.db-journal` beside it, and these would otherwise upset the
        // tests that count or name the book files.
        QStringList files;
        for (const QString& file : QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files))
            if (!file.startsWith(QStringLiteral("library.db")))
                files << file;
        return files;
    }
};

// The two sites whose chapter addresses follow from the index address alone, so the built-in
// rules reach the fake site unchanged.
const QString kSite = QStringLiteral("棉花糖");
const QString kOtherSite = QStringLiteral("求书网");

}  // namespace

TEST_F(DownloadJob, FinishedDownloadComesBackWithSizeAndPath) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("完本"), 7);
    const QDate firstDay = QDate::currentDate();
    const JobRun job = run(book.name, site.indexUrl(book), kSite);
    const QDate lastDay = QDate::currentDate();
    const QString path = novelPath(book.name);

    EXPECT_EQ(job.exitCode, 0);
    EXPECT_EQ(readFile(path), site.expectedNovelFile(book));
    EXPECT_EQ(job.record["download_flag"], 2);
    EXPECT_EQ(textField(job.record, "novel_path"), QDir::toNativeSeparators(path));
    EXPECT_TRUE(QFileInfo(textField(job.record, "novel_path")).isAbsolute());
    // The size travels as display text, not as a number, so it is compared with what the same
    // formatting function gives for the finished file.
    EXPECT_EQ(textField(job.record, "size"), MainRun::getFileSize(path));
    EXPECT_EQ(textField(job.record, "startTime"), QStringLiteral("2024-01-02 03:04:05"));
    EXPECT_NE(textField(job.record, "endTime"), QStringLiteral("--"));
    EXPECT_EQ(job.record["row_num"], 0);

    const QString started = QStringLiteral("小说开始下载：完本-棉花糖");
    const QString finished = QStringLiteral("小说下载完成：完本-棉花糖");
    // Whole lines, ended as the system's text mode ends them.
#ifdef Q_OS_WIN
    const QString lineEnd = QStringLiteral("\r\n");
#else
    const QString lineEnd = QStringLiteral("\n");
#endif
    EXPECT_TRUE(job.output.contains(started + lineEnd));
    EXPECT_TRUE(job.output.contains(finished + lineEnd));
    const QString log = logText();
    // Must stop the test on failure: the search below would otherwise end at `lines.end()`, and
    // reading the outcome line through that iterator is undefined.
    ASSERT_TRUE(log.contains(finished));
    EXPECT_LT(log.indexOf(started), log.indexOf(finished));
    // The end time is taken after the outcome line: never before the second it was logged in.
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    // The log file is split at "\r\n" on every system, unlike the console output above, whose line
    // ending depends on the platform.
    const auto outcomeLine = std::find_if(
        lines.begin(), lines.end(), [&](const QString& line) { return line.contains(finished); });
    // A log line opens with its time, and "2024-01-02 03:04:05" is 19 characters long. With
    // fixed-width fields running from year to second, comparing the strings compares the times.
    EXPECT_GE(textField(job.record, "endTime"), outcomeLine->left(19));
    // Named after the day the job ran, whichever side of midnight that was.
    const auto crawlLog = [&](const QDate& day) {
        // Month and day carry no leading zero: 2 January 2024 gives `crawl_2024_1_2.log`.
        return QFile::exists(dir.file(
            QStringLiteral("log/crawl_%1.log").arg(day.toString(QStringLiteral("yyyy_M_d")))));
    };
    EXPECT_TRUE(crawlLog(firstDay) || crawlLog(lastDay));
}

TEST_F(DownloadJob, TheWindowsDownloadIsWrittenInTheScriptOfTheSettings) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    testing_support::writeFile(dir.file(QStringLiteral("settings.ini")),
                               QByteArrayLiteral("[books]\nconversion=s2t\n"));
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("设置之书"), 2);
    const JobRun job = run(book.name, site.indexUrl(book), kSite);
    EXPECT_EQ(job.record["download_flag"], 2) << job.output.toStdString();
    const QByteArray file = readFile(novelPath(book.name));
    // Both forms are checked: the traditional sentence must be there, and the simplified one must
    // be gone, so a file converted in part fails too.
    EXPECT_TRUE(file.contains("這是第1天。"));
    EXPECT_FALSE(file.contains("这是"));

    // The request's own choice wins; the record that goes back is the record alone.
    const fakesite::Book plain = site.addBook(kSite, QStringLiteral("原文之书"), 2);
    // The settings file still says `s2t` at this point, so a text equal to the site's own shows
    // that "none" in the request overrode it.
    const JobRun asked =
        run(plain.name, site.indexUrl(plain), kSite, {}, JobMessage{{"conversion", "none"}});
    EXPECT_EQ(readFile(novelPath(plain.name)), site.expectedNovelFile(plain));
    EXPECT_FALSE(asked.record.contains("conversion"));
    // Equal member counts also catch a request member that came back under some other key, which
    // the check for "conversion" would miss.
    EXPECT_EQ(asked.record.size(), job.record.size());
}

// The window's job, as the settings file has it: the books in their folder, and the EPUB beside
// the TXT; an EPUB that cannot be written is said in the record, and the book stays finished.
TEST_F(DownloadJob, TheSettingsFolderTakesTheBookAndItsEpubAndAFailedEpubLeavesItFinished) {
    // The folder is a relative path with two levels, neither of which exists yet. The job resolves
    // it against its own folder and has to create both before it can write the book.
    testing_support::writeFile(dir.file(QStringLiteral("settings.ini")),
                               QByteArrayLiteral("[books]\nfolder=书架/新\nalso_epub=true\n"));
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("书架之书"), 3);
    const JobRun job = run(book.name, site.indexUrl(book), kSite);
    EXPECT_EQ(job.record["download_flag"], 2) << job.output.toStdString();
    const QString txt = dir.file(QStringLiteral("书架/新/书架之书.txt"));
    const QString epub = dir.file(QStringLiteral("书架/新/书架之书.epub"));
    EXPECT_EQ(readFile(txt), site.expectedNovelFile(book));
    EXPECT_EQ(QFileInfo(textField(job.record, "novel_path")).absoluteFilePath(), txt);
    EXPECT_EQ(QFileInfo(textField(job.record, "epub_path")).absoluteFilePath(), epub);
    // An EPUB is a ZIP archive, and those begin with the letters "PK".
    EXPECT_TRUE(readFile(epub).startsWith("PK"));
    EXPECT_FALSE(job.record.contains("epub_error"));
    // The book must go to the chosen folder instead of the default one, not to both.
    EXPECT_FALSE(QFileInfo::exists(novelPath(book.name)));

    const fakesite::Book blocked = site.addBook(kSite, QStringLiteral("挡住之书"), 2);
    // A directory that is not empty now stands at the very path the EPUB needs, so the export
    // fails while the TXT beside it can still be written.
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("书架/新/挡住之书.epub/inside"))));
    const JobRun failed = run(blocked.name, site.indexUrl(blocked), kSite);
    EXPECT_EQ(failed.record["download_flag"], 2);
    EXPECT_FALSE(textField(failed.record, "epub_error").isEmpty());
    EXPECT_FALSE(failed.record.contains("epub_path"));
    // The search text stops at the opening of the bracket, because the reason after it depends on
    // the system.
    EXPECT_TRUE(
        logText().contains(QStringLiteral("小说下载完成：挡住之书-%1（EPUB 导出失败：").arg(kSite)))
        << logText().toStdString();
}

TEST_F(DownloadJob, AConversionThatCannotBeMadeFailsBeforeAnyPageWithTheReason) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("错名之书"), 2);
    const JobRun job =
        run(book.name, site.indexUrl(book), kSite, {}, JobMessage{{"conversion", "s2x"}});
    EXPECT_EQ(job.record["download_flag"], 3);
    EXPECT_TRUE(job.output.contains(QStringLiteral("未知的简繁转换：s2x")))
        << job.output.toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("《错名之书》下载失败：未知的简繁转换：s2x")));
    // No request at all, not even for the index, shows that the conversion's name is checked
    // before the crawl starts.
    EXPECT_EQ(site.totalRequests(), 0);
    EXPECT_TRUE(novelFolderFiles().isEmpty());
}

TEST_F(DownloadJob, EmptyCrawlFailsAndLeavesAnOlderFileOfTheSameNameAlone) {
    const fakesite::Book book = site.addBook(kOtherSite, QStringLiteral("旧书"), 3);
    // Knobs for a single page are keyed by its path, so scheme, host and port are taken off the
    // address first.
    site.setKnobs(QUrl(site.indexUrl(book)).path().toStdString(), [] {
        fakesite::Knobs knobs;
        knobs.status = 404;
        return knobs;
    }());
    // No job has run yet in this test, so the folder for the older file has to be made by hand.
    QDir().mkdir(dir.file(QStringLiteral("novels")));
    testing_support::writeFile(novelPath(book.name), "an older download");

    const JobRun job = run(book.name, site.indexUrl(book), kOtherSite);

    EXPECT_EQ(job.record["download_flag"], 3);
    EXPECT_EQ(textField(job.record, "size"), QStringLiteral("--"));
    EXPECT_EQ(textField(job.record, "novel_path"), QStringLiteral("--"));
    EXPECT_NE(textField(job.record, "endTime"), QStringLiteral("--"));
    // The old bytes must survive: a job that opened the target before it had any chapter would
    // have emptied the file.
    EXPECT_EQ(readFile(novelPath(book.name)), QByteArray("an older download"));
    EXPECT_TRUE(logText().contains(QStringLiteral("小说下载失败：旧书-求书网")));
    EXPECT_TRUE(job.output.contains(QStringLiteral("小说下载失败：旧书-求书网")));
}

// A failed download's record says why, in the user's words, for the window's box and row; the
// outcome line stays as it was and the reason is logged beside it.
TEST_F(DownloadJob, AFailedDownloadSaysWhyInItsRecord) {
    // A port nothing listens on: the server of a fake site that has stopped.
    QString closedIndex;
    {
        // The server is destroyed at the end of this block, but the address copied out of it keeps
        // the port, so a later connection is refused.
        fakesite::FakeSite gone;
        gone.start();
        closedIndex = gone.indexUrl(gone.addBook(kSite, QStringLiteral("无门"), 2));
    }
    // The reason is checked by its start and end because the text between names the fake site's
    // address, which is not known beforehand.
    struct Case {
        const char* name;
        fakesite::PageKind kind;  // the pages that misbehave; Other: the index's server is gone
        int status;
        const char* starts;
        const char* ends;
    };
    const Case cases[] = {
        {"index 404", fakesite::PageKind::Index, 404, "目录页未能读取：网站 ",
         " 返回 HTTP 404（页面不存在）"},
        {"index refused", fakesite::PageKind::Other, 0, "目录页未能读取：无法连接网站 ", ""},
        {"every chapter 404", fakesite::PageKind::Chapter, 404, "所有章节都未能下载：网站 ",
         " 返回 HTTP 404（页面不存在）"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults set for a page kind last until they are cleared. Left in place, the first case's
        // 404 on the index would stop the third case before it asked for a chapter.
        site.clearKnobs();
        // The names run 败1, 败2, 败3. The log grows from case to case, so with one shared name an
        // earlier case's line could satisfy a later check.
        const QString name = QStringLiteral("败%1").arg(++n);
        const fakesite::Book book = site.addBook(kSite, name, 2);
        QString url = site.indexUrl(book);
        if (c.kind == fakesite::PageKind::Other) {
            url = closedIndex;
        } else {
            fakesite::Knobs knobs;
            knobs.status = c.status;
            site.setKnobs(c.kind, knobs);
        }
        const JobRun job = run(name, url, kSite);
        EXPECT_EQ(job.record["download_flag"], 3);
        const QString reason = textField(job.record, "failure_reason");
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.starts))) << reason.toStdString();
        EXPECT_TRUE(reason.endsWith(QString::fromUtf8(c.ends))) << reason.toStdString();
        const QString failed = QStringLiteral("小说下载失败：%1-棉花糖").arg(name);
        // The line break straight after the site's name proves that nothing was appended to the
        // outcome line; the reason has to stand in a line of its own.
        EXPECT_TRUE(logText().contains(failed + QStringLiteral("\r\n")));
        EXPECT_TRUE(
            logText().contains(QStringLiteral("下载失败原因：%1-棉花糖：%2").arg(name, reason)));
    }
}

TEST_F(DownloadJob, UnsafeNamesAreWrittenAndFoundUnderTheirSafeName) {
    // The first two names hold characters Windows forbids in file names, and "/" would also split
    // the path on other systems. "CON" has harmless letters but is a reserved device name on
    // Windows.
    for (const QString& name :
         {QStringLiteral("问:答?"), QStringLiteral("上|下/卷"), QStringLiteral("CON")}) {
        const fakesite::Book book = site.addBook(kSite, name, 2);
        const JobRun job = run(book.name, site.indexUrl(book), kSite);
        const QString path = novelPath(name);
        EXPECT_EQ(job.record["download_flag"], 2) << name.toStdString();
        EXPECT_EQ(textField(job.record, "novel_path"), QDir::toNativeSeparators(path));
        EXPECT_EQ(readFile(path), site.expectedNovelFile(book)) << name.toStdString();
        // The log keeps the name as the user knows it; the safe form is for the file alone.
        EXPECT_TRUE(logText().contains(QStringLiteral("小说下载完成：") + name +
                                       QStringLiteral("-棉花糖")));
    }
    // One file for each name: no two of them ended up under the same safe name, and no job left a
    // stray file behind.
    EXPECT_EQ(novelFolderFiles().size(), 3);
}

TEST_F(DownloadJob, CrawlErrorIsEchoedNotLoggedAndTheDownloadFails) {
    const JobRun job =
        run(QStringLiteral("书"), site.origin(QStringLiteral("example.org")) + QStringLiteral("/"),
            QStringLiteral("无此站"));
    EXPECT_EQ(job.record["download_flag"], 3);
    // The crawl's own message goes to the output, while the daily log gets just the outcome line.
    EXPECT_TRUE(job.output.contains(QStringLiteral("no chapter rules for site 无此站")));
    EXPECT_FALSE(logText().contains(QStringLiteral("no chapter rules")));
    EXPECT_TRUE(logText().contains(QStringLiteral("小说下载失败：书-无此站")));
}

TEST_F(DownloadJob, TheRecordNamesTheFileTheCrawlWrote) {
    // An address may hold "|": it is fetched as the record gives it, and the book is named by
    // the record's novel name. The chapter list is of a common page family, whose links are
    // resolved against the index page, so the query does not follow them.
    fakesite::PageShape shape;
    shape.list = fakesite::ListShape::ListWrappedDd;
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("竖线"), 2, shape);
    const QString query = QStringLiteral("?from=|") + site.indexUrl(book);
    const JobRun job = run(book.name, site.indexUrl(book) + query, kSite);

    ASSERT_EQ(job.record["download_flag"], 2);
    // The expected target holds the bare "|", so a request that sent it as "%7C" would not match.
    const QString indexTarget = QUrl(site.indexUrl(book)).path() + query;
    const auto requests = site.requests();
    // The chapter pages are in the list of requests too, so it is enough that one entry is the
    // index with its query.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return QString::fromStdString(request.target) == indexTarget;
    })) << indexTarget.toStdString();
    const QString path = textField(job.record, "novel_path");
    EXPECT_EQ(path, QDir::toNativeSeparators(novelPath(book.name)));
    EXPECT_EQ(readFile(path), site.expectedNovelFile(book));
    EXPECT_EQ(textField(job.record, "size"), MainRun::getFileSize(path));
    // A sole file in the folder shows that the query in the address did not lead to a second book
    // or a different name.
    EXPECT_EQ(novelFolderFiles(), QStringList{QFileInfo(path).fileName()});
}

TEST_F(DownloadJob, ANameTooLongForAFileStillGivesABook) {
    // The character takes three bytes in UTF-8, so the name is 120 × 3 = 360 bytes, above the 255
    // that common Linux file systems allow for a file name.
    const fakesite::Book book = site.addBook(kSite, QString(120, QChar(0x957F)), 2);
    const JobRun job = run(book.name, site.indexUrl(book), kSite);

    ASSERT_EQ(job.record["download_flag"], 2);
    const QString path = textField(job.record, "novel_path");
    EXPECT_EQ(readFile(path), site.expectedNovelFile(book));
    // 83 characters are 249 bytes, and ".txt" makes 253, which fits in 255; an 84th character
    // would make 256. The cut falls between characters, never inside one.
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(book.name.left(83)));
    EXPECT_TRUE(logText().contains(QStringLiteral("小说下载完成：") + book.name));
}

TEST_F(DownloadJob, AFolderThatCannotTakeTheBookFailsBeforeAnyPageWithTheReason) {
    using testing_support::SmallDisk;
    const struct {
        SmallDisk::State state;
        QString reason;
    } cases[] = {
        {SmallDisk::State::Full, QStringLiteral("磁盘已满")},
        {SmallDisk::State::ReadOnly, QStringLiteral("Read-only file system")},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so each disk is gone before the next one is set up at the same
        // place.
        SmallDisk disk(dir.file(QStringLiteral("novels")), c.state);
        // Skipping leaves the whole test, not just this case, where such a disk cannot be made.
        if (!disk.available())
            GTEST_SKIP() << disk.reason().toStdString();
        site.resetCounters();
        const fakesite::Book book = site.addBook(kSite, QStringLiteral("满盘"), 2);
        const JobRun job = run(book.name, site.indexUrl(book), kSite);

        EXPECT_EQ(job.record["download_flag"], 3);
        EXPECT_EQ(textField(job.record, "novel_path"), QStringLiteral("--"));
        // Shows that the folder is tried before the index is asked for, so a hopeless download
        // costs the site nothing.
        EXPECT_EQ(site.totalRequests(), 0);
        EXPECT_TRUE(job.output.contains(c.reason)) << job.output.toStdString();
        EXPECT_TRUE(crawlLogText().contains(c.reason)) << crawlLogText().toStdString();
        // The system's error has to be carried through to the log; losing its code on the way
        // would leave a text like this one.
        EXPECT_FALSE(crawlLogText().contains(QStringLiteral("Unknown error")));
        EXPECT_TRUE(logText().contains(QStringLiteral("小说下载失败：满盘-棉花糖")));
    }
}

TEST_F(DownloadJob, TimesAndStampsKeepAsciiDigitsUnderAnyLocale) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("数字"), 2);
    // Under this locale, numbers formatted by locale may come out in Arabic-Indic digits. The
    // variable is set for the job's process, not for the test's own.
    const JobRun job =
        run(book.name, site.indexUrl(book), kSite, {QStringLiteral("LC_ALL=ar_EG.UTF-8")});

    ASSERT_EQ(job.record["download_flag"], 2);
    // Spelled with [0-9] to accept ASCII digits and nothing else. There is no end anchor, since
    // the same pattern is matched against whole log lines, where text follows the time.
    const QRegularExpression time(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_TRUE(time.match(textField(job.record, "endTime")).hasMatch())
        << textField(job.record, "endTime").toStdString();
    for (const QString& text : {logText(), crawlLogText()}) {
        const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // An empty log would let the loop below pass without having checked a single line.
        ASSERT_FALSE(lines.isEmpty());
        for (const QString& line : lines)
            EXPECT_TRUE(time.match(line).hasMatch()) << line.toStdString();
    }
}
