// The command line as a user's terminal or script meets it: the program's own executable with a
// sub-command, in a temporary working folder, downloading from the fake site.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "catalogue/sources_file.h"
#include "cli/download_progress.h"
#include "cli/terminal_table.h"
#include "crawler/novel_file.h"
#include "crawler/script_conversion.h"
#include "crawler/stored_book.h"
#include "protocol/job_message.h"
#include "store/history_file.h"
#include "tests/app/cli_fixture.h"
#include "tests/epub/epubcheck.h"
#include "tests/fakesite/fake_site.h"

using namespace tomeloom;
using app_test::CommandLine;
using app_test::kSite;
using app_test::Outcome;
using testing_support::readFile;

TEST_F(CommandLine, WrongArgumentsPrintTheUsageAndExit64) {
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("search")}, "用法：tomeloom search"},
        {{QStringLiteral("search"), kSite}, "用法：tomeloom search"},
        {{QStringLiteral("search"), QStringLiteral("无此网站"), QStringLiteral("书")},
         "未知的网站"},
        {{QStringLiteral("search"), kSite, QStringLiteral("书"), QStringLiteral("--xml")},
         "未知的选项：--xml"},
        {{QStringLiteral("download"), kSite, QStringLiteral("http://a/")}, "需要 --name"},
        {{QStringLiteral("download"), kSite, QStringLiteral("ftp://a/"), QStringLiteral("--name"),
          QStringLiteral("书")},
         "目录页地址应以"},
        {{QStringLiteral("download"), kSite, QStringLiteral("http://a/"), QStringLiteral("--name")},
         "--name 后面需要书名"},
        {{QStringLiteral("update")}, "update 需要一个书名"},
        {{QStringLiteral("list"), QStringLiteral("extra")}, "list 不需要参数"},
        {{QStringLiteral("list"), QStringLiteral("--xml")}, "未知的选项：--xml"},
        {{QStringLiteral("download"), kSite, QStringLiteral("http://a/"), QStringLiteral("--name"),
          QStringLiteral("书"), QStringLiteral("--convert"), QStringLiteral("s2x")},
         "未知的简繁转换：s2x"},
        {{QStringLiteral("download"), kSite, QStringLiteral("http://a/"), QStringLiteral("--name"),
          QStringLiteral("书"), QStringLiteral("--convert")},
         "--convert 后面需要转换的名称"},
        {{QStringLiteral("update"), QStringLiteral("书"), QStringLiteral("--convert=none2")},
         "未知的简繁转换：none2"},
        // The window's shortest title and its words, counted in characters: one character
        // beyond U+FFFF is two UTF-16 units and still too short.
        {{QStringLiteral("search"), kSite, QStringLiteral("大")}, "未输入名称或输入长度小于2字符"},
        {{QStringLiteral("search"), kSite, QStringLiteral("\U00020000")},
         "未输入名称或输入长度小于2字符"},
        {{QStringLiteral("search"), kSite, QStringLiteral("  ")}, "未输入名称或输入长度小于2字符"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("用法："))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    // Help is asked for, not an error: on standard output, status 0, and nothing is made.
    for (const QString& command : {QStringLiteral("search"), QStringLiteral("download"),
                                   QStringLiteral("update"), QStringLiteral("list")}) {
        const Outcome r = run({command, QStringLiteral("--help")});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("用法：tomeloom ") + command))
            << r.out.toStdString();
    }
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"search", "download", "update", "list"})
        EXPECT_TRUE(help.out.contains(QLatin1String(command)));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("history.dat"))));
}

// What a user types first, rightly or wrongly, never opens the window (there is no display
// here, so a window would end the process with Qt's abort) and leaves the folder as it was.
TEST_F(CommandLine, AnUnknownCommandVersionAndHelpNeverOpenTheWindow) {
    const struct {
        QStringList args;
        int status;
        const char* out;  // what standard output starts with; empty: nothing
        const char* err;  // what standard error holds; empty: nothing
    } cases[] = {
        {{QStringLiteral("serach"), QStringLiteral("大道")},
         64,
         "",
         "未知的命令：serach（是否想输入 search？）"},
        {{QStringLiteral("foo")}, 64, "", "未知的命令：foo\n"},
        {{QStringLiteral("大道")}, 64, "", "未知的命令：大道\n"},
        {{QStringLiteral("--version")}, 0, "tomeloom " TOMELOOM_VERSION "\n", ""},
        {{QStringLiteral("--help")}, 0, "用法：tomeloom <命令>", ""},
        {{QStringLiteral("-h")}, 0, "用法：tomeloom <命令>", ""},
        {{QStringLiteral("help")}, 0, "用法：tomeloom <命令>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        if (*c.out == '\0') {
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        } else {
            EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.out))) << r.out.toStdString();
        }
        if (*c.err == '\0') {
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
            // The usage follows the mistake, on standard error.
            EXPECT_TRUE(r.err.contains(QStringLiteral("用法：tomeloom <命令>")))
                << r.err.toStdString();
        }
        EXPECT_EQ(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }
}

