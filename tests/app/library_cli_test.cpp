// Ranges of chapters and the update of the whole library, as a script meets them: the program's
// own executable against the fake sites, each catalogue site a host (a port) of its own.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/app/cli_fixture.h"
#include "tests/epub/epubcheck.h"
#include "tests/fakesite/fake_site.h"

using app_test::CommandLine;
using app_test::kSite;
using app_test::Outcome;
using testing_support::readFile;

namespace {

// The other site whose chapter links the built-in rules resolve against the index itself, so
// that the real executable downloads from the fake site without a rules file.
const QString kOtherSite = QStringLiteral("求书网");

// The novel file of just these chapters of `book`, as a download of them writes it.
QByteArray fileOf(const fakesite::FakeSite& site, const fakesite::Book& book,
                  const std::vector<int>& chapters) {
    QString text;
    for (int n : chapters)
        text += QLatin1Char('\n') + site.chapterTitle(book, n) + QLatin1Char('\n') +
                site.expectedChapterText(book, n) + QLatin1Char('\n');
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
}

// The book pages asked for since the counters were reset: the index as 0, chapters by number.
std::multiset<int> pagesAsked(const fakesite::FakeSite& site, const fakesite::Book& book) {
    std::multiset<int> asked;
    const std::string index = QUrl(site.indexUrl(book)).path().toStdString();
    for (const fakesite::RecordedRequest& request : site.requests()) {
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path == index) {
            asked.insert(0);
            continue;
        }
        for (int n = 1; n <= 200; ++n)
            if (path == QUrl(site.chapterUrl(book, n)).path().toStdString())
                asked.insert(n);
    }
    return asked;
}

std::string hostOf(const fakesite::FakeSite& site, const fakesite::Book& book) {
    return QUrl(site.indexUrl(book)).authority().toStdString();
}

}  // namespace

TEST_F(CommandLine, ADownloadOfARangeFetchesAndWritesOnlyThoseChapters) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("范围之书"), 7);
    site.resetCounters();
    const Outcome r =
        run({QStringLiteral("download"), kSite, site.indexUrl(book), QStringLiteral("--name"),
             book.name, QStringLiteral("--chapters"), QStringLiteral("2-3, 5-")});
    // Chapters outside the range are not missing: the book of the range is whole.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(pagesAsked(site, book), (std::multiset<int>{0, 2, 3, 5, 6, 7}));
    EXPECT_EQ(site.totalRequests(), 6);
    EXPECT_EQ(readFile(novelPath(book.name)), fileOf(site, book, {2, 3, 5, 6, 7}));
    const auto record = history()[book.name.toStdString()];
    EXPECT_EQ(record["download_flag"], 2);
    EXPECT_EQ(record["chapter_range"], "2-3,5-");
    EXPECT_FALSE(record.contains("missing"));

    // The same book without a range fetches what the range left out, and is the whole book.
    site.resetCounters();
    const Outcome whole = download(book);
    EXPECT_EQ(whole.status, 0) << whole.err.toStdString();
    EXPECT_EQ(pagesAsked(site, book), (std::multiset<int>{0, 1, 4}));
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    EXPECT_FALSE(history()[book.name.toStdString()].contains("chapter_range"));
}

TEST_F(CommandLine, AnUpdateOfARangeKeepsToIt) {
    // An open end takes what the site adds; a closed range takes nothing beyond it.
    const fakesite::Book open = site.addBook(kSite, QStringLiteral("开放范围"), 5);
    const fakesite::Book closed = site.addBook(kSite, QStringLiteral("封闭范围"), 5);
    for (const auto& [book, range] : {std::pair{open, "4-"}, std::pair{closed, "1-2"}})
        ASSERT_EQ(
            run({QStringLiteral("download"), kSite, site.indexUrl(book), QStringLiteral("--name"),
                 book.name, QStringLiteral("--chapters=") + QLatin1String(range)})
                .status,
            0);
    const fakesite::Book openGrown = site.addBook(kSite, open.name, 7);
    const fakesite::Book closedGrown = site.addBook(kSite, closed.name, 7);
    site.resetCounters();
    const Outcome r = run({QStringLiteral("update"), open.name});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(pagesAsked(site, openGrown), (std::multiset<int>{0, 6, 7}));
    EXPECT_EQ(readFile(novelPath(open.name)), fileOf(site, openGrown, {4, 5, 6, 7}));
    site.resetCounters();
    EXPECT_EQ(run({QStringLiteral("update"), closed.name}).status, 0);
    EXPECT_EQ(pagesAsked(site, closedGrown), (std::multiset<int>{0}));
    EXPECT_EQ(readFile(novelPath(closed.name)), fileOf(site, closedGrown, {1, 2}));
    EXPECT_EQ(history()[closed.name.toStdString()]["chapter_range"], "1-2");
}

