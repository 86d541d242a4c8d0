// The settings' flags on the command line, and the settings file they override, against the fake
// site: where the books go, the proxy every request goes through, and the EPUB beside the TXT.
#include <httplib.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>

#include "crawler/novel_file.h"
#include "tests/app/cli_fixture.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/forward_proxy.h"
#include "tests/testing/socks5_proxy.h"

using app_test::CommandLine;
using app_test::kSite;
using app_test::Outcome;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Adds to CommandLine a run whose environment and standard input the test chooses. A test gets its
// own site and folder, but the cases looped over inside one test share both, so they number their
// books and clear away the settings file of the case before.
class SettingsFlags : public CommandLine {
protected:
    // The program with `args`, with `variables` added to its environment (without the
    // machine's proxy variables) and `input` on its standard input.
    Outcome runWith(const QStringList& args, const QMap<QString, QString>& variables,
                    const QByteArray& input = QByteArray()) {
        QProcess program;
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The machine's own proxy settings must not decide these tests.
        for (const char* variable :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "http_proxy", "HTTP_PROXY",
              "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
              "TOMELOOM_PROXY_PASSWORD"})
            env.remove(QString::fromLatin1(variable));
        // These go in after the removals above, so a test can set one of the very variables just
        // removed, such as http_proxy or TOMELOOM_PROXY_PASSWORD, and still have it reach the
        // program.
        for (auto it = variables.begin(); it != variables.end(); ++it)
            env.insert(it.key(), it.value());
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TOMELOOM_EXE), args);
        // EXPECT rather than ASSERT here: an ASSERT leaves by a plain return, which a function
        // returning an Outcome cannot do.
        EXPECT_TRUE(program.waitForStarted());
        program.write(input);
        // Ends the program's standard input once what was written has gone out. A program reading
        // to the end of its input would otherwise wait until finish() gives up after 60 seconds.
        // With the default empty input it meets the end at once.
        program.closeWriteChannel();
        return finish(program);
    }
    // The same arguments as download() passes, but handed back as a list so that a test can append
    // its flags before calling runWith.
    QStringList downloadArgs(const fakesite::Book& book) const {
        return {QStringLiteral("download"), kSite, site.indexUrl(book), QStringLiteral("--name"),
                book.name};
    }
    // Every file the run left in its folder, joined.
    QByteArray everyFile() const {
        // The contents are joined without separators or file names, which is enough for the tests
        // that look for a password's bytes. Subdirectories and hidden files are included, so the
        // store under novels is searched as well as history.dat.
        QByteArray all;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            all += readFile(it.next());
        return all;
    }
};

TEST_F(SettingsFlags, BooksGoToTheFolderOfTheFlagElseOfTheFileElseNovels) {
    struct Case {
        const char* file;  // settings.ini's [books] folder, or none
        const char* flag;  // --books-folder, or none
        const char* folder;
    };
    // The four combinations of a folder in the file and a folder in the flag, each set or not. In
    // the last one both are set and the flag's folder is expected, not the file's.
    const Case cases[] = {
        {nullptr, nullptr, "novels"},
        {nullptr, "out/书", "out/书"},
        {"设置的书", nullptr, "设置的书"},
        {"设置的书", "out/书", "out/书"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // The test's folder outlives a case, so the file written for the third would still be
        // there for a later one. Removing a file that does not exist merely returns false, which
        // is what happens in the first case.
        QFile::remove(dir.file(QStringLiteral("settings.ini")));
        if (c.file)
            writeFile(dir.file(QStringLiteral("settings.ini")),
                      QByteArray("[books]\nfolder=") + c.file + "\n");
        // A new name each time, 去处之书1 to 去处之书4, because the store in novels is kept between cases.
        // It also lets the check below show that this book is not in novels, whatever the first
        // case left there.
        const fakesite::Book book = site.addBook(kSite, QStringLiteral("去处之书%1").arg(++n), 3);
        QStringList args = downloadArgs(book);
        if (c.flag)
            args << QStringLiteral("--books-folder") << QString::fromUtf8(c.flag);
        const Outcome r = runWith(args, {});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString path = dir.file(QString::fromUtf8(c.folder) + QLatin1Char('/') +
                                      tomeloom::safeNovelName(book.name) + QStringLiteral(".txt"));
        EXPECT_EQ(readFile(path), site.expectedNovelFile(book));
        const auto record = history()[book.name.toStdString()];
        // The history must name the file where the book really went, not the default place. Both
        // paths are made absolute before they are compared, so a relative one in the record is
        // accepted too.
        EXPECT_EQ(QFileInfo(QString::fromStdString(record["novel_path"].get<std::string>()))
                      .absoluteFilePath(),
                  QFileInfo(path).absoluteFilePath());
        // When the expected folder is novels itself, novelPath is the very file just read, so its
        // absence can be asked only of the other cases.
        if (QString::fromUtf8(c.folder) != QLatin1String("novels")) {
            EXPECT_FALSE(QFileInfo::exists(novelPath(book.name)));
        }
        // The store is the program's, not a book: it stays in novels whatever the books' folder.
        EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("novels/library.db"))));
    }
}