// The window asked for where there is none says so in its own words and ends with status 1,
// before it makes its working files; Qt's options ask for the window too. Windows always has
// a desktop to show it on.
TEST_F(CommandLine, WithoutADisplayTheWindowSaysSoAndEndsWithStatusOne) {
#ifdef _WIN32
    GTEST_SKIP() << "a Windows session always has a display";
#else
    for (const QStringList& args :
         {QStringList(), QStringList{QStringLiteral("-style"), QStringLiteral("fusion")},
          QStringList{QStringLiteral("--nograb")}, QStringList{QStringLiteral("书.txt")}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("无法打开窗口：没有可用的显示器")))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }
#endif
}

TEST_F(CommandLine, DownloadWritesTheBookAndItsRecordAsTheWindowWould) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("终端之书"), 12);
    const Outcome r = download(book);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    // Not a terminal: plain progress lines, then the path and the size text.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("/12"))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QLatin1Char('\r')));
    EXPECT_EQ(lines.at(lines.size() - 2), novelPath(book.name));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("大小："))) << r.out.toStdString();

    const auto records = history();
    ASSERT_TRUE(records.is_object());
    ASSERT_TRUE(records.contains(book.name.toStdString()));
    const auto& record = records[book.name.toStdString()];
    EXPECT_EQ(record["download_flag"], 2);
    EXPECT_EQ(record["novel_source"], kSite.toStdString());
    EXPECT_EQ(record["novel_url"], site.indexUrl(book).toStdString());
    // The exact written form of the history.
    EXPECT_EQ(readFile(dir.file(QStringLiteral("history.dat"))).toStdString(),
              historyText(records));

    const Outcome listed = run({QStringLiteral("list")});
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.out.contains(book.name));
    EXPECT_TRUE(listed.out.contains(QStringLiteral("已完成")));
    EXPECT_TRUE(listed.out.contains(QStringLiteral("12/12"))) << listed.out.toStdString();

    // The same as JSON: the record's own members and the store's chapters.
    const Outcome json = run({QStringLiteral("list"), QStringLiteral("--json")});
    EXPECT_EQ(json.status, 0) << json.err.toStdString();
    const QStringList jsonLines = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(jsonLines.size(), 1) << json.out.toStdString();
    const auto listedRecord =
        nlohmann::ordered_json::parse(jsonLines[0].toStdString(), nullptr, false);
    ASSERT_TRUE(listedRecord.is_object()) << jsonLines[0].toStdString();
    for (const auto& [key, value] : record.items())
        EXPECT_EQ(listedRecord[key], value) << key;
    EXPECT_EQ(listedRecord["state"], "已完成");
    EXPECT_EQ(listedRecord["chapters_fetched"], 12);
    EXPECT_EQ(listedRecord["chapters_total"], 12);
    EXPECT_EQ(listedRecord["missing"], 0);
}

