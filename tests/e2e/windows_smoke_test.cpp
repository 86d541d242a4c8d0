// The packaged Windows program, unzipped and run under Wine on an Xvfb desktop: it starts, finds a
// book on the first site of the list, downloads it, and closes with every one of its processes
// ended. Run by scripts/windows/smoke.sh inside a network namespace whose hosts file sends the
// catalogue's host names to loopback, where the fake sites listen; E2E_TOMELOOM starts
// `wine64 tomeloom.exe`. E2E_SCALE is the screen's scale in per cent that Wine was set to (100
// when unset): the layout's points and sizes are scaled by it. With --print-hosts it only lists
// those names.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "catalogue/novel_source_data.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/history_form.h"
#include "tests/e2e/program.h"
#include "tests/fakesite/fake_site.h"

using e2e::Desktop;
using e2e::env;
using e2e::Program;
using e2e::readAll;
using e2e::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// Wine starts programs and their job processes slowly, the more so on a busy machine.
constexpr int kWindowMs = 60000;
constexpr int kJobMs = 90000;
// The window's client area as the layout makes it, and the screen it is tried on, at 100 %.
const QSize kWindowSize(1062, 783);
const QSize kScreenSize(1400, 1000);

// Processes whose command line names the unzipped program: Wine shows a Windows process under its
// executable's path.
QStringList programProcesses(const QString& executable) {
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0)
            continue;
        const QByteArray cmdline = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.contains(executable.toUtf8()))
            found << pid + QLatin1Char(' ') +
                         QString::fromUtf8(cmdline).replace(QChar(0), QLatin1Char(' '));
    }
    return found;
}

// The Windows attributes that Wine keeps for a file in an extended attribute ("0x2": hidden).
// False where the file system keeps none.
bool dosAttributes(const QString& path, uint& attributes) {
    char value[32] = {};
    const ssize_t size =
        getxattr(QFile::encodeName(path).constData(), "user.DOSATTRIB", value, sizeof value - 1);
    if (size < 0 && errno == ENOTSUP)
        return false;
    attributes = size > 0 ? QByteArray(value, static_cast<int>(size)).toUInt(nullptr, 16) : 0;
    return true;
}

// A path as the program under Wine names it (drive Z: is the Linux root).
QString linuxPath(QString windowsPath) {
    if (windowsPath.startsWith(QStringLiteral("Z:"), Qt::CaseInsensitive))
        windowsPath.remove(0, 2);
    return windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

class WindowsSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        work = env("E2E_WORK");
        executable = env("E2E_WINDOWS_EXE");
        ASSERT_FALSE(work.isEmpty() || executable.isEmpty()) << "run through smoke.sh";
        const QString percent = env("E2E_SCALE");
        bool isNumber = true;
        scale = percent.isEmpty() ? 1 : percent.toInt(&isNumber) / 100.0;
        ASSERT_TRUE(isNumber && scale >= 1 && scale <= 4)
            << "E2E_SCALE must be a per cent from 100 to 400: " << percent.toStdString();
        folder = work + QStringLiteral("/run");
        QDir().mkpath(folder);
        desktop = std::make_unique<Desktop>(e2e::scaled(kScreenSize, scale), qRound(96 * scale));
        // Expectations come from the fake sites' own model of their books, not from the program.
        model.startByHost("127.0.0.1", 8080, 0);
    }
    // While the program still runs, so that the picture shows its window.
    void TearDown() override {
        if (HasFailure())
            desktop->screenshot(work + QStringLiteral("/failure.png"));
    }

    bool waitForBox(const QString& title, int timeoutMs) {
        return waitUntil([&] { return !desktop->windows(pattern(title)).isEmpty(); }, timeoutMs);
    }
    // A native box: Return presses its default button.
    void closeBox(const QString& title) {
        const QStringList boxes = desktop->windows(pattern(title));
        ASSERT_FALSE(boxes.isEmpty()) << title.toStdString();
        desktop->activate(boxes.last());
        desktop->key(QStringLiteral("Return"));
        ASSERT_TRUE(waitUntil(
            [&] { return !desktop->windows(pattern(title)).contains(boxes.last()); }, 10000))
            << "box " << title.toStdString() << " stayed";
    }
    static QString pattern(const QString& title) {
        return QLatin1Char('^') + title + QLatin1Char('$');
    }

    QString work, folder, executable;
    qreal scale = 1;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Program> program;  // after the desktop, so that it ends before it
    fakesite::FakeSite model;
    e2e::SiteProcess sites;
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

