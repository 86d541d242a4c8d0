// The whole program as a user meets it. Run by e2e.sh inside a network namespace whose hosts file
// sends the catalogue's real host names to loopback, where the fake sites listen; with
// --print-hosts it only lists those names (for the hosts file and the certificate).
#include <gtest/gtest.h>
#include <signal.h>

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QUrl>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "common/clock.h"
#include "common/log.h"
#include "catalogue/novel_source_data.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/history_form.h"
#include "tests/e2e/program.h"
#include "tests/fakesite/fake_site.h"

using e2e::catalogueHosts;
using e2e::Desktop;
using e2e::env;
using e2e::kDownloadDeleteColumn;
using e2e::kDownloadSizeColumn;
using e2e::kDownloadsTab;
using e2e::kDownloadStatusColumn;
using e2e::kHitButtonColumn;
using e2e::kHomeTab;
using e2e::Program;
using e2e::readAll;
using e2e::SiteProcess;
using e2e::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

Json hitsAsJson(const std::vector<fakesite::Hit>& hits) {
    Json list = Json::array();
    for (const auto& hit : hits) {
        Json fields = Json::array();
        for (const QString& field : hit)
            fields.push_back(field.toStdString());
        list.push_back(fields);
    }
    return list;
}

// Pixels of a strong colour, by the colour's kind: the bar of a running download is drawn in the
// highlight's blue, the warning mark of missing chapters in yellow; text and lines are grey.
int bluePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.blue() > c.red() + 60 && c.blue() > c.green() + 20;
        }
    return count;
}
int yellowPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > c.blue() + 80 && c.green() > c.blue() + 40;
        }
    return count;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        work = env("E2E_WORK");
        ASSERT_FALSE(work.isEmpty()) << "run through e2e.sh";
        // A folder of each test's own: a second test starts with no history and no book store.
        const QString test =
            QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder = work + QStringLiteral("/run-") + test;
        QDir().mkpath(folder);
        desktop = std::make_unique<Desktop>();
        // Expectations come from the fake sites' own model of their books, not from the program.
        model.startByHost("127.0.0.1", 8080, 0);
    }
    void TearDown() override {
        if (HasFailure())
            desktop->screenshot(work + QStringLiteral("/failure.png"));
    }

    void closeBox(const QString& title) {
        const QString pattern = QLatin1Char('^') + title + QLatin1Char('$');
        const QStringList boxes = desktop->windows(pattern);
        ASSERT_FALSE(boxes.isEmpty()) << title.toStdString();
        // A key press lost on a busy desktop is pressed again; a box that does not go for three
        // presses stays.
        bool gone = false;
        for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
            desktop->activate(boxes.last());
            desktop->key(QStringLiteral("Return"));
            gone =
                waitUntil([&] { return !desktop->windows(pattern).contains(boxes.last()); }, 5000);
        }
        ASSERT_TRUE(gone) << "box " << title.toStdString() << " stayed";
    }
    bool waitForBox(const QString& title, int timeoutMs) {
        return waitUntil(
            [&] {
                return !desktop->windows(QLatin1Char('^') + title + QLatin1Char('$')).isEmpty();
            },
            timeoutMs);
    }

    // Types the name and presses the search button.
    void startSearch(Program& program, const QString& name) {
        desktop->activate(program.window());
        desktop->click(program.at(program.nameInput()));
        desktop->key(QStringLiteral("ctrl+a"));
        desktop->type(name);
        desktop->click(program.at(program.searchButton()));
    }
    // A search; returns the hit list that the window logged.
    Json search(Program& program, const QString& name) {
        const int before = program.searchResults().size();
        startSearch(program, name);
        if (!waitUntil([&] { return program.searchResults().size() > before; }, 30000)) {
            ADD_FAILURE() << "no search result for " << name.toStdString();
            return Json();
        }
        return Json::parse(program.searchResults().at(before).toStdString(), nullptr, false);
    }
    void selectNextSite(Program& program) {
        desktop->activate(program.window());
        desktop->click(program.at(program.nameInput()));
        desktop->key(QStringLiteral("shift+Tab"));
        desktop->key(QStringLiteral("Down"));
    }

    // Right-clicks a download row and clicks the first item of its menu. A click lost on a busy
    // desktop is made again: a menu that has not come, or has not gone, tells.
    void firstItemOfRowMenu(Program& program, int row) {
        ASSERT_NO_FATAL_FAILURE(showTab(program, kDownloadsTab));
        const QStringList before = desktop->windowsOf(program.pid());
        QString menu;
        for (int attempt = 0; attempt < 3 && menu.isEmpty(); ++attempt) {
            desktop->rightClick(program.atCell(row, kDownloadSizeColumn));
            waitUntil(
                [&] {
                    for (const QString& w : desktop->windowsOf(program.pid()))
                        if (!before.contains(w))
                            menu = w;
                    return !menu.isEmpty();
                },
                5000);
        }
        ASSERT_FALSE(menu.isEmpty()) << "no menu on row " << row;
        // The first item is the menu's top line.
        const QPoint item =
            desktop->clientOrigin(menu) + QPoint(desktop->clientSize(menu).width() / 2, 12);
        bool gone = false;
        for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
            desktop->click(item);
            gone =
                waitUntil([&] { return !desktop->windowsOf(program.pid()).contains(menu); }, 5000);
        }
        ASSERT_TRUE(gone) << "the menu stayed";
    }
    // Clicks a tab until it shows: the tab shown is drawn lighter than the other.
    void showTab(Program& program, QPoint tab) {
        const QPoint background = program.at({tab.x() - 15, 26});
        auto shown = [&] {
            const QString shot = work + QStringLiteral("/tab.png");
            desktop->screenshot(shot);
            return QColor(QImage(shot).pixel(background)).lightness() >= 245;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            desktop->activate(program.window());
            desktop->click(program.at(tab));
            if (waitUntil(shown, 3000))
                return;
        }
        FAIL() << "the tab at " << tab.x() << " does not show";
    }
    // The status cell of a download row as the screen shows it.
    QImage statusCell(Program& program, int row) {
        const QRect cell = program.cell(row, kDownloadStatusColumn);
        const QString shot = work + QStringLiteral("/cell.png");
        desktop->screenshot(shot);
        return QImage(shot).copy(QRect(program.at(cell.topLeft()), cell.size()));
    }
    // A search of the first site that lists what the sites list for `keyword`. Typing lost on a
    // busy desktop searches for something else, and is typed again.
    Json searchListing(Program& program, const QString& keyword) {
        const Json expected =
            hitsAsJson(model.expectedHits(tomeloom::novel_source().keys().first(), keyword));
        Json hits;
        for (int attempt = 0; attempt < 3 && hits != expected; ++attempt) {
            showTab(program, kHomeTab);
            const int before = program.searchResults().size();
            startSearch(program, keyword);
            if (waitUntil([&] { return program.searchResults().size() > before; }, 30000))
                hits =
                    Json::parse(program.searchResults().at(before).toStdString(), nullptr, false);
            for (const QString& box : {QStringLiteral("信息"), QStringLiteral("提示")})
                if (!desktop->windows(QLatin1Char('^') + box + QLatin1Char('$')).isEmpty())
                    closeBox(box);
            waitUntil([&] { return program.windowSizedWindows() == 1; }, 10000);
        }
        EXPECT_EQ(hits, expected);
        return hits;
    }
    // Presses "下载" on a row of the hit table, until the download has started.
    void startDownload(Program& program, int hitRow, const QString& name) {
        const QString started = QStringLiteral("小说开始下载：%1-%2")
                                    .arg(name, tomeloom::novel_source().keys().first());
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(showTab(program, kHomeTab));
            desktop->click(program.atCell(hitRow, kHitButtonColumn));
            // Once pressed, the button takes no second press.
            if (waitUntil([&] { return program.logMessages().contains(started); }, 10000))
                return;
        }
        FAIL() << "the download of " << name.toStdString() << " did not start";
    }
    // The book as the sites now serve it, on the sites and in the model.
    fakesite::Book grow(const QString& site, const QString& name, int chapters) {
        EXPECT_EQ(sites.command(QStringLiteral("book %1 %2 %3").arg(site, name).arg(chapters)),
                  QStringLiteral("ok"));
        return model.addBook(site, name, chapters);
    }
    QString chapterPath(const fakesite::Book& book, int n) const {
        return QUrl(model.chapterUrl(book, n)).path();
    }
    int requests(const QString& path) {
        bool number = false;
        const int count = sites.command(QStringLiteral("count ") + path).toInt(&number);
        EXPECT_TRUE(number) << "no count for " << path.toStdString();
        return count;
    }
    void siteCommand(const QString& line) {
        ASSERT_EQ(sites.command(line), QStringLiteral("ok")) << line.toStdString();
    }
    // The book's file as a download writes it, less the chapters `without`.
    QByteArray novelFile(const fakesite::Book& book, const std::set<int>& without = {}) const {
        QString text;
        for (int n = 1; n <= book.chapters; ++n)
            if (!without.count(n))
                text += QLatin1Char('\n') + model.chapterTitle(book, n) + QLatin1Char('\n') +
                        model.expectedChapterText(book, n) + QLatin1Char('\n');
        return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
    }
    // Waits for the "提示" box that ends a download and closes it.
    void downloadEnds(const char* what) {
        ASSERT_TRUE(waitForBox(QStringLiteral("提示"), 60000)) << "no end of " << what;
        closeBox(QStringLiteral("提示"));
    }

    QString work, folder;
    std::unique_ptr<Desktop> desktop;
    fakesite::FakeSite model;
    SiteProcess sites;
};

}  // namespace