TEST_F(CommandLine, AWrongRangeIsRefusedBeforeAnythingIsFetched) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("错误范围"), 3);
    for (const char* range : {"0", "5-3", "abc", "-"}) {
        SCOPED_TRACE(range);
        const Outcome r =
            run({QStringLiteral("download"), kSite, site.indexUrl(book), QStringLiteral("--name"),
                 book.name, QStringLiteral("--chapters"), QString::fromUtf8(range)});
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(r.err.contains(QStringLiteral("章节范围"))) << r.err.toStdString();
    }
    EXPECT_EQ(site.totalRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("history.dat"))));
}

TEST_F(CommandLine, ExportOfARangeWritesOnlyThoseChaptersFromTheStore) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("导出范围"), 6);
    ASSERT_EQ(download(book).status, 0);
    site.resetCounters();
    const Outcome text = run({QStringLiteral("export"), book.name, QStringLiteral("--chapters"),
                              QStringLiteral("2-3,6")});
    EXPECT_EQ(text.status, 0) << text.err.toStdString();
    const QString textPath = text.out.trimmed();
    EXPECT_TRUE(textPath.endsWith(QStringLiteral("导出范围（第2-3,6章）.txt")))
        << textPath.toStdString();
    EXPECT_EQ(readFile(textPath), fileOf(site, book, {2, 3, 6}));
    // The whole book's file is not touched by an export of a part.
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));

    const QString epubPath = dir.file(QStringLiteral("part.epub"));
    const Outcome epub = run({QStringLiteral("export"), book.name, QStringLiteral("--epub"),
                              QStringLiteral("--chapters"), QStringLiteral("5-"),
                              QStringLiteral("--out"), epubPath});
    EXPECT_EQ(epub.status, 0) << epub.err.toStdString();
    const QByteArray archive = readFile(epubPath);
    // Chapter pages are named by their place; only those of the range are there.
    EXPECT_TRUE(archive.contains("OEBPS/chapter-5.xhtml"));
    EXPECT_TRUE(archive.contains("OEBPS/chapter-6.xhtml"));
    EXPECT_FALSE(archive.contains("OEBPS/chapter-4.xhtml"));
    EXPECT_FALSE(archive.contains("missing.xhtml"));
    QString skipped;
    EXPECT_VALID_EPUB(epubPath, skipped);
    EXPECT_EQ(site.totalRequests(), 0);

    // A range the store holds nothing of makes no file.
    const Outcome none = run(
        {QStringLiteral("export"), book.name, QStringLiteral("--chapters"), QStringLiteral("40-")});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.contains(QStringLiteral("导出失败"))) << none.err.toStdString();
}

