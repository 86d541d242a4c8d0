// Two books never share a novel file or a history record, whatever their names: the command line
// runs real downloads against the fake site in a temporary folder, and each book's file must be
// exactly its own. Names from outside cannot write lines of their own into the log.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>

#include "protocol/job_message.h"
#include "tests/app/cli_fixture.h"

using namespace app_test;
using testing_support::readFile;

namespace {

QString text(const nlohmann::ordered_json& value) {
    return value.is_string() ? tomeloom::fromUtf8(value.get<std::string>()) : QString();
}

const QString kOtherSite = QStringLiteral("求书网");

struct Wanted {
    QString site;
    QString name;         // the name the download is asked under
    bool printf = false;  // `name` is a printf format, for bytes an argument list cannot hold
};

class BookNames : public CommandLine {
protected:
    Outcome downloadAs(const fakesite::Book& book, const Wanted& wanted) {
        if (!wanted.printf)
            return run({QStringLiteral("download"), wanted.site, site.indexUrl(book),
                        QStringLiteral("--name"), wanted.name});
        // The shell hands the program the bytes themselves, as a terminal would.
        QProcess shell;
        shell.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        shell.setProcessEnvironment(env);
        shell.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("exec \"$0\" download \"$1\" \"$2\" --name \"$(printf \"$3\")\""),
             QStringLiteral(TOMELOOM_EXE), wanted.site, site.indexUrl(book), wanted.name});
        EXPECT_TRUE(shell.waitForStarted());
        return finish(shell);
    }
    // The history's record of the book at this index address, with the name it is kept under.
    std::pair<QString, nlohmann::ordered_json> recordOf(const fakesite::Book& book) const {
        const auto records = history();
        for (auto record = records.begin(); record != records.end(); ++record)
            if ((*record)["novel_url"] == tomeloom::toUtf8(site.indexUrl(book)))
                return {tomeloom::fromUtf8(record.key()), *record};
        ADD_FAILURE() << "no record of " << book.name.toStdString();
        return {};
    }
};

}  // namespace

TEST_F(BookNames, BooksWhoseNamesMakeOneFileGetAFileAndARecordEach) {
    const QString longStart(90, QChar(0x957F));  // 270 bytes of UTF-8: cut to the same 249
    struct Case {
        const char* what;
        Wanted first;
        Wanted second;
    };
    std::vector<Case> cases = {
        {"characters a file name cannot hold",
         {kSite, QStringLiteral("甲:乙")},
         {kSite, QStringLiteral("甲?乙")}},
        {"the same first 251 bytes",
         {kSite, longStart + QStringLiteral("之一")},
         {kSite, longStart + QStringLiteral("之二")}},
        {"the same title on two sites",
         {kSite, QStringLiteral("同名之书")},
         {kOtherSite, QStringLiteral("同名之书")}},
        {"names that differ only in case",
         {kSite, QStringLiteral("Tome")},
         {kSite, QStringLiteral("TOME")}},
    };
#ifndef _WIN32
    cases.push_back({"two names of invalid UTF-8",
                     {kSite, QStringLiteral("\\377\\376书"), true},
                     {kSite, QStringLiteral("\\376\\377书"), true}});
#endif
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const fakesite::Book one =
            site.addBook(c.first.site, QStringLiteral("冲突%1甲").arg(n), 4 + n);
        const fakesite::Book two =
            site.addBook(c.second.site, QStringLiteral("冲突%1乙").arg(n), 3 + n);
        ASSERT_EQ(downloadAs(one, c.first).status, 0);
        const Outcome second = downloadAs(two, c.second);
        ASSERT_EQ(second.status, 0) << second.err.toStdString();

        const auto [firstName, firstRecord] = recordOf(one);
        const auto [secondName, secondRecord] = recordOf(two);
        EXPECT_NE(firstName, secondName);
        EXPECT_EQ(text(secondRecord["novel_name"]), secondName);
        // The book that came first keeps the name and the file it has always had.
        if (!c.first.printf) {
            EXPECT_EQ(firstName, c.first.name);
            EXPECT_EQ(
                text(firstRecord["novel_path"]),
                QDir::toNativeSeparators(QFileInfo(novelPath(c.first.name)).absoluteFilePath()));
        }
        const QString firstPath = text(firstRecord["novel_path"]);
        const QString secondPath = text(secondRecord["novel_path"]);
        EXPECT_NE(firstPath.toCaseFolded(), secondPath.toCaseFolded());
        EXPECT_TRUE(second.out.contains(QFileInfo(secondPath).fileName()))
            << second.out.toStdString();
        EXPECT_EQ(readFile(firstPath), site.expectedNovelFile(one));
        EXPECT_EQ(readFile(secondPath), site.expectedNovelFile(two));
    }
    EXPECT_EQ(history().size(), 2 * cases.size());
}