TEST_F(EndToEnd, SearchDownloadCloseAndComeBack) {
    sites.start();
    Program program(folder, *desktop);
    program.start();
    // A name of its own for each site: the history keeps one record per novel name.
    const QStringList keywords = {QStringLiteral("大道"), QStringLiteral("星河"),
                                  QStringLiteral("青云"), QStringLiteral("剑来"),
                                  QStringLiteral("长夜"), QStringLiteral("天行")};
    QStringList finished;

    // Every site of the list: its hits arrive, and the newest-on-top hit downloads in full.
    const QStringList siteKeys = tomeloom::novel_source().keys();
    for (int i = 0; i < siteKeys.size(); ++i) {
        const QString& site = siteKeys[i];
        const QString& keyword = keywords[i];
        SCOPED_TRACE(site.toStdString());
        if (i > 0)
            selectNextSite(program);
        const Json hits = search(program, keyword);
        ASSERT_EQ(hits, hitsAsJson(model.expectedHits(site, keyword)));
        ASSERT_TRUE(waitUntil([&] { return program.windowSizedWindows() == 1; }, 5000))
            << "the loading mask stayed";

        const QString name = QString::fromStdString(hits.back()[0].get<std::string>());
        desktop->click(program.atCell(0, kHitButtonColumn));
        ASSERT_TRUE(waitForBox(QStringLiteral("提示"), 30000)) << "no outcome box";
        const fakesite::Book book = model.addBook(site, name, 5);
        EXPECT_EQ(readAll(program.file(QStringLiteral("novels/") + name + QStringLiteral(".txt"))),
                  model.expectedNovelFile(book));
        closeBox(QStringLiteral("提示"));
        finished << name;
    }
    desktop->screenshot(work + QStringLiteral("/search-tab.png"));

    // The sites stop answering: a queued download fails, and a search shows the job's own box.
    sites.stop();
    const QString failedName = QString::fromStdString(
        hitsAsJson(model.expectedHits(siteKeys.last(), keywords.last()))[1][0].get<std::string>());
    desktop->click(program.atCell(1, kHitButtonColumn));
    ASSERT_TRUE(waitForBox(QStringLiteral("提示"), 30000)) << "no box for the failed download";
    EXPECT_FALSE(QFileInfo::exists(
        program.file(QStringLiteral("novels/") + failedName + QStringLiteral(".txt"))));
    closeBox(QStringLiteral("提示"));

    const int before = program.searchResults().size();
    desktop->click(program.at(program.searchButton()));
    ASSERT_TRUE(waitForBox(QStringLiteral("信息"), 30000)) << "no box for the refused search";
    EXPECT_EQ(program.windowSizedWindows(), 2) << "the loading mask should cover the window";
    closeBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return program.windowSizedWindows() == 1; }, 10000))
        << "the loading mask stayed after the refused search";
    EXPECT_EQ(program.searchResults().value(before, QStringLiteral("?")), QString());

    // A search that finds nothing: the job's box, then the mask goes.
    sites.start();
    const int beforeEmpty = program.searchResults().size();
    startSearch(program, QStringLiteral("无结果"));
    ASSERT_TRUE(waitForBox(QStringLiteral("信息"), 30000)) << "no box for an empty search";
    closeBox(QStringLiteral("信息"));
    ASSERT_TRUE(waitUntil([&] { return program.windowSizedWindows() == 1; }, 10000));
    EXPECT_EQ(program.searchResults().value(beforeEmpty), QStringLiteral("[]"));

    // A slow book, and the window closed while it downloads.
    const Json slowHits = search(program, QStringLiteral("慢书"));
    ASSERT_EQ(slowHits.size(), 3u);
    desktop->screenshot(work + QStringLiteral("/slow-search.png"));
    desktop->click(program.atCell(2, kHitButtonColumn));  // the first hit, at the bottom
    desktop->activate(program.window());
    desktop->key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(waitForBox(QStringLiteral("关闭提示"), 5000));
    desktop->screenshot(work + QStringLiteral("/close-box.png"));
    closeBox(QStringLiteral("关闭提示"));
    ASSERT_TRUE(waitUntil([&] { return desktop->windowsOf(program.pid()).isEmpty(); }, 10000))
        << "the window stayed";
    EXPECT_EQ(program.process().state(), QProcess::Running)
        << "the program ended before its download";

    const QString slowFile = program.file(QStringLiteral("novels/慢书.txt"));
    ASSERT_TRUE(program.process().waitForFinished(60000)) << "the program never ended";
    const QDateTime ended = QDateTime::currentDateTime();
    const fakesite::Book slowBook = model.addBook(siteKeys.last(), QStringLiteral("慢书"), 5);
    EXPECT_EQ(readAll(slowFile), model.expectedNovelFile(slowBook));
    EXPECT_LE(QFileInfo(slowFile).lastModified(), ended);

    // The history: the finished and failed downloads, in the exact written form.
    const QByteArray history = readAll(program.file(QStringLiteral("history.dat")));
    const Json records = Json::parse(history.toStdString(), nullptr, false);
    ASSERT_TRUE(records.is_object()) << history.constData();
    QStringList names;
    for (const auto& [name, record] : records.items()) {
        names << QString::fromStdString(name);
        EXPECT_EQ(record["download_flag"], QString::fromStdString(name) == failedName ? 3 : 2);
    }
    EXPECT_EQ(names, finished + QStringList{failedName});
    EXPECT_EQ(history, e2e::historyForm(records));

    // Started again in the same folder, the rows are back: deleting the top one (the last
    // record) and closing leaves the history without it.
    Program again(folder, *desktop);
    again.start();
    desktop->click(again.at(kDownloadsTab));
    desktop->screenshot(work + QStringLiteral("/downloads-tab.png"));
    desktop->click(again.atCell(0, kDownloadDeleteColumn));
    desktop->activate(again.window());
    desktop->key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(waitForBox(QStringLiteral("关闭提示"), 5000));
    closeBox(QStringLiteral("关闭提示"));
    ASSERT_TRUE(again.process().waitForFinished(30000));
    const Json after = Json::parse(readAll(again.file(QStringLiteral("history.dat"))).toStdString(),
                                   nullptr, false);
    QStringList left;
    for (const auto& [name, record] : after.items())
        left << QString::fromStdString(name);
    EXPECT_EQ(left, finished);
}

