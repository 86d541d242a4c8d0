// Ctrl+C in a terminal, SIGTERM from whoever stops the command, and an output that goes away:
// signals, so POSIX systems only.
#include <gtest/gtest.h>

#include <signal.h>

#include <QRegularExpression>

#include "store/book_store.h"
#include "tests/app/cli_fixture.h"

using app_test::CommandLine;
using app_test::kSite;
using app_test::Outcome;
using testing_support::readFile;

namespace {

// A download slow enough to be met half-way: eight pages a second, so the plain progress lines,
// two seconds apart, come well before the end.
class HalfWayDownload : public CommandLine {
protected:
    void startSlowly(QProcess& program, const fakesite::Book& book) {
        fakesite::Knobs slow;
        slow.latencyMs = 1000;
        site.setKnobs(fakesite::PageKind::Chapter, slow);
        start(program, {QStringLiteral("download"), kSite, site.indexUrl(book),
                        QStringLiteral("--name"), book.name});
        const QRegularExpression someDone(QStringLiteral("\\] [1-9][0-9]*/"));
        QString seen;
        while (!someDone.match(seen).hasMatch()) {
            ASSERT_TRUE(program.waitForReadyRead(30000)) << "no progress line";
            seen += QString::fromUtf8(program.readAllStandardOutput());
        }
    }
};

}  // namespace

// `tomeloom download … | head -1`: the reader of the output goes after the first line.
TEST_F(HalfWayDownload, AnOutputThatGoesAwayStillGetsTheWholeBookAndItsRecord) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("管道之书"), 40);
    fakesite::Knobs slow;
    slow.latencyMs = 1000;
    site.setKnobs(fakesite::PageKind::Chapter, slow);
    QProcess program;
    QProcess head;
    program.setStandardOutputProcess(&head);
    head.start(QStringLiteral("head"), {QStringLiteral("-n"), QStringLiteral("1")});
    ASSERT_TRUE(head.waitForStarted());
    start(program, {QStringLiteral("download"), kSite, site.indexUrl(book),
                    QStringLiteral("--name"), book.name});
    ASSERT_TRUE(head.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(head.readAllStandardOutput()).contains(QStringLiteral("/40")));
    // The book is far from done when the first line has been read.
    EXPECT_EQ(program.state(), QProcess::Running);
    const Outcome r = finish(program);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    EXPECT_EQ(history()[book.name.toStdString()]["download_flag"], 2);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("history.dat.lock"))));
}

// SIGTERM (a service manager, `timeout`, a closing session) cancels as Ctrl+C does.
TEST_F(HalfWayDownload, SigtermCancelsAsCtrlCDoes) {
    const int chapters = 60;
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("终止之书"), chapters);
    QProcess program;
    startSlowly(program, book);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const Outcome stopped = finish(program);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("正在取消下载"))) << stopped.err.toStdString();
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("下载已取消"))) << stopped.err.toStdString();
    EXPECT_EQ(history()[book.name.toStdString()]["cancelled"], true);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("history.dat.lock"))));
    tomeloom::store::BookStore books(dir.file(QStringLiteral("novels/library.db")));
    EXPECT_TRUE(books.findBook(kSite, site.indexUrl(book)).has_value());
}

TEST_F(CommandLine, CtrlCKeepsTheChaptersAndTheNextDownloadGoesOn) {
    const int chapters = 60;
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("中断之书"), chapters);
    // Eight pages a second: the plain progress lines, two seconds apart, come well before the end.
    fakesite::Knobs slow;
    slow.latencyMs = 1000;
    site.setKnobs(fakesite::PageKind::Chapter, slow);
    QProcess program;
    start(program, {QStringLiteral("download"), kSite, site.indexUrl(book),
                    QStringLiteral("--name"), book.name});
    // Interrupted once a progress line shows chapters done.
    const QRegularExpression someDone(QStringLiteral("\\] [1-9][0-9]*/"));
    QString seen;
    while (!someDone.match(seen).hasMatch()) {
        ASSERT_TRUE(program.waitForReadyRead(30000)) << "no progress line";
        seen += QString::fromUtf8(program.readAllStandardOutput());
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGINT);
    const Outcome stopped = finish(program);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("下载已取消"))) << stopped.err.toStdString();
    EXPECT_EQ(history()[book.name.toStdString()]["cancelled"], true);
    // What the store kept of the first run; the pages still on their way at the cancel are not.
    int kept = 0;
    {
        tomeloom::store::BookStore books(dir.file(QStringLiteral("novels/library.db")));
        const auto id = books.findBook(kSite, site.indexUrl(book));
        ASSERT_TRUE(id.has_value());
        for (const tomeloom::store::ChapterEntry& chapter : books.chapters(*id))
            kept += chapter.state == tomeloom::store::ChapterState::Fetched ? 1 : 0;
    }
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, chapters);

    site.clearKnobs();
    site.resetCounters();
    const Outcome again = download(book);
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    // The second download fetches only what the store lacked.
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), chapters - kept);
    EXPECT_EQ(history()[book.name.toStdString()]["download_flag"], 2);
}
