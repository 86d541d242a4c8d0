// The whole program as a user meets it. Run by e2e.sh inside a network namespace whose hosts file
// sends the catalogue's real host names to loopback, where the fake sites listen; with
// --print-hosts it only lists those names (for the hosts file and the certificate).
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/log.h"
#include "common/novel_source_data.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/history_form.h"
#include "tests/e2e/program.h"
#include "tests/fakesite/fake_site.h"

using e2e::catalogueHosts;
using e2e::deleteButton;
using e2e::Desktop;
using e2e::env;
using e2e::hitButton;
using e2e::kDownloadsTab;
using e2e::kNameInput;
using e2e::kSearchButton;
using e2e::Program;
using e2e::readAll;
using e2e::SiteProcess;
using e2e::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        work = env("E2E_WORK");
        ASSERT_FALSE(work.isEmpty()) << "run through e2e.sh";
        folder = work + QStringLiteral("/run");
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
        const QStringList boxes = desktop->windows(QLatin1Char('^') + title + QLatin1Char('$'));
        ASSERT_FALSE(boxes.isEmpty()) << title.toStdString();
        desktop->activate(boxes.last());
        desktop->key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil(
            [&] {
                return !desktop->windows(QLatin1Char('^') + title + QLatin1Char('$'))
                            .contains(boxes.last());
            },
            5000))
            << "box " << title.toStdString() << " stayed";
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
        desktop->click(program.at(kNameInput));
        desktop->key(QStringLiteral("ctrl+a"));
        desktop->type(name);
        desktop->click(program.at(kSearchButton));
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
        desktop->click(program.at(kNameInput));
        desktop->key(QStringLiteral("shift+Tab"));
        desktop->key(QStringLiteral("Down"));
    }

    QString work, folder;
    std::unique_ptr<Desktop> desktop;
    fakesite::FakeSite model;
    SiteProcess sites;
};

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
        desktop->click(program.at(hitButton(0)));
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
    desktop->click(program.at(hitButton(1)));
    ASSERT_TRUE(waitForBox(QStringLiteral("提示"), 30000)) << "no box for the failed download";
    EXPECT_FALSE(QFileInfo::exists(
        program.file(QStringLiteral("novels/") + failedName + QStringLiteral(".txt"))));
    closeBox(QStringLiteral("提示"));

    const int before = program.searchResults().size();
    desktop->click(program.at(kSearchButton));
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
    desktop->click(program.at(hitButton(2)));  // the first hit, at the bottom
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
    desktop->click(again.at(deleteButton(0)));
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

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--print-hosts") {
        for (const QString& host : catalogueHosts())
            std::printf("%s\n", qPrintable(host));
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