// The menu of a download row, with the sites changing under the program: a chapter that fails
// for good and then comes back, a book that grows, a download cancelled and continued after a
// restart. The sites count what each download asked them for.
TEST_F(EndToEnd, DownloadRowMenu) {
    sites.start({QStringLiteral("--commands")});
    std::optional<Program> program(std::in_place, folder, *desktop);
    program->start();
    const QString site = tomeloom::novel_source().keys().first();
    auto logged = [&](const QString& outcome) {
        return program->logMessages().contains(outcome + QLatin1Char('-') + site);
    };

    // One search lists both books of the test, at the bottom the one named as searched.
    const QString gappy = QStringLiteral("补缺");
    const Json hits = searchListing(*program, gappy);
    ASSERT_TRUE(hits.size() == 3 && hits[0][0] == gappy.toStdString()) << hits.dump();
    const QString halted = QString::fromStdString(hits[1][0].get<std::string>());

    // A chapter that fails for good leaves the book finished and marked, without that chapter.
    fakesite::Book book = grow(site, gappy, 8);
    siteCommand(QStringLiteral("fail %1 404").arg(chapterPath(book, 3)));
    ASSERT_NO_FATAL_FAILURE(startDownload(*program, 2, gappy));
    ASSERT_NO_FATAL_FAILURE(downloadEnds("the download with a failing chapter"));
    const QString gappyFile = program->file(QStringLiteral("novels/%1.txt").arg(gappy));
    EXPECT_EQ(readAll(gappyFile), novelFile(book, {3}));
    EXPECT_TRUE(program->logMessages().contains(
        QStringLiteral("小说下载完成：%1-%2（缺少 1 章）").arg(gappy, site)));
    ASSERT_NO_FATAL_FAILURE(showTab(*program, kDownloadsTab));
    // The row changes when the box has gone.
    EXPECT_TRUE(waitUntil([&] { return yellowPixels(statusCell(*program, 0)) > 20; }, 5000))
        << "no mark of the missing chapter";

    // The site answers again: "补全缺失章节" fetches that chapter alone.
    siteCommand(QStringLiteral("clear"));
    siteCommand(QStringLiteral("reset"));
    ASSERT_NO_FATAL_FAILURE(firstItemOfRowMenu(*program, 0));
    ASSERT_NO_FATAL_FAILURE(downloadEnds("filling the missing chapter"));
    EXPECT_EQ(readAll(gappyFile), model.expectedNovelFile(book));
    for (int n = 1; n <= book.chapters; ++n)
        EXPECT_EQ(requests(chapterPath(book, n)), n == 3 ? 1 : 0) << "chapter " << n;
    EXPECT_TRUE(waitUntil([&] { return yellowPixels(statusCell(*program, 0)) == 0; }, 5000))
        << "the mark stayed";

    // The book grows: "检查更新" fetches the new chapters alone, and the file is the whole book as
    // a download of it from scratch writes it.
    book = grow(site, gappy, 11);
    siteCommand(QStringLiteral("reset"));
    ASSERT_NO_FATAL_FAILURE(firstItemOfRowMenu(*program, 0));
    ASSERT_NO_FATAL_FAILURE(downloadEnds("the update"));
    EXPECT_EQ(readAll(gappyFile), model.expectedNovelFile(book));
    for (int n = 1; n <= book.chapters; ++n)
        EXPECT_EQ(requests(chapterPath(book, n)), n > 8 ? 1 : 0) << "chapter " << n;
    EXPECT_EQ(requests(QUrl(model.indexUrl(book)).path()), 1);

    // A download whose later chapters hang, cancelled from its row. Chapters 1 to 4 come at once,
    // 5 a little later (the job reports what it has stored when a chapter comes), the 8 after it
    // never. The job asks for 8 chapters at a time, so once it has asked for the last one, it
    // has all of the first 5.
    siteCommand(QStringLiteral("reset"));
    const fakesite::Book held = grow(site, halted, 13);
    siteCommand(QStringLiteral("hold %1 600").arg(chapterPath(held, 5)));
    for (int n = 6; n <= held.chapters; ++n)
        siteCommand(QStringLiteral("hold %1 120000").arg(chapterPath(held, n)));
    ASSERT_NO_FATAL_FAILURE(startDownload(*program, 1, halted));
    ASSERT_NO_FATAL_FAILURE(showTab(*program, kDownloadsTab));
    ASSERT_TRUE(waitUntil([&] { return requests(chapterPath(held, held.chapters)) == 1; }, 30000))
        << "the download did not ask for every chapter";
    ASSERT_TRUE(waitUntil([&] { return bluePixels(statusCell(*program, 0)) > 20; }, 10000))
        << "no progress bar";
    {
        const QString shot = work + QStringLiteral("/download-progress.png");
        desktop->screenshot(shot);
        QImage(shot)
            .copy(QRect(program->at({0, 0}), desktop->clientSize(program->window())))
            .save(shot);
    }
    ASSERT_NO_FATAL_FAILURE(firstItemOfRowMenu(*program, 0));
    // A cancel is told by its row and the status bar, with no box to close.
    ASSERT_TRUE(
        waitUntil([&] { return logged(QStringLiteral("小说下载已取消：") + halted); }, 60000))
        << "no end of the cancelled download";
    EXPECT_TRUE(waitUntil([&] { return bluePixels(statusCell(*program, 0)) == 0; }, 5000))
        << "the bar stayed";
    const QString heldFile = program->file(QStringLiteral("novels/%1.txt").arg(halted));
    EXPECT_FALSE(QFileInfo::exists(heldFile));
    std::map<int, int> beforeCancel;
    for (int n = 1; n <= held.chapters; ++n)
        beforeCancel[n] = requests(chapterPath(held, n));

    // Closed and started again: the history keeps the download as cancelled, and "继续下载" on its
    // row fetches the chapters that never came, and no other.
    desktop->activate(program->window());
    desktop->key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(waitForBox(QStringLiteral("关闭提示"), 5000));
    closeBox(QStringLiteral("关闭提示"));
    ASSERT_TRUE(program->process().waitForFinished(30000));
    const Json history = Json::parse(
        readAll(program->file(QStringLiteral("history.dat"))).toStdString(), nullptr, false);
    ASSERT_TRUE(history.contains(halted.toStdString())) << history.dump();
    EXPECT_EQ(history[halted.toStdString()]["download_flag"], 3);
    EXPECT_EQ(history[halted.toStdString()]["cancelled"], true);
    EXPECT_FALSE(history[gappy.toStdString()].contains("missing"));

    siteCommand(QStringLiteral("clear"));
    siteCommand(QStringLiteral("reset"));
    program.emplace(folder, *desktop);
    program->start();
    ASSERT_NO_FATAL_FAILURE(firstItemOfRowMenu(*program, 0));
    ASSERT_NO_FATAL_FAILURE(downloadEnds("the continued download"));
    EXPECT_EQ(readAll(heldFile), model.expectedNovelFile(held));
    for (int n = 1; n <= held.chapters; ++n) {
        // Asked for once before the cancel; those that hung then, once more.
        EXPECT_EQ(beforeCancel[n], 1) << "chapter " << n;
        EXPECT_EQ(requests(chapterPath(held, n)), n > 5 ? 1 : 0) << "chapter " << n;
    }
}