TEST_F(CommandLine, SearchListsTheHitsAsATableOrAsJsonLines) {
    // The site's search goes to the fake site through a rules file, as a user would point it.
    const nlohmann::json rules = nlohmann::json::array(
        {{{"site", kSite.toStdString()}, {"re_url", site.searchRule(kSite).re_url.toStdString()}}});
    // The file holds an array with one object: the site's key and the replacement search address.
    // It has to be in the program's working folder before the first search starts.
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")),
                               QByteArray::fromStdString(rules.dump()));
    const QString keyword = QStringLiteral("大道");
    const auto expected = site.expectedHits(kSite, keyword);
    // With fewer than two hits the checks on row order and column alignment would prove little.
    ASSERT_GE(expected.size(), 2u);

    const Outcome table = run({QStringLiteral("search"), kSite, keyword});
    EXPECT_EQ(table.status, 0) << table.err.toStdString();
    const QStringList lines = table.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading line and one line per hit. The loop below indexes lines by hit number plus one,
    // so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), static_cast<int>(expected.size()) + 1) << table.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("书名")));
    // Each row in the site's order, its address in the last column, where every line has it.
    const int urlColumn =
        cli::displayWidth(lines[0].left(lines[0].indexOf(QStringLiteral("目录页地址"))));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QString& line = lines[static_cast<int>(i) + 1];
        EXPECT_TRUE(line.startsWith(expected[i][0])) << line.toStdString();
        // Compares the terminal columns before the address, not the characters: four Chinese
        // characters fill eight columns, so rows that line up on screen can have their address at
        // different string indexes.
        EXPECT_EQ(cli::displayWidth(line.left(line.indexOf(expected[i][1]))), urlColumn)
            << line.toStdString();
    }

    const Outcome json = run({QStringLiteral("search"), kSite, keyword, QStringLiteral("--json")});
    EXPECT_EQ(json.status, 0);
    const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(objects.size(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Each line is parsed by itself, so the output must be one complete object per line and
        // not an array spread over several. The hits come in the same order as in the table, with
        // name, address and author at positions 0, 1 and 2 of an expected hit.
        const auto hit = nlohmann::json::parse(objects[static_cast<int>(i)].toStdString());
        EXPECT_EQ(hit["site"], kSite.toStdString());
        EXPECT_EQ(hit["name"], expected[i][0].toStdString());
        EXPECT_EQ(hit["url"], expected[i][1].toStdString());
        EXPECT_EQ(hit["author"], expected[i][2].toStdString());
    }

    // Finding nothing is told by status 1 and a message on standard error; standard output stays
    // empty, without even the table's heading.
    const Outcome none = run({QStringLiteral("search"), kSite, QStringLiteral("无结果")});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.isEmpty()) << none.out.toStdString();
    EXPECT_TRUE(none.err.contains(QStringLiteral("没有搜索到结果")));
}

TEST_F(CommandLine, DownloadWithEpubWritesBothFiles) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("电子书之书"), 4);
    const Outcome r = run({QStringLiteral("download"), kSite, site.indexUrl(book),
                           QStringLiteral("--name"), book.name, QStringLiteral("--epub")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Uses the book's name as it stands, where novelPath() passes it through safeNovelName(), so
    // the name chosen for this test must be one that needs no change in a file name.
    const QString epub = dir.file(QStringLiteral("novels/") + book.name + QStringLiteral(".epub"));
    EXPECT_TRUE(r.out.contains(QStringLiteral("EPUB：") + epub)) << r.out.toStdString();
    QString skipped;
    EXPECT_VALID_EPUB(epub, skipped);
    // A non-empty `skipped` marks the test as skipped instead of passed. GTEST_SKIP returns from
    // the test, so it comes last, after the checks that need no validator.
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.toStdString();
}

TEST_F(CommandLine, ConvertWritesTheBookInTheOtherScriptAndTheStoreKeepsTheOriginal) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("简繁之书"), 3);
    const QByteArray original = site.expectedNovelFile(book);
    // Every chapter of the fake site opens its text with "这是第N天。".
    ASSERT_TRUE(original.contains("这是第1天。"));
    const Outcome r = run({QStringLiteral("download"), kSite, site.indexUrl(book),
                           QStringLiteral("--name"), book.name, QStringLiteral("--convert"),
                           QStringLiteral("s2t"), QStringLiteral("--epub")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QByteArray converted = readFile(novelPath(book.name));
    EXPECT_TRUE(converted.contains("這是第1天。"));
    EXPECT_FALSE(converted.contains("这是"));
    // Line by line, as the converter that OpenCC's own cases check gives it.
    const ScriptConverter s2t(QStringLiteral("s2t"));
    EXPECT_EQ(converted, QByteArray::fromStdString(s2t.convert(original.toStdString())));
    QString skipped;
    EXPECT_VALID_EPUB(dir.file(QStringLiteral("novels/") + book.name + QStringLiteral(".epub")),
                      skipped);
    // The record is the one a download without conversion makes.
    EXPECT_FALSE(history()[book.name.toStdString()].contains("conversion"));

    // The store holds what the site gave: the file written again without conversion has
    // today's bytes.
    QString error;
    // The path written is the novel file's, in the platform's own separators.
    EXPECT_EQ(exportNovelFile(book.name, kSite, site.indexUrl(book), &error),
              QDir::toNativeSeparators(novelPath(book.name)))
        << error.toStdString();
    EXPECT_EQ(readFile(novelPath(book.name)), original);

    // Without the flag the settings' conversion holds; the flag wins over it.
    testing_support::writeFile(dir.file(QStringLiteral("settings.ini")),
                               QByteArrayLiteral("[books]\nconversion=s2t\n"));
    EXPECT_EQ(run({QStringLiteral("update"), book.name}).status, 0);
    EXPECT_EQ(readFile(novelPath(book.name)), converted);
    EXPECT_EQ(run({QStringLiteral("update"), book.name, QStringLiteral("--convert=none")}).status,
              0);
    EXPECT_EQ(readFile(novelPath(book.name)), original);
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.toStdString();
}

TEST_F(CommandLine, ABookWithGapsEndsWithStatusTwoAndNamesThem) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("缺章终端之书"), 6);
    fakesite::Knobs notFound;
    notFound.status = 404;
    // The knob is set on one chapter's path, so the index and the other five chapters are still
    // served normally and exactly one gap results.
    site.setKnobs(chapterPath(book, 4), notFound);
    const Outcome r = download(book);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("缺少 1 章")));
    EXPECT_TRUE(r.out.contains(site.chapterTitle(book, 4))) << r.out.toStdString();
    EXPECT_EQ(history()[book.name.toStdString()]["missing"], 1);
}