// Two hosts: two books on one, two on the other; three grew, one's index is gone.
TEST_F(CommandLine, UpdateAllChecksEveryFinishedBookHostsSideBySide) {
    const fakesite::Book a1 = site.addBook(kSite, QStringLiteral("甲一"), 4);
    const fakesite::Book a2 = site.addBook(kSite, QStringLiteral("甲二"), 3);
    const fakesite::Book b1 = site.addBook(kOtherSite, QStringLiteral("乙一"), 5);
    const fakesite::Book b2 = site.addBook(kOtherSite, QStringLiteral("乙二"), 2);
    const fakesite::Book failing = site.addBook(kOtherSite, QStringLiteral("乙三"), 2);
    for (const fakesite::Book& book : {a1, a2, b1, b2, failing}) {
        const Outcome r = run({QStringLiteral("download"), book.site, site.indexUrl(book),
                               QStringLiteral("--name"), book.name});
        ASSERT_EQ(r.status, 0) << book.name.toStdString() << r.err.toStdString();
    }
    // A failed record is no finished book: it is not checked.
    const fakesite::Book broken = site.addBook(kSite, QStringLiteral("未完成"), 2);
    site.setKnobs(QUrl(site.indexUrl(broken)).path().toStdString(), {.status = 404});
    ASSERT_EQ(download(broken).status, 1);
    const auto before = history();

    const fakesite::Book a1Grown = site.addBook(kSite, a1.name, 7);
    const fakesite::Book b1Grown = site.addBook(kOtherSite, b1.name, 6);
    const fakesite::Book b2Grown = site.addBook(kOtherSite, b2.name, 4);
    site.setKnobs(QUrl(site.indexUrl(failing)).path().toStdString(), {.status = 404});
    // The first index of each host waits until the other host has asked for its own: hosts that
    // took turns would meet no one there.
    site.setKnobs(fakesite::PageKind::Index, {.holdUntilTogether = 2, .holdTimes = 2});
    site.resetCounters();

    const Outcome r = run({QStringLiteral("update"), QStringLiteral("--all")});
    EXPECT_EQ(r.status, 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(
        r.out.endsWith(QStringLiteral("3 本有新章节，共 6 章；1 本失败：乙三（目录页未能读取：网站 "
                                      "127.0.0.1 返回 HTTP 404（页面不存在））\n")))
        << r.out.toStdString();
    EXPECT_EQ(site.heldTogether(), 2);
    EXPECT_EQ(site.maxInFlight(fakesite::PageKind::Index), 2);
    // Never two books of one host at once.
    EXPECT_EQ(site.maxInFlight(hostOf(site, a1), fakesite::PageKind::Index), 1);
    EXPECT_EQ(site.maxInFlight(hostOf(site, b1), fakesite::PageKind::Index), 1);
    EXPECT_LE(site.maxInFlight(hostOf(site, a1)), 8);
    EXPECT_LE(site.maxInFlight(hostOf(site, b1)), 8);

    // Only the index pages and the new chapters were asked for (the failing index once and its
    // two retries).
    EXPECT_EQ(pagesAsked(site, a1Grown), (std::multiset<int>{0, 5, 6, 7}));
    EXPECT_EQ(pagesAsked(site, a2), (std::multiset<int>{0}));
    EXPECT_EQ(pagesAsked(site, b1Grown), (std::multiset<int>{0, 6}));
    EXPECT_EQ(pagesAsked(site, b2Grown), (std::multiset<int>{0, 3, 4}));
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 6);
    EXPECT_EQ(pagesAsked(site, broken), std::multiset<int>{});
    for (const auto& [book, grown] : {std::pair{a1, a1Grown}, std::pair{a2, a2},
                                      std::pair{b1, b1Grown}, std::pair{b2, b2Grown}})
        EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(grown))
            << book.name.toStdString();

    // Each record as a single update leaves it: a new end time, the new size; the failed one
    // says it failed, as a failed single update does.
    const auto after = history();
    for (const fakesite::Book& book : {a1, b1, b2}) {
        const auto& record = after[book.name.toStdString()];
        EXPECT_EQ(record["download_flag"], 2);
        EXPECT_EQ(record["new_chapters"], book.name == a1.name ? 3 : book.name == b1.name ? 1 : 2);
        EXPECT_NE(record["size"], before[book.name.toStdString()]["size"]);
        EXPECT_FALSE(record.contains("failure_reason"));
    }
    EXPECT_EQ(after[a2.name.toStdString()]["new_chapters"], 0);
    EXPECT_EQ(after[failing.name.toStdString()]["download_flag"], 3);
    EXPECT_EQ(after[broken.name.toStdString()], before[broken.name.toStdString()]);

    // As JSON: one object a book, then the summary.
    site.clearKnobs();
    const Outcome json =
        run({QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--json")});
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    const QStringList lines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The record that failed is no longer a finished book.
    ASSERT_EQ(lines.size(), 5) << json.out.toStdString();
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i) {
        const auto line = nlohmann::json::parse(lines[i].toStdString(), nullptr, false);
        ASSERT_TRUE(line.is_object()) << lines[i].toStdString();
        names.insert(line["name"].get<std::string>());
        EXPECT_EQ(line["ok"], true);
        EXPECT_EQ(line["new_chapters"], 0);
    }
    EXPECT_EQ(names.size(), 4u);
    const auto summary = nlohmann::json::parse(lines[4].toStdString(), nullptr, false);
    ASSERT_TRUE(summary.is_object()) << lines[4].toStdString();
    EXPECT_EQ(summary["summary"], "没有新章节");
    EXPECT_EQ(summary["books"], 4);
    EXPECT_EQ(summary["failed"], 0);
}

TEST_F(CommandLine, UpdateAllOfBooksThatAllFailEndsWithStatusOne) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("全部失败"), 2);
    ASSERT_EQ(download(book).status, 0);
    site.setKnobs(fakesite::PageKind::Index, {.status = 404});
    const Outcome r = run({QStringLiteral("update"), QStringLiteral("--all")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("没有新章节；1 本失败：全部失败（")))
        << r.out.toStdString();
    // Wrong arguments are still wrong.
    EXPECT_EQ(run({QStringLiteral("update"), QStringLiteral("--all"), book.name}).status, 64);
    EXPECT_EQ(run({QStringLiteral("update"), book.name, QStringLiteral("--json")}).status, 64);
}
