/*
 * Covers the way from a book's name and collected chapters to the file on disk. The first half
 * tests the pure functions: how a name becomes a file name, and how chapters become bytes with CR
 * LF line ends. The second half drives the collector as a crawl does, with an optional prepare(),
 * then processItem() for each chapter, then close(), which sorts and writes. The rule behind those
 * tests is that an older book is replaced only by a complete new one that has text in it; any
 * failure leaves the old file and no temporary one.
 */
#include "crawler/novel_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <csignal>
#include <functional>
#include <stdexcept>

#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_pipeline.h"
#include "tests/testing/small_disk.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// An absent title is different from an empty text: it stands for a chapter whose page gave no
// title.
TomeloomcrawlItem item(int num, std::optional<QString> title, const QString& text) {
    return TomeloomcrawlItem{num, std::move(title), text};
}

// Builds the same three-field argument a real crawl gets. The table is static, so it outlives any
// spider returned from here. Names passed in must not contain a bar, since that separates the
// fields.
NovelSpider spiderFor(const QString& name, const QString& url = QStringLiteral("http://a.test/")) {
    static const ChapterRuleTable rules({{QStringLiteral("站"), ChapterRule{}}});
    return NovelSpider(QStringLiteral("站|") + name + QStringLiteral("|") + url, rules);
}

// Used only by tests that are left out on Windows, hence the attribute; the same goes for
// errorOf().
[[maybe_unused]] std::vector<TomeloomcrawlItem> someChapters(int count, int size) {
    std::vector<TomeloomcrawlItem> items;
    for (int i = 1; i <= count; ++i)
        items.push_back(item(i, QStringLiteral("章"), QString(size, QLatin1Char('x'))));
    return items;
}

// Returns the message of the exception, or an empty string when nothing was thrown. Callers look
// for a text in the result, so a step that wrongly succeeds fails the test as well.
[[maybe_unused]] QString errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Runs the collector over the items the way the engine does.
void collect(TomeloomcrawlPipeline& pipeline, NovelSpider& spider,
             const std::vector<TomeloomcrawlItem>& items) {
    for (const auto& i : items)
        pipeline.processItem(i, spider);
    // Writing happens here, so a full disk or a book without text shows up as an exception from
    // close(), not from processItem().
    pipeline.close(spider);
}

}  // namespace

// Characters a file name cannot hold turn into one underscore each, and dots and spaces at the end
// are dropped. A device name gets an underscore in front whatever its case, judged by the part
// before the first dot: "LPT1.x.y" counts as LPT1, while "console" is only a longer word.
TEST(NovelFile, MakesTheNameOneSafeFileNameComponent) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("斗破苍穹"), QStringLiteral("斗破苍穹")},
        {QStringLiteral("问:答?"), QStringLiteral("问_答_")},
        {QStringLiteral("a\\b/c*d\"e<f>g|h"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {QStringLiteral("tab\there\u001F"), QStringLiteral("tab_here_")},
        {QStringLiteral("末尾. . "), QStringLiteral("末尾")},
        {QStringLiteral("con"), QStringLiteral("_con")},
        {QStringLiteral("Nul.txt"), QStringLiteral("_Nul.txt")},
        {QStringLiteral("com7"), QStringLiteral("_com7")},
        {QStringLiteral("LPT1.x.y"), QStringLiteral("_LPT1.x.y")},
        {QStringLiteral("console"), QStringLiteral("console")},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeNovelName(name), safe) << name.toStdString();

    testing_support::TempCurrentDir dir;
    // Left alone, the slash would point into a subfolder of novels.
    EXPECT_EQ(novel_file_path(QStringLiteral("上/下")),
              QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/novels/上_下.txt")));
}

// Digits 0 to 9 and the superscripts one to three make a device name after COM or LPT; superscript
// four and two-digit numbers do not. Spaces between the name and the first dot are ignored, so
// "CON .x" is reserved while "CON x" is not. "NUL . " first loses its end and is then recognised
// as NUL.
TEST(NovelFile, EveryWindowsDeviceNameIsReserved) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("COM0"), QStringLiteral("_COM0")},
        {QStringLiteral("lpt0"), QStringLiteral("_lpt0")},
        {QStringLiteral("COM\u00B9"), QStringLiteral("_COM\u00B9")},
        {QStringLiteral("com\u00B2.txt"), QStringLiteral("_com\u00B2.txt")},
        {QStringLiteral("LPT\u00B3"), QStringLiteral("_LPT\u00B3")},
        {QStringLiteral("CONIN$"), QStringLiteral("_CONIN$")},
        {QStringLiteral("conout$.log"), QStringLiteral("_conout$.log")},
        {QStringLiteral("CON .x"), QStringLiteral("_CON .x")},
        {QStringLiteral("aux  .txt"), QStringLiteral("_aux  .txt")},
        {QStringLiteral("NUL . "), QStringLiteral("_NUL")},
        // Near misses stay as they are.
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("COM\u2074"), QStringLiteral("COM\u2074")},
        {QStringLiteral("CONIN"), QStringLiteral("CONIN")},
        {QStringLiteral("CON x"), QStringLiteral("CON x")},
        {QStringLiteral(" CON"), QStringLiteral(" CON")},
        {QStringLiteral("CONOUT$x"), QStringLiteral("CONOUT$x")},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeNovelName(name), safe) << name.toStdString();
}