// A throttle page in a chapter's place is a missing chapter like any other, and says why, in the
// download's outcome and in the list.
TEST_F(CommandLine, AThrottledChapterIsMissingWithItsReason) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("限流终端之书"), 5);
    fakesite::Knobs throttled;
    // Only the body is replaced and the status is left at the knobs' default, so the program has
    // to recognise the throttle page by its content.
    throttled.overrideBody = true;
    throttled.body = QStringLiteral(
                         "<html><head><title>提示</title></head><body>"
                         "访问太频繁，请稍后再试</body></html>")
                         .toUtf8();
    site.setKnobs(chapterPath(book, 3), throttled);
    const Outcome r = download(book);
    EXPECT_EQ(r.status, 2) << r.err.toStdString();
    const QString line = site.chapterTitle(book, 3) + QStringLiteral("（网站返回了限流页面）");
    EXPECT_TRUE(r.out.contains(line)) << r.out.toStdString();

    const Outcome listed = run({QStringLiteral("list")});
    EXPECT_EQ(listed.status, 0);
    // Checks the exact layout: a heading with the book's name, then the chapter indented by two
    // spaces with the same text as in the download's outcome. The two-argument arg() fills both
    // places in one pass, so a percent sign in a title could not be taken for a place marker.
    EXPECT_TRUE(
        listed.out.contains(QStringLiteral("《%1》缺少的章节：\n  %2\n").arg(book.name, line)))
        << listed.out.toStdString();
}

TEST_F(CommandLine, AFailedDownloadEndsWithStatusOne) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("失败终端之书"), 3);
    fakesite::Knobs notFound;
    notFound.status = 404;
    // Set for the index page, not a chapter: without the chapter list there is nothing to
    // download, so the outcome is status 1 and flag 3 and not a book with gaps.
    site.setKnobs(fakesite::PageKind::Index, notFound);
    const Outcome r = download(book);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("下载失败"))) << r.err.toStdString();
    EXPECT_EQ(history()[book.name.toStdString()]["download_flag"], 3);
}

TEST_F(CommandLine, UpdateFetchesOnlyTheNewChapters) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("更新终端之书"), 8);
    ASSERT_EQ(download(book).status, 0);
    // Adding the same site and name again stands for a book that has grown from 8 chapters to 11.
    // The counters are reset after the first download, so the count below covers the update alone:
    // 11 - 8 = 3 requests.
    const fakesite::Book grown = site.addBook(kSite, book.name, 11);
    site.resetCounters();
    const Outcome r = run({QStringLiteral("update"), book.name});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("新章节：3"))) << r.out.toStdString();
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 3);
    // The file must equal the whole grown book, so the eight old chapters have to be in it
    // although they were not requested again.
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(grown));

    // The arguments are well formed and only the lookup fails, hence status 1 and not the 64 of a
    // usage error.
    const Outcome unknown = run({QStringLiteral("update"), QStringLiteral("没有这本书")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("下载记录中没有这本书")));
}