TEST_F(SettingsFlags, ADownloadWithALoginGoesThroughTheProxyAndThePasswordIsWrittenNowhere) {
    // The process id and the non-ASCII part make a password that is unlikely to turn up in the
    // files by chance, so finding it below means the run wrote it. It also has to survive the trip
    // through UTF-8 and Base64.
    const QString password = QStringLiteral("pa55-口令-%1").arg(QCoreApplication::applicationPid());
    struct Case {
        const char* how;
        bool fromInput;
    };
    for (const Case c : {Case{"--proxy-password-stdin", true}, Case{"environment", false}}) {
        SCOPED_TRACE(c.how);
        // A proxy of its own for each case, so that the counts and the recorded logins checked
        // below belong to this run alone.
        testing_support::ForwardProxy proxy;
        proxy.requireLogin("读者", password.toStdString());
        const fakesite::Book book =
            site.addBook(kSite, QStringLiteral("代理之书%1").arg(c.fromInput), 4);
        QStringList args = downloadArgs(book);
        args << QStringLiteral("--proxy") << QString::fromStdString(proxy.address())
             << QStringLiteral("--proxy-user") << QStringLiteral("读者");
        QMap<QString, QString> variables;
        QByteArray input;
        if (c.fromInput) {
            args << QStringLiteral("--proxy-password-stdin");
            // The newline ends the line as a typed password would. The header expected below is
            // built without it, so a program that kept it as part of the password would fail here.
            input = password.toUtf8() + "\n";
        } else {
            variables[QStringLiteral("TOMELOOM_PROXY_PASSWORD")] = password;
        }
        const Outcome r = runWith(args, variables, input);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
        // The index and each chapter, each with the right login.
        EXPECT_GE(proxy.forwarded(), 1 + 4);
        EXPECT_EQ(proxy.refused(), 0);
        // The last argument, true, asks httplib for the proxy's header instead of the server's.
        // The pair holds the header's name and its value, and the value is what the proxy
        // recorded.
        const std::string wanted =
            httplib::make_basic_authentication_header("读者", password.toStdString(), true).second;
        for (const std::string& shown : proxy.authorizations())
            EXPECT_EQ(shown, wanted);
        // The log is expected to name the proxy's address, so the search for the password covers a
        // log that does write about the proxy.
        const QByteArray crawlLog = testing_support::readDailyLogs(QStringLiteral("crawl"));
        EXPECT_TRUE(crawlLog.contains(("PROXY=" + proxy.address()).c_str()))
            << crawlLog.toStdString();
        // Not in the logs, the history, the store or anything else the run left behind.
        const QByteArray everything = everyFile() + r.out.toUtf8() + r.err.toUtf8();
        EXPECT_FALSE(everything.contains(password.toUtf8()));
        // The first six characters are "Basic " and the rest is the Base64 of user and password.
        // That form does not contain the plain password, so a logged header would slip past the
        // check above and needs this one.
        EXPECT_FALSE(everything.contains(QByteArray::fromStdString(wanted.substr(6))));
    }
}