// These names consist only of dots and spaces, so trimming leaves nothing. The replacement is
// built from the site and the address: it is stable for one book, different for another book or
// site, and unchanged when it goes through safeNovelName() again.
TEST(NovelFile, NamesThatLeaveNothingAreNamedAfterTheSiteAndTheAddress) {
    const QString site = QStringLiteral("棉花糖");
    const QString first = QStringLiteral("http://a.test/book/1/");
    const QString second = QStringLiteral("http://a.test/book/2/");
    QSet<QString> seen;
    for (const QString& name :
         {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(" "),
          QStringLiteral("   "), QStringLiteral(" . .")}) {
        const QString one = safeNovelName(name, site, first);
        // A lone question mark already becomes "_", so using that here would let two unrelated
        // books share a file.
        EXPECT_NE(one, QStringLiteral("_")) << name.toStdString();
        EXPECT_TRUE(one.contains(site)) << one.toStdString();
        EXPECT_EQ(safeNovelName(name, site, first), one) << "the same book, the same file";
        EXPECT_EQ(safeNovelName(one), one) << "a name of its own needs no change";
        EXPECT_NE(safeNovelName(name, site, second), one) << "another book, another file";
        EXPECT_NE(safeNovelName(name, QStringLiteral("求书网"), first), one);
        seen.insert(one);
    }
    // Within one book every such name means the same file.
    EXPECT_EQ(seen.size(), 1);
    // A site key with characters a file name cannot hold is made safe too.
    EXPECT_FALSE(safeNovelName(QString(), QStringLiteral("a/b"), first).contains(QLatin1Char('/')));
    // Names that had something left keep the plain rule.
    EXPECT_EQ(safeNovelName(QStringLiteral("?"), site, first), QStringLiteral("_"));
    EXPECT_EQ(safeNovelName(QStringLiteral("问:答?"), site, first), QStringLiteral("问_答_"));
}

// The limit is 251 bytes of UTF-8, which with ".txt" makes 255. The cut falls between whole
// characters as a reader sees them, so neither a surrogate pair nor a letter with its combining
// mark is split.
TEST(NovelFile, LongNamesAreCutToTheStartThatFitsBothFileSystems) {
    const QString cjk83(83, QChar(0x4E66));              // 249 bytes
    const QString emoji = QStringLiteral("\U0001F4D6");  // 4 bytes, two UTF-16 units
    const QString accented = QStringLiteral("e\u0301");  // one character of 3 bytes
    // Traced in bytes: 83 ideographs take 249, and one more would make 252. 62 x's and 47 emoji
    // take 250, and a 48th would make 254. After 249 x's the accented letter would need 252, so it
    // goes whole, though its bare "e" would have fitted; after 248 x's it ends exactly at 251. The
    // last two cases show the device check working on the cut name, with the added underscore
    // counted: "_con." and 246 y's are 251.
    struct Case {
        QString name;
        QString safe;
    } cases[] = {
        {QString(251, QLatin1Char('a')), QString(251, QLatin1Char('a'))},
        {QString(252, QLatin1Char('a')), QString(251, QLatin1Char('a'))},
        {QString(400, QLatin1Char('a')), QString(251, QLatin1Char('a'))},
        {cjk83, cjk83},
        {cjk83 + QChar(0x4E66), cjk83},
        {QString(200, QChar(0x4E66)), cjk83},
        {QStringLiteral("ab") + cjk83 + QChar(0x4E66), QStringLiteral("ab") + cjk83},
        {QString(62, QLatin1Char('x')) + emoji.repeated(47),
         QString(62, QLatin1Char('x')) + emoji.repeated(47)},
        {QString(62, QLatin1Char('x')) + emoji.repeated(48),
         QString(62, QLatin1Char('x')) + emoji.repeated(47)},
        {QString(249, QLatin1Char('x')) + accented, QString(249, QLatin1Char('x'))},
        {QString(248, QLatin1Char('x')) + accented, QString(248, QLatin1Char('x')) + accented},
        // Where the cut leaves spaces and dots at the end, they go as well.
        {QStringLiteral("起") + QString(300, QLatin1Char(' ')) + QStringLiteral("终"),
         QStringLiteral("起")},
        {QStringLiteral("CON") + QString(300, QLatin1Char(' ')) + QStringLiteral("x"),
         QStringLiteral("_CON")},
        {QStringLiteral("con.") + QString(300, QLatin1Char('y')),
         QStringLiteral("_con.") + QString(246, QLatin1Char('y'))},
    };
    for (const auto& c : cases) {
        const QString safe = safeNovelName(c.name);
        EXPECT_EQ(safe, c.safe) << c.name.left(8).toStdString() << " (" << c.name.size() << ")";
        // UTF-8 never needs fewer bytes than UTF-16 needs units, so the byte limit is the one that
        // decides the cut.
        EXPECT_LE(safe.toUtf8().size(), 251);
        EXPECT_LE(safe.size(), 251);
    }
}