TEST(CommandLineText, ColumnsLineUpWhateverTheCharactersWidths) {
    const struct {
        QString text;
        int width;
    } widths[] = {
        {QStringLiteral("abc"), 3},
        {QStringLiteral("斗破苍穹"), 8},
        {QStringLiteral("第1章：开始"), 11},         // full-width colon
        {QStringLiteral("e\u0301"), 1},              // combining accent
        {QString::fromUtf8("\xF0\xA0\x80\x80"), 2},  // U+20000, beyond the basic plane
        {QString(), 0},
    };
    for (const auto& w : widths)
        EXPECT_EQ(cli::displayWidth(w.text), w.width) << w.text.toStdString();

    const QString table =
        cli::alignedTable({QStringLiteral("书名"), QStringLiteral("作者")},
                          {{QStringLiteral("斗破苍穹"), QStringLiteral("天蚕土豆")},
                           {QStringLiteral("ab"), QStringLiteral("c")},
                           {QStringLiteral("e\u0301te\u0301"), QStringLiteral("x")},
                           {QString::fromUtf8("\xF0\x9F\x98\x80："), QStringLiteral("y")}});
    // Padded by the widths above: 3 for the accented word, 2 + 2 for the emoji and the colon.
    EXPECT_EQ(table, QStringLiteral("书名      作者\n"
                                    "斗破苍穹  天蚕土豆\n"
                                    "ab        c\n"
                                    "e\u0301te\u0301       x\n") +
                         QString::fromUtf8("\xF0\x9F\x98\x80：") + QStringLiteral("      y\n"));
}

TEST(CommandLineText, ProgressLineAndTimes) {
    // A negative time means unknown. Fractions are dropped from the text, and hours appear only
    // once there are some: 725 is 12 × 60 + 5, and 3723 is 3600 + 2 × 60 + 3.
    EXPECT_EQ(cli::durationText(-1), QStringLiteral("--"));
    EXPECT_EQ(cli::durationText(41.4), QStringLiteral("0:41"));
    EXPECT_EQ(cli::durationText(725), QStringLiteral("12:05"));
    EXPECT_EQ(cli::durationText(3723), QStringLiteral("1:02:03"));
    cli::ProgressFigures figures;
    figures.done = 50;
    figures.total = 200;
    figures.pagesPerSecond = 12.34;
    figures.secondsLeft = 12.2;
    // 50 of 200 is a quarter, so 2 of the 8 cells are filled; the pace is shown to one decimal.
    EXPECT_EQ(cli::progressLine(figures, 8),
              QStringLiteral("[##------] 50/200  12.3 页/秒  剩余 0:12"));
    // Only the total is set. The pace and the time left keep their defaults, which must read as
    // unknown and not as zero.
    cli::ProgressFigures starting;
    starting.total = 200;
    EXPECT_EQ(cli::progressLine(starting, 8),
              QStringLiteral("[--------] 0/200  -- 页/秒  剩余 --"));
    // 198 of 200 is 7.92 of 8 cells, and the bar is expected full, so cutting that share down to
    // whole cells would fail here.
    figures.failed = 2;
    figures.done = 198;
    EXPECT_EQ(cli::progressLine(figures, 8),
              QStringLiteral("[########] 198/200（失败 2）  12.3 页/秒  剩余 0:12"));
    // A pace means nothing while the site holds the download back; the wait does.
    figures.throttledSeconds = 30;
    // `figures` still carries its pace and time left, so this shows that the waiting text replaces
    // both while the count and the failures stay.
    EXPECT_EQ(cli::progressLine(figures, 8),
              QStringLiteral("[########] 198/200（失败 2）  网站限流，30 秒后继续"));
}