// "全部网站" searches every site at once: each site's hits arrive, the one site whose search
// fails is named in the one box at the end, and no job shows a box of its own.
TEST_F(EndToEnd, SearchEverySiteWithOneFailing) {
    sites.start({QStringLiteral("--commands")});
    Program program(folder, *desktop);
    program.start();
    const QStringList siteKeys = tomeloom::novel_source().keys();
    // The broken site is one whose search address has a path no other site's has, so that only
    // its search is held up.
    QString broken;
    QString brokenPath;
    for (const QString& site : siteKeys) {
        const QString path = QUrl(tomeloom::novel_source().find(site)->re_url).path();
        int sharing = 0;
        for (const QString& other : siteKeys)
            sharing += QUrl(tomeloom::novel_source().find(other)->re_url).path() == path ? 1 : 0;
        if (sharing == 1) {
            broken = site;
            brokenPath = path;
        }
    }
    ASSERT_FALSE(broken.isEmpty());
    // Its search answers after the search's ten seconds: the site could not be reached in time.
    ASSERT_EQ(sites.command(QStringLiteral("hold %1 15000").arg(brokenPath)), QStringLiteral("ok"));

    // "全部网站" is the list's last entry.
    desktop->activate(program.window());
    desktop->click(program.at(program.nameInput()));
    desktop->key(QStringLiteral("shift+Tab"));
    desktop->key(QStringLiteral("End"));
    const QString keyword = QStringLiteral("大道");
    startSearch(program, keyword);

    // The window logs each site's answer as "<site>：<hits or why it failed>".
    const auto answerOf = [&](const QString& site) {
        const QString prefix = site + QStringLiteral("：");
        for (const QString& message : program.logMessages())
            if (message.startsWith(prefix))
                return message.mid(prefix.size());
        return QString();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& site : siteKeys)
                if (answerOf(site).isEmpty())
                    return false;
            return true;
        },
        60000))
        << "not every site answered";
    for (const QString& site : siteKeys) {
        SCOPED_TRACE(site.toStdString());
        const QString answer = answerOf(site);
        if (site == broken) {
            EXPECT_FALSE(answer.startsWith(QLatin1Char('['))) << answer.toStdString();
            continue;
        }
        EXPECT_EQ(Json::parse(answer.toStdString(), nullptr, false),
                  hitsAsJson(model.expectedHits(site, keyword)));
    }
    ASSERT_TRUE(waitForBox(QStringLiteral("提示"), 30000)) << "no box at the end of the search";
    EXPECT_TRUE(desktop->windows(QStringLiteral("^信息$")).isEmpty()) << "a job showed a box";
    EXPECT_EQ(program.windowSizedWindows(), 1) << "the loading mask stayed";
    closeBox(QStringLiteral("提示"));

    desktop->activate(program.window());
    desktop->key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(waitForBox(QStringLiteral("关闭提示"), 5000));
    closeBox(QStringLiteral("关闭提示"));
    EXPECT_TRUE(program.process().waitForFinished(30000));
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--print-hosts") {
        for (const QString& host : catalogueHosts())
            std::printf("%s\n", qPrintable(host));
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