// Chapters are sorted by number, not by arrival. Each one is an empty line, the title line and the
// text, ended by CR LF. Without a title its line stays empty, so chapter 2 opens with two line
// ends; without text, chapter 3 closes with two.
TEST(NovelFile, WritesChaptersInOrderWithCrLf) {
    const QByteArray bytes = novelFileBytes({
        item(3, QStringLiteral("T3"), QString()),
        item(1, QStringLiteral("T1"), QStringLiteral("C1")),
        item(2, std::nullopt, QStringLiteral("第一行\n\u3000\u3000第二行")),
    });
    EXPECT_EQ(bytes, QStringLiteral("\r\nT1\r\nC1\r\n"
                                    "\r\n\r\n第一行\r\n\u3000\u3000第二行\r\n"
                                    "\r\nT3\r\n\r\n")
                         .toUtf8());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
}

// CR LF counts as one break, a lone CR or LF as one each. So "\r\r\n" is two breaks, CR and then
// CR LF, and "\n\r" is two as well, because that order is not a pair.
TEST(NovelFile, EveryLineBreakOfAPageIsOneLineEnd) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a\nb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("a\rb"), QStringLiteral("a\r\nb")},
        {QStringLiteral("a\r\n\r\nb\r"), QStringLiteral("a\r\n\r\nb\r\n")},
        {QStringLiteral("a\r\r\nb"), QStringLiteral("a\r\n\r\nb")},
        {QStringLiteral("a\n\rb"), QStringLiteral("a\r\n\r\nb")},
    };
    for (const auto& [text, written] : cases)
        EXPECT_EQ(chapterBytes(item(1, QStringLiteral("T"), text)),
                  (QStringLiteral("\r\nT\r\n") + written + QStringLiteral("\r\n")).toUtf8())
            << text.toStdString();
}

// A chapter the store keeps as UTF-8 goes to the file without being decoded: the bytes must be
// those of the text it decodes to, whatever line ends, marks and characters it holds.
TEST(NovelFile, StoredBytesGiveWhatTheirDecodedTextGives) {
    // Decoding drops one byte order mark at the start of a text and keeps those further in. The
    // direct path has to do the same for title and body separately: a body that starts with two
    // marks keeps one. The explicit length 16 carries the string past its zero byte, which would
    // otherwise end it after "nul".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"T", "a\nb\r\nc\rd\r\r\ne\n\rf"},
        {std::nullopt, "\r"},
        {"\r\n", ""},
        {"", "\n\n"},
        {"\xEF\xBB\xBF标题", "\xEF\xBB\xBF\xEF\xBB\xBF正文"},
        {"a\xEF\xBB\xBF", "x\xEF\xBB\xBF\r"},
        {"\xF0\xA0\x80\x80", std::string("nul\0inside\r\n\xF0\x9F\x98\x80", 16)},
        {"\u3000\u3000第一章\r", "\u3000\u3000第一行\r\n\u3000\u3000第二行\r"},
    };
    // Passing the size keeps zero bytes in the text; a bare pointer would stop at the first one.
    const auto text = [](const std::string& bytes) {
        return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    };
    for (const auto& [title, body] : cases) {
        const QByteArray decoded = chapterBytes(TomeloomcrawlItem{
            1, title ? std::optional<QString>(text(*title)) : std::nullopt, text(body)});
        // The buffer starts with content to show that the function appends and leaves earlier
        // chapters alone.
        QByteArray direct("kept");
        appendChapterBytes(direct, title ? std::optional<std::string_view>(*title) : std::nullopt,
                           body);
        QByteArray expected("kept");
        expected += decoded;
        EXPECT_EQ(direct, expected) << title.value_or("(none)") << " / " << body;
    }
}