// A history that another tool or a hand has spoiled costs what is spoiled, not the command.
// Two records, one lacking chapters with reasons and one failed: one JSON object a line, in the
// history's order, with what the table shows besides the record's members.
TEST_F(CommandLine, ListAsJsonGivesEachRecordWithItsStateAndMissingChapters) {
    JobMessage gaps = makeDownloadRecord(QStringLiteral("甲书"), QStringLiteral("http://a/1/"),
                                         kSite, QStringLiteral("2024-01-01 00:00:00"));
    gaps["download_flag"] = 2;
    gaps["endTime"] = "2024-01-01 00:05:00";
    gaps["size"] = "12 KB";
    gaps["novel_path"] = "novels/甲书.txt";
    gaps["missing"] = 3;
    gaps["missing_chapters"] = {"第二章", "第五章"};
    gaps["missing_reasons"] = {"HTTP 404", ""};
    JobMessage failed =
        makeDownloadRecord(QStringLiteral("乙书"), QStringLiteral("http://a/2/"),
                           QStringLiteral("笔趣阁"), QStringLiteral("2024-01-02 00:00:00"));
    failed["download_flag"] = 3;
    failed["cancelled"] = true;
    JobMessage history = JobMessage::object();
    history["甲书"] = gaps;
    history["乙书"] = failed;
    testing_support::writeFile(dir.file(QStringLiteral("history.dat")),
                               QByteArray::fromStdString(historyText(history)));

    const Outcome r = run({QStringLiteral("list"), QStringLiteral("--json")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    const auto first = nlohmann::ordered_json::parse(lines[0].toStdString(), nullptr, false);
    const auto second = nlohmann::ordered_json::parse(lines[1].toStdString(), nullptr, false);
    ASSERT_TRUE(first.is_object() && second.is_object()) << r.out.toStdString();
    // The record's members first, in their order, then the table's.
    std::vector<std::string> keys;
    for (const auto& member : first.items())
        keys.push_back(member.key());
    std::vector<std::string> expected;
    for (const auto& member : gaps.items())
        expected.push_back(member.key());
    for (const char* added : {"state", "chapters_fetched", "chapters_total"})
        expected.push_back(added);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(first["novel_name"], "甲书");
    EXPECT_EQ(first["novel_source"], kSite.toStdString());
    EXPECT_EQ(first["state"], "已完成");
    EXPECT_EQ(first["missing"], 3);
    EXPECT_EQ(first["missing_chapters"], gaps["missing_chapters"]);
    EXPECT_EQ(first["missing_reasons"], gaps["missing_reasons"]);
    // No store knows the books.
    EXPECT_TRUE(first["chapters_fetched"].is_null());
    EXPECT_TRUE(first["chapters_total"].is_null());
    EXPECT_EQ(second["novel_name"], "乙书");
    EXPECT_EQ(second["novel_source"], "笔趣阁");
    EXPECT_EQ(second["state"], "已取消");
    EXPECT_EQ(second["missing"], 0);
    EXPECT_EQ(second["cancelled"], true);
}

// A history that another tool or a hand has spoiled costs what is spoiled, not the command.
TEST_F(CommandLine, ASpoiledHistoryCostsOnlyWhatIsSpoiled) {
    // One record whose flag is a text among good ones: the others are listed.
    const std::string good = R"({"type": "2", "row_num": 0, "download_flag": 2,
        "novel_name": "%1", "novel_url": "http://a/", "novel_source": "棉花糖",
        "startTime": "2024-01-01 00:00:00", "endTime": "2024-01-01 00:01:00", "size": "1 KB",
        "novel_path": "novels/%1.txt"})";
    // One arg() call replaces every %1, so the name lands in both novel_name and novel_path.
    auto named = [&](const char* name) {
        return QString::fromStdString(good).arg(QString::fromUtf8(name)).toStdString();
    };
    std::string bad = named("坏书");
    // 18 is the length of the text searched for, so the whole pair is replaced. The search must
    // match the spacing in `good` exactly: if it found nothing, replace() would throw on the npos
    // position.
    bad.replace(bad.find("\"download_flag\": 2"), 18, "\"download_flag\": \"1\"");
    // The spoiled record stands between the two good ones, so the reader has to go on past it to
    // list the last.
    testing_support::writeFile(
        dir.file(QStringLiteral("history.dat")),
        QByteArray::fromStdString("{\"甲书\": " + named("甲书") + ", \"坏书\": " + bad +
                                  ", \"乙书\": " + named("乙书") + "}"));
    const Outcome listed = run({QStringLiteral("list")});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("甲书"))) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("乙书"))) << listed.out.toStdString();
    EXPECT_FALSE(listed.out.contains(QStringLiteral("坏书"))) << listed.out.toStdString();
    // The record left out is not dropped silently: standard error names both the book and the
    // field at fault.
    EXPECT_TRUE(listed.err.contains(QStringLiteral("坏书"))) << listed.err.toStdString();
    EXPECT_TRUE(listed.err.contains(QStringLiteral("download_flag"))) << listed.err.toStdString();

    // A history nested sixty thousand levels deep: the download still ends as it should, the
    // file is kept aside, and no lock is left behind.
    QByteArray deep = "{\"A\": ";
    // The brackets balance, so the text is well-formed JSON and its depth is the only thing wrong
    // with it.
    deep += QByteArray(60000, '[') + QByteArray(60000, ']') + "}";
    testing_support::writeFile(dir.file(QStringLiteral("history.dat")), deep);
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("深处之书"), 3);
    const Outcome r = download(book);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    // The spoiled file must survive byte for byte under the new name, while history.dat is started
    // afresh with the new book's record.
    EXPECT_EQ(readFile(dir.file(QStringLiteral("history.dat.bad"))), deep);
    EXPECT_EQ(history()[book.name.toStdString()]["download_flag"], 2);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("history.dat.lock"))));
}