TEST_F(WindowsSmoke, StartSearchDownloadClose) {
    ASSERT_NO_FATAL_FAILURE(sites.start());
    program = std::make_unique<Program>(folder, *desktop, scale);
    ASSERT_NO_FATAL_FAILURE(program->start(kWindowMs));
    // The window has the layout's size at the screen's scale: a program that cannot start shows a
    // box of the same title, and a window that does not scale keeps the layout's pixels.
    const QSize size = desktop->clientSize(program->window());
    const QSize expected = e2e::scaled(kWindowSize, scale);
    ASSERT_TRUE(size == expected) << size.width() << "x" << size.height() << " where "
                                  << expected.width() << "x" << expected.height()
                                  << " was expected: not the main window, or not scaled; see "
                                     "failure.png";
    // The first site of the list is the one selected at start; it is plain HTTP, so no certificate
    // has to be trusted by Windows' TLS. The keyword is ASCII: xdotool lends a spare key code to
    // each character outside the keyboard map, and Wine reads the character from a copy of the map
    // that lags behind, so Chinese comes out dropped or repeated. The hits' names, and with them
    // the book's file name and the history's keys, are still Chinese.
    const QString site = tomeloom::novel_source().keys().first();
    const QString keyword = QStringLiteral("Tomeloom");

    desktop->activate(program->window());
    desktop->click(program->at(program->nameInput()));
    desktop->key(QStringLiteral("ctrl+a"));
    desktop->type(keyword);
    desktop->click(program->at(program->searchButton()));
    ASSERT_TRUE(waitUntil([&] { return !program->searchResults().isEmpty(); }, kJobMs))
        << "no search result";
    const Json hits = Json::parse(program->searchResults().first().toStdString(), nullptr, false);
    ASSERT_EQ(hits, hitsAsJson(model.expectedHits(site, keyword)));
    ASSERT_TRUE(waitUntil([&] { return program->windowSizedWindows() == 1; }, 10000))
        << "the loading mask stayed";
    desktop->screenshot(work + QStringLiteral("/search.png"));

    // The newest hit is on top.
    const QString name = QString::fromStdString(hits.back()[0].get<std::string>());
    ASSERT_NE(name, keyword) << "the hit downloaded should have a Chinese name";
    desktop->click(program->atCell(0, e2e::kHitButtonColumn));
    ASSERT_TRUE(waitForBox(QStringLiteral("提示"), kJobMs)) << "no outcome box";
    // An outcome box leaves the keyboard where it was: an activation within a second of its
    // showing is taken for the window system's and handed back, so the user this plays reads the
    // box first.
    QElapsedTimer boxShown;
    boxShown.start();
    const fakesite::Book book = model.addBook(site, name, 5);
    const QString novel = program->file(QStringLiteral("novels/") + name + QStringLiteral(".txt"));
    EXPECT_EQ(readAll(novel), model.expectedNovelFile(book));
    QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, 1500 - boxShown.elapsed())));
    closeBox(QStringLiteral("提示"));

    desktop->activate(program->window());
    desktop->key(QStringLiteral("alt+F4"));
    ASSERT_TRUE(waitForBox(QStringLiteral("关闭提示"), 10000)) << "closing asked nothing";
    closeBox(QStringLiteral("关闭提示"));
    ASSERT_TRUE(program->process().waitForFinished(30000)) << "the window process never ended";
    EXPECT_EQ(program->process().exitCode(), 0);
    // No job runs, so the dispatcher and every job end with the window.
    EXPECT_TRUE(waitUntil([&] { return programProcesses(executable).isEmpty(); }, 30000))
        << programProcesses(executable).join(QLatin1Char('\n')).toStdString();

    const QString historyPath = program->file(QStringLiteral("history.dat"));
    const QByteArray history = readAll(historyPath);
    const Json records = Json::parse(history.toStdString(), nullptr, false);
    ASSERT_TRUE(records.is_object()) << history.constData();
    ASSERT_EQ(records.size(), 1u) << history.constData();
    ASSERT_TRUE(records.contains(name.toStdString())) << history.constData();
    const Json& record = records.at(name.toStdString());
    EXPECT_EQ(record.value("download_flag", Json()), 2);
    EXPECT_EQ(record.value("novel_name", Json()), name.toStdString());
    EXPECT_EQ(record.value("novel_source", Json()), site.toStdString());
    const QString path = QString::fromStdString(record.value("novel_path", std::string()));
    EXPECT_EQ(QFileInfo(linuxPath(path)).canonicalFilePath(), QFileInfo(novel).canonicalFilePath())
        << path.toStdString();
    EXPECT_EQ(history, e2e::historyForm(records));
    // Rewritten at the close, history.dat is still hidden.
    uint attributes = 0;
    if (dosAttributes(historyPath, attributes))
        EXPECT_TRUE(attributes & 0x2) << "history.dat attributes: " << attributes;
    else
        std::printf("the file system keeps no Windows attributes: history.dat's not checked\n");
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--print-hosts") {
        for (const QString& host : e2e::catalogueHosts())
            std::printf("%s\n", qPrintable(host));
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