TEST(ChapterCollector, ReplacesAnOlderFileOnlyWhenItCollectedSomething) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("novels"));
    const QString path = dir.file(QStringLiteral("novels/书_1.txt"));
    writeFile(path, "old book");
    NovelSpider spider = spiderFor(QStringLiteral("书?1"));

    // With no items at all close() returns quietly and leaves the old book, unlike a crawl whose
    // chapters are all blank, which throws.
    TomeloomcrawlPipeline empty;
    collect(empty, spider, {});
    EXPECT_FALSE(empty.wroteFile());
    EXPECT_EQ(readFile(path), QByteArray("old book"));

    TomeloomcrawlPipeline full;
    collect(full, spider,
            {item(2, QStringLiteral("T2"), QStringLiteral("C2")),
             item(1, QStringLiteral("T1"), QStringLiteral("C1"))});
    EXPECT_TRUE(full.wroteFile());
    // Compared as QFileInfo, because the same file may be spelled with different separators.
    EXPECT_EQ(QFileInfo(full.filePath()), QFileInfo(path));
    EXPECT_EQ(readFile(path), QByteArray("\r\nT1\r\nC1\r\n\r\nT2\r\nC2\r\n"));
    // The new file took the place of the old one, and nothing else was left beside it.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files).size(), 1);
}

// Windows has no file size limit to stand in for a full disk.
#ifndef _WIN32
TEST(ChapterCollector, FailedWriteKeepsTheOldBookAndLeavesNoTemporaryFile) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("novels"));
    const QString path = dir.file(QStringLiteral("novels/书.txt"));
    writeFile(path, "old book");
    NovelSpider spider = spiderFor(QStringLiteral("书"));
    TomeloomcrawlPipeline pipeline;
    // 50 chapters of 400 characters are over 20,000 bytes, well past the limit of 4096 set below.
    for (int i = 1; i <= 50; ++i)
        pipeline.processItem(item(i, QStringLiteral("章"), QString(400, QLatin1Char('x'))), spider);

    // A file size limit stands in for a full disk: writes past it fail with EFBIG, even as root.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // By default this signal ends the process. Ignored, it lets the write return an error that the
    // collector can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // afterwards.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(pipeline.close(spider), std::runtime_error);
    // Limit and handler are restored before anything else is checked. EXPECT_THROW rather than
    // ASSERT_THROW makes sure these lines are reached when the write does not throw.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(pipeline.wroteFile());
    EXPECT_EQ(readFile(path), QByteArray("old book"));
    // Hidden entries are listed too, so a temporary file whose name starts with a dot would be
    // noticed.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("书.txt")});
}
#endif

// Chapters that arrived but hold no text mean the crawl went wrong, so close() throws. Blank is
// meant broadly: spaces, line breaks and the ideographic space do not count as text. The third
// case has no older file, and none may appear.
TEST(ChapterCollector, ChaptersThatAllCameOutEmptyNeverReplaceABook) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("novels"));
    const QString kept = dir.file(QStringLiteral("novels/旧书.txt"));
    writeFile(kept, "old book");
    struct Case {
        QString name;
        std::vector<TomeloomcrawlItem> items;
    } cases[] = {
        {QStringLiteral("旧书"),
         {item(1, QStringLiteral("T1"), QString()), item(2, QStringLiteral("T2"), QString())}},
        {QStringLiteral("旧书"), {item(1, std::nullopt, QStringLiteral(" \n\u3000 "))}},
        {QStringLiteral("新书"), {item(1, QStringLiteral("T1"), QString())}},
    };
    for (auto& c : cases) {
        NovelSpider spider = spiderFor(c.name);
        TomeloomcrawlPipeline pipeline;
        EXPECT_THROW(collect(pipeline, spider, c.items), std::runtime_error);
        EXPECT_FALSE(pipeline.wroteFile());
    }
    EXPECT_EQ(readFile(kept), QByteArray("old book"));
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("旧书.txt")});

    // One chapter with text is a book; its empty chapters are written as they are.
    NovelSpider spider = spiderFor(QStringLiteral("旧书"));
    TomeloomcrawlPipeline pipeline;
    collect(pipeline, spider,
            {item(1, QStringLiteral("T1"), QString()),
             item(2, QStringLiteral("T2"), QStringLiteral("C2"))});
    EXPECT_EQ(readFile(kept), QByteArray("\r\nT1\r\n\r\n\r\nT2\r\nC2\r\n"));
}