// The export fails for real (a folder stands where the EPUB goes): the book itself is done and
// recorded, but the command says the export failed and ends with status 1.
TEST_F(CommandLine, AnEpubThatCannotBeWrittenEndsWithStatusOne) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("导不出之书"), 3);
    const QString epub = dir.file(QStringLiteral("novels/") + book.name + QStringLiteral(".epub"));
    ASSERT_TRUE(QDir().mkpath(epub + QStringLiteral("/inside")));
    const Outcome r = run({QStringLiteral("download"), kSite, site.indexUrl(book),
                           QStringLiteral("--name"), book.name, QStringLiteral("--epub")});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("EPUB 导出失败："))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("EPUB："))) << r.out.toStdString();
    EXPECT_TRUE(QFileInfo(epub).isDir());
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    EXPECT_EQ(history()[book.name.toStdString()]["download_flag"], 2);
}

// `list`: each record's state as the window names it, and under the table each book's missing
// chapters with their reasons where known, and "……" where the record names fewer titles than it
// counts.
TEST_F(CommandLine, ListNamesEachBooksMissingChaptersAndWhy) {
    const nlohmann::ordered_json records = nlohmann::ordered_json::parse(R"({
        "全书": {"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "全书",
            "novel_url": "http://a/1/", "novel_source": "棉花糖",
            "startTime": "2024-01-01 00:00:00", "endTime": "2024-01-01 00:01:00",
            "size": "1 KB", "novel_path": "novels/全书.txt"},
        "缺书": {"type": "2", "row_num": 1, "download_flag": 2, "novel_name": "缺书",
            "novel_url": "http://a/2/", "novel_source": "棉花糖",
            "startTime": "2024-01-02 00:00:00", "endTime": "2024-01-02 00:01:00",
            "size": "2 KB", "novel_path": "novels/缺书.txt", "missing": 3,
            "missing_chapters": ["第2章 风起", "第4章 云涌"],
            "missing_reasons": ["网站返回了限流页面", ""]},
        "停书": {"type": "2", "row_num": 2, "download_flag": 3, "novel_name": "停书",
            "novel_url": "http://a/3/", "novel_source": "棉花糖",
            "startTime": "2024-01-03 00:00:00", "endTime": "2024-01-03 00:01:00",
            "size": "--", "novel_path": "--", "cancelled": true},
        "败书": {"type": "2", "row_num": 3, "download_flag": 3, "novel_name": "败书",
            "novel_url": "http://a/4/", "novel_source": "棉花糖",
            "startTime": "2024-01-04 00:00:00", "endTime": "2024-01-04 00:01:00",
            "size": "--", "novel_path": "--"}})");
    testing_support::writeFile(dir.file(QStringLiteral("history.dat")),
                               QByteArray::fromStdString(historyText(records)));
    const Outcome listed = run({QStringLiteral("list")});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    // No store in the folder: what only the store knows (author, status, chapters) is "--".
    const QString kNone = QStringLiteral("--");
    const QString table = cli::alignedTable(
        {QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("网站"),
         QStringLiteral("状态"), QStringLiteral("连载状态"), QStringLiteral("大小"),
         QStringLiteral("结束时间"), QStringLiteral("章节"), QStringLiteral("缺章")},
        {{QStringLiteral("全书"), kNone, kSite, QStringLiteral("已完成"), kNone,
          QStringLiteral("1 KB"), QStringLiteral("2024-01-01 00:01:00"), kNone, kNone},
         {QStringLiteral("缺书"), kNone, kSite, QStringLiteral("已完成"), kNone,
          QStringLiteral("2 KB"), QStringLiteral("2024-01-02 00:01:00"), kNone,
          QStringLiteral("3")},
         {QStringLiteral("停书"), kNone, kSite, QStringLiteral("已取消"), kNone, kNone,
          QStringLiteral("2024-01-03 00:01:00"), kNone, kNone},
         {QStringLiteral("败书"), kNone, kSite, QStringLiteral("下载失败"), kNone, kNone,
          QStringLiteral("2024-01-04 00:01:00"), kNone, kNone}});
    EXPECT_EQ(listed.out, table + QStringLiteral("\n《缺书》缺少的章节：\n"
                                                 "  第2章 风起（网站返回了限流页面）\n"
                                                 "  第4章 云涌\n"
                                                 "  ……\n"));
}