// SOCKS5 with a login, and the names resolved by the proxy: the index's host reaches it as a
// name, never as an address this machine looked up.
TEST_F(SettingsFlags, ADownloadThroughSocks5LetsTheProxyResolveTheName) {
    testing_support::Socks5Proxy proxy("读者", "口令-5");
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("袜子之书"), 3);
    QString index = site.indexUrl(book);
    // The fake site's address is already numeric, which would leave nothing to resolve. With
    // localhost in its place, a program that looked the name up itself would send the proxy an
    // address and fail the test.
    index.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    const Outcome r =
        runWith({QStringLiteral("download"), kSite, index, QStringLiteral("--name"), book.name,
                 QStringLiteral("--proxy"), QString::fromStdString(proxy.address()),
                 QStringLiteral("--proxy-user"), QStringLiteral("读者"),
                 QStringLiteral("--proxy-password-stdin")},
                {}, QByteArray("口令-5\n"));
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    const auto asked = proxy.asked();
    ASSERT_FALSE(asked.empty());
    bool byName = false;
    for (const auto& one : asked) {
        EXPECT_EQ(one.user, "读者");
        EXPECT_EQ(one.password, "口令-5");
        // Address type 3 is a domain name in SOCKS5, while an IPv4 address is type 1. One request
        // by name is enough here, but the login is checked on each of them.
        byName = byName || (one.addressType == 3 && one.host == "localhost");
    }
    EXPECT_TRUE(byName);
    EXPECT_FALSE(everyFile().contains(QByteArrayLiteral("口令-5")));
}

TEST_F(SettingsFlags, AWrongPasswordIsRefusedByTheProxyAndTheDownloadFails) {
    testing_support::ForwardProxy proxy;
    proxy.requireLogin("读者", "right");
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("拒之门外之书"), 2);
    QStringList args = downloadArgs(book);
    args << QStringLiteral("--proxy") << QString::fromStdString(proxy.address())
         << QStringLiteral("--proxy-user") << QStringLiteral("读者")
         << QStringLiteral("--proxy-password-stdin");
    // Only the password is wrong; user and address are the proxy's own. The expected status is 1,
    // a download that failed, as opposed to the 64 that bad arguments give.
    const Outcome r = runWith(args, {}, "wrong\n");
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_GE(proxy.refused(), 1);
    EXPECT_EQ(proxy.forwarded(), 0);
    // The site must see nothing at all: a program that fell back to a direct connection after the
    // refusal would fetch the book and show up here.
    EXPECT_EQ(site.totalRequests(), 0);
}

// "none" means none: the proxy variables of the environment do not count, as they do for
// "system" (the default, what the program always did).
TEST_F(SettingsFlags, ProxyNoneIgnoresTheEnvironmentAndSystemFollowsIt) {
    struct Case {
        const char* proxy;  // --proxy, or none for the default
        bool throughProxy;
    };
    int n = 0;
    for (const Case c : {Case{"none", false}, Case{"system", true}, Case{nullptr, true}}) {
        SCOPED_TRACE(c.proxy ? c.proxy : "default");
        testing_support::ForwardProxy proxy;
        const fakesite::Book book = site.addBook(kSite, QStringLiteral("环境之书%1").arg(++n), 2);
        QStringList args = downloadArgs(book);
        if (c.proxy)
            args << QStringLiteral("--proxy") << QString::fromLatin1(c.proxy);
        const QString address = QString::fromStdString(proxy.address());
        // Both spellings are set, so the test does not depend on which one the program reads.
        // runWith has removed no_proxy, which could otherwise exempt the fake site's local address
        // and make "system" look like "none".
        const Outcome r = runWith(args, {{QStringLiteral("http_proxy"), address},
                                         {QStringLiteral("HTTP_PROXY"), address}});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
        // Three is the index and two chapters; more is allowed, since the program may ask for
        // other pages. With "none" the book still arrives whole while the proxy forwards nothing,
        // so it came directly.
        if (c.throughProxy)
            EXPECT_GE(proxy.forwarded(), 3);
        else
            EXPECT_EQ(proxy.forwarded(), 0);
    }
}