// The first two names are cut (300 letters to 251, 120 ideographs to 83); the other three leave
// nothing after trimming and take their names from site and address.
TEST(ChapterCollector, WritesBooksWhoseNamesAreTooLongOrLeaveNothing) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("novels"));
    const QString names[] = {QString(300, QLatin1Char('a')), QString(120, QChar(0x4E66)),
                             QStringLiteral("."), QStringLiteral(".."), QStringLiteral("  ")};
    int book = 0;
    for (const QString& name : names) {
        // A new address for each book keeps the last three apart. With one shared address they
        // would all mean the same file, and the count at the end would be 3 instead of 5.
        NovelSpider spider = spiderFor(name, QStringLiteral("http://a.test/book/%1/").arg(++book));
        TomeloomcrawlPipeline pipeline;
        pipeline.prepare(spider);
        // The name is part of the text, so a book written over another one would show in the
        // comparison.
        collect(pipeline, spider, {item(1, QStringLiteral("T"), QStringLiteral("C") + name)});
        ASSERT_TRUE(pipeline.wroteFile()) << name.left(4).toStdString();
        const QFileInfo written(pipeline.filePath());
        EXPECT_EQ(written.absolutePath(), dir.file(QStringLiteral("novels")));
        EXPECT_LE(written.fileName().toUtf8().size(), 255);
        EXPECT_EQ(readFile(pipeline.filePath()),
                  (QStringLiteral("\r\nT\r\nC") + name + QStringLiteral("\r\n")).toUtf8());
    }
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files | QDir::Hidden).size(),
              5);
}

// A tiny file system mounted full or read-only: Linux only.
#ifndef _WIN32
TEST(ChapterCollector, AFolderThatCannotTakeTheBookIsToldBeforeTheCrawlWithItsReason) {
    testing_support::TempCurrentDir dir;
    using testing_support::SmallDisk;
    // Each state comes with a piece of the reason that the message must carry.
    const struct {
        SmallDisk::State state;
        const char* reason;
    } cases[] = {
        {SmallDisk::State::Full, "磁盘已满"},
        {SmallDisk::State::ReadOnly, "Read-only file system"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so the first disk is gone before the next one takes the
        // same folder.
        SmallDisk disk(dir.file(QStringLiteral("novels")), c.state);
        if (!disk.available())
            GTEST_SKIP() << disk.reason().toStdString();
        NovelSpider spider = spiderFor(QStringLiteral("书"));
        TomeloomcrawlPipeline pipeline;
        // Only prepare() is called, with no chapters: the trouble has to surface before any page
        // is fetched, and the message must also name the target file.
        const QString error = errorOf([&] { pipeline.prepare(spider); });
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_TRUE(error.contains(novel_file_path(QStringLiteral("书")))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(novel_file_path(QStringLiteral("书"))));
    }
}

TEST(ChapterCollector, ADiskThatFillsWhileWritingSaysSoAndKeepsTheOldBook) {
    testing_support::TempCurrentDir dir;
    // Declared after dir and therefore destroyed before it, so the disk is released before the
    // temporary folder is cleaned up.
    testing_support::SmallDisk disk(dir.file(QStringLiteral("novels")),
                                    testing_support::SmallDisk::State::Empty, 64);
    if (!disk.available())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString path = dir.file(QStringLiteral("novels/书.txt"));
    writeFile(path, "old book");
    NovelSpider spider = spiderFor(QStringLiteral("书"));
    TomeloomcrawlPipeline pipeline;
    // Must succeed, since the disk still has room; an exception here would fail the test. It shows
    // that a passed check beforehand does not replace the error handling in close().
    pipeline.prepare(spider);
    // 50 chapters of 4000 characters come to 200,000 bytes, more than this disk takes, so the
    // space runs out in the middle of the write.
    const QString error = errorOf([&] { collect(pipeline, spider, someChapters(50, 4000)); });
    EXPECT_TRUE(error.contains(QStringLiteral("磁盘已满"))) << error.toStdString();
    EXPECT_FALSE(pipeline.wroteFile());
    EXPECT_EQ(readFile(path), QByteArray("old book"));
    // The partly written file must be gone and the old book must be the only entry left.
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("书.txt")});
}
#endif