// Each book keeps the name it was given: downloading either again, or updating it, writes its
// own file and its own record, and never the other's.
TEST_F(BookNames, ABookDownloadedAgainKeepsItsOwnNameAndFile) {
    const QString title = QStringLiteral("两站同名");
    const fakesite::Book here = site.addBook(kSite, title, 6);
    const fakesite::Book there = site.addBook(kOtherSite, title, 9);
    ASSERT_EQ(downloadAs(here, {kSite, title}).status, 0);
    ASSERT_EQ(downloadAs(there, {kOtherSite, title}).status, 0);
    const auto [thereName, thereRecord] = recordOf(there);
    ASSERT_NE(thereName, title);

    // Again from the other site, asked under the shared title: it goes on under its own name.
    QFile::remove(text(thereRecord["novel_path"]));
    site.resetCounters();
    ASSERT_EQ(downloadAs(there, {kOtherSite, title}).status, 0);
    EXPECT_EQ(site.requestCount(fakesite::PageKind::Chapter), 0);
    EXPECT_EQ(recordOf(there).first, thereName);
    EXPECT_EQ(readFile(text(thereRecord["novel_path"])), site.expectedNovelFile(there));
    EXPECT_EQ(readFile(novelPath(title)), site.expectedNovelFile(here));

    const fakesite::Book grown = site.addBook(kOtherSite, title, 11);
    EXPECT_EQ(run({QStringLiteral("update"), thereName}).status, 0);
    EXPECT_EQ(readFile(text(thereRecord["novel_path"])), site.expectedNovelFile(grown));
    EXPECT_EQ(run({QStringLiteral("update"), title}).status, 0);
    EXPECT_EQ(readFile(novelPath(title)), site.expectedNovelFile(here));
    EXPECT_EQ(history().size(), 2u);
}

TEST_F(BookNames, NamesFromOutsideWriteNoLineOfTheirOwnIntoTheLog) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("控制字符之书"), 3);
    const QString forged = QStringLiteral("2024-01-01 00:00:00 小说下载完成：伪造");
    ASSERT_EQ(
        downloadAs(book, {kSite, QStringLiteral("甲\r\n") + forged + QStringLiteral("\u2028")})
            .status,
        0);
    const QString clean = QStringLiteral("甲") + forged;
    EXPECT_EQ(recordOf(book).first, clean);
    EXPECT_EQ(readFile(novelPath(clean)), site.expectedNovelFile(book));

    // A history edited by hand: the record's name comes in without its line break.
    auto records = history();
    auto record = records[tomeloom::toUtf8(clean)];
    records.clear();
    const std::string edited = tomeloom::toUtf8(QStringLiteral("乙\n") + forged);
    record["novel_name"] = edited;
    records[edited] = record;
    testing_support::writeFile(dir.file(QStringLiteral("history.dat")),
                               QByteArray::fromStdString(records.dump()));
    EXPECT_EQ(run({QStringLiteral("update"), QStringLiteral("乙") + forged}).status, 0);
    records = history();
    const auto updated = records.find(tomeloom::toUtf8(QStringLiteral("乙") + forged));
    ASSERT_NE(updated, records.end());
    EXPECT_EQ((*updated)["download_flag"], 2);

    for (const QString& line :
         QString::fromUtf8(testing_support::readDailyLogs()).split(QLatin1Char('\n')))
        EXPECT_FALSE(line.contains(QStringLiteral("伪造")) &&
                     !line.contains(QStringLiteral("甲")) && !line.contains(QStringLiteral("乙")))
            << line.toStdString();
}