// The pace the settings or a flag set is what the site sees: never more requests at once.
TEST_F(SettingsFlags, TheStartingPaceOfTheSettingsAndTheFlagIsWhatTheSiteSees) {
    struct Case {
        const char* file;  // [network] concurrency, or none
        QStringList flags;
        int atOnce;  // the most the site saw at once; 0: more than 2 (the engine's own)
    };
    // In the first case the flag's 1 must win over the file's 4. The second has the file alone,
    // and the third has neither.
    const Case cases[] = {
        {"4", {QStringLiteral("--concurrency"), QStringLiteral("1")}, 1},
        {"2", {}, 2},
        {nullptr, {}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        QFile::remove(dir.file(QStringLiteral("settings.ini")));
        if (c.file)
            writeFile(dir.file(QStringLiteral("settings.ini")),
                      QByteArray("[network]\nconcurrency=") + c.file + "\n");
        const fakesite::Book book = site.addBook(kSite, QStringLiteral("步调之书%1").arg(++n), 8);
        // Slow chapters, so that the requests a pace allows overlap.
        fakesite::Knobs slow;
        slow.latencyMs = 150;
        site.setKnobs(kSite, fakesite::PageKind::Chapter, slow);
        // The counters run on from case to case, so the peak must be cleared before the run or it
        // could be that of an earlier book.
        site.resetCounters();
        const Outcome r = runWith(downloadArgs(book) + c.flags, {});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // An exact match, so the test also fails when the pace is not reached: with a setting of
        // 2, eight slow chapters fetched one by one would give 1.
        if (c.atOnce > 0)
            EXPECT_EQ(site.maxInFlight(), c.atOnce);
        else
            EXPECT_GT(site.maxInFlight(), 2);
    }
}

TEST_F(SettingsFlags, AlsoEpubFromTheFileWritesTheEpubAndNoEpubOverridesIt) {
    // Written once and left in place for both runs, so the flag is the only difference between
    // them. The second book has another name, and the first one's EPUB cannot be mistaken for its
    // own.
    writeFile(dir.file(QStringLiteral("settings.ini")), "[books]\nalso_epub=true\n");
    int n = 0;
    for (const bool flag : {false, true}) {
        const fakesite::Book book = site.addBook(kSite, QStringLiteral("双份之书%1").arg(++n), 3);
        QStringList args = downloadArgs(book);
        if (flag)
            args << QStringLiteral("--no-epub");
        const Outcome r = runWith(args, {});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString epub =
            dir.file(QStringLiteral("novels/") + book.name + QStringLiteral(".epub"));
        EXPECT_EQ(QFileInfo::exists(epub), !flag) << r.out.toStdString();
        EXPECT_EQ(r.out.contains(QStringLiteral("EPUB：")), !flag);
        EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));
    }
}