// A history the command cannot read is kept as history.dat.bad (an older copy replaced) before
// the download's record starts a new one; `list` only says it cannot read it.
TEST_F(CommandLine, AnUnreadableHistoryIsKeptAsBadBeforeADownloadReplacesIt) {
    const QByteArray unreadable[] = {
        QByteArray("\xFF\xFEnot json at all"),
        QByteArray("[{\"novel_name\": \"甲\"}]"),
        QByteArray("{\"甲书\": {\"type\": \"2\", "),
    };
    testing_support::writeFile(dir.file(QStringLiteral("history.dat.bad")), "an older copy");
    int n = 0;
    for (const QByteArray& bytes : unreadable) {
        SCOPED_TRACE(bytes.toStdString());
        testing_support::writeFile(dir.file(QStringLiteral("history.dat")), bytes);
        const Outcome listed = run({QStringLiteral("list")});
        EXPECT_EQ(listed.status, 1);
        EXPECT_TRUE(listed.err.contains(QStringLiteral("无法读取下载记录")))
            << listed.err.toStdString();
        EXPECT_EQ(readFile(dir.file(QStringLiteral("history.dat"))), bytes);

        const fakesite::Book book = site.addBook(kSite, QStringLiteral("坏档之书%1").arg(++n), 2);
        const Outcome r = download(book);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(dir.file(QStringLiteral("history.dat.bad"))), bytes);
        const auto records = history();
        ASSERT_TRUE(records.is_object());
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(records[book.name.toStdString()]["download_flag"], 2);
    }
}

// Every site answers (the fake sites, pointed at by a rules file as a user would): the check
// prints a passing row for each and ends with status 0.
TEST_F(CommandLine, CheckSitesEndsWithStatusZeroWhenEverySitePasses) {
    const QString keyword = QStringLiteral("斗破苍穹");
    const QStringList sites = site.searchRules().keys();
    for (const QString& key : sites)
        site.addBook(key, keyword, 3);
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")),
                               exportSources(site.searchRules(), site.chapterRules()));
    const Outcome r = run({QStringLiteral("--check-sites"), keyword});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), sites.size() + 2) << r.out.toStdString();
    for (int i = 0; i < sites.size(); ++i) {
        SCOPED_TRACE(lines[i + 1].toStdString());
        EXPECT_TRUE(lines[i + 1].startsWith(sites[i] + QLatin1Char(' ')));
        EXPECT_TRUE(lines[i + 1].contains(QStringLiteral(" 3 章 ")));
    }
    EXPECT_EQ(lines.last(), QStringLiteral("全部 %1 个网站通过检查").arg(sites.size()));

    // One site whose index fails: the same check now ends with status 1.
    fakesite::Knobs missing;
    missing.status = 404;
    site.setKnobs(sites.front(), fakesite::PageKind::Index, missing);
    const Outcome failed =
        run({QStringLiteral("--check-sites"), keyword, QStringLiteral("--json")});
    EXPECT_EQ(failed.status, 1) << failed.out.toStdString();
    const auto rows = nlohmann::json::parse(failed.out.toStdString(), nullptr, false);
    ASSERT_TRUE(rows.is_array()) << failed.out.toStdString();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(sites.size()));
    for (int i = 0; i < sites.size(); ++i)
        EXPECT_EQ(rows[i]["passed"], i != 0) << rows[i].dump();
}