// `tomeloom settings` shows what is in force: the file's values, each replaced by its flag.
TEST_F(SettingsFlags, EachFlagOverridesItsSettingOfTheFile) {
    // Nearly every value here differs from the one a flag sets below, so an ignored flag shows up
    // as the file's value in the output.
    writeFile(dir.file(QStringLiteral("settings.ini")),
              "[books]\nfolder=文件里的书\ntxt_header=true\nalso_epub=false\n"
              "[network]\nproxy=http\nproxy_host=10.0.0.1\nproxy_port=8080\nproxy_user=甲\n"
              "concurrency=3\ndelay_ms=100\n[search]\nboth_scripts=true\n");
    struct Case {
        QStringList flags;
        QStringList lines;
    };
    const QString books = dir.file(QStringLiteral("out/书"));
    // Each case lists only the lines it cares about. A proxy address given by flag replaces kind,
    // host and port together but leaves the file's user 甲 in force, and a relative books folder is
    // printed as a full path under the run's folder.
    const Case cases[] = {
        {{},
         {QStringLiteral("books_folder=") + dir.file(QStringLiteral("文件里的书")),
          QStringLiteral("proxy=http"), QStringLiteral("proxy_host=10.0.0.1"),
          QStringLiteral("proxy_user=甲"), QStringLiteral("concurrency=3"),
          QStringLiteral("delay_ms=100"), QStringLiteral("txt_header=true"),
          QStringLiteral("also_epub=false"), QStringLiteral("search_both_scripts=true")}},
        {{QStringLiteral("--books-folder"), QStringLiteral("out/书")},
         {QStringLiteral("books_folder=") + books}},
        {{QStringLiteral("--books-folder=out/书")}, {QStringLiteral("books_folder=") + books}},
        {{QStringLiteral("--proxy"), QStringLiteral("none")}, {QStringLiteral("proxy=none")}},
        {{QStringLiteral("--proxy"), QStringLiteral("socks5://127.0.0.1:1080")},
         {QStringLiteral("proxy=socks5"), QStringLiteral("proxy_host=127.0.0.1"),
          QStringLiteral("proxy_port=1080"), QStringLiteral("proxy_user=甲")}},
        {{QStringLiteral("--proxy-user"), QStringLiteral("乙")}, {QStringLiteral("proxy_user=乙")}},
        {{QStringLiteral("--concurrency"), QStringLiteral("0")}, {QStringLiteral("concurrency=0")}},
        {{QStringLiteral("--delay-ms=2500")}, {QStringLiteral("delay_ms=2500")}},
        {{QStringLiteral("--no-txt-header")}, {QStringLiteral("txt_header=false")}},
        {{QStringLiteral("--epub")}, {QStringLiteral("also_epub=true")}},
        {{QStringLiteral("--both-scripts")}, {QStringLiteral("search_both_scripts=true")}},
        {{QStringLiteral("--one-script")}, {QStringLiteral("search_both_scripts=false")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.join(QLatin1Char(' ')).toStdString());
        const Outcome r = runWith(QStringList{QStringLiteral("settings")} + c.flags, {});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // Split so that contains() compares whole lines: searching the raw text for concurrency=1
        // would also accept concurrency=10. finish() has already turned CR LF into LF, so no line
        // keeps a stray CR.
        const QStringList printed = r.out.split(QLatin1Char('\n'));
        for (const QString& line : c.lines)
            EXPECT_TRUE(printed.contains(line)) << line.toStdString() << "\n"
                                                << r.out.toStdString();
    }
}

TEST_F(SettingsFlags, AFlagWithABadValueGivesTheUsageAndStatus64) {
    // Wrong in different ways: an unsupported scheme, an address without a port, a login inside
    // the address, numbers out of range or not numbers, and flags with their value missing.
    const QStringList bad[] = {
        {QStringLiteral("--proxy"), QStringLiteral("ftp://127.0.0.1:21")},
        {QStringLiteral("--proxy"), QStringLiteral("http://127.0.0.1")},
        {QStringLiteral("--proxy"), QStringLiteral("http://user:pw@127.0.0.1:8080")},
        {QStringLiteral("--proxy")},
        {QStringLiteral("--concurrency"), QStringLiteral("65")},
        {QStringLiteral("--concurrency"), QStringLiteral("many")},
        {QStringLiteral("--delay-ms"), QStringLiteral("-1")},
        {QStringLiteral("--books-folder")},
        {QStringLiteral("--proxy-user")},
    };
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("用错之书"), 2);
    for (const QStringList& flags : bad) {
        SCOPED_TRACE(flags.join(QLatin1Char(' ')).toStdString());
        // The flags go last, so one without a value has nothing after it that could be taken for
        // the value.
        const Outcome r = runWith(downloadArgs(book) + flags, {});
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(r.err.contains(QStringLiteral("用法："))) << r.err.toStdString();
    }
    // Checked after the loop, over all the cases together: the arguments must be refused before a
    // page is requested or a history is written.
    EXPECT_EQ(site.totalRequests(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("history.dat"))));
}

}  // namespace
