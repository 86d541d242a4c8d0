// Books of a real store (a SQLite file in a temporary folder) written as EPUB files, read back
// with libzip and checked by the W3C's epubcheck: every file the tests make must come out with
// neither errors nor warnings, whatever the sites put in titles and text.
#include "epub/epub_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QXmlStreamReader>
#include <map>
#include <optional>

#include "common/clock.h"
#include "crawler/script_conversion.h"
#include "tests/epub/epubcheck.h"
#include "tests/testing/small_disk.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// The site makeBook files its books under. A history record finds its book only with the same site
// name, which the "other site" case below shows.
const QString kSite = QStringLiteral("站");

// One chapter as makeBook puts it into the store. It has three states: with a text it was fetched,
// with only a failure it was tried in vain, and with neither it is merely listed in the index. A
// text that is present but empty still counts as fetched.
struct Chapter {
    QString url;
    std::optional<QString> title;
    std::optional<QString> text;  // none: not fetched
    QString failure;              // with no text: it failed for this reason
};

// The entries of a zip file in their order, with what they hold.
struct ZipEntry {
    QString name;
    // True where the entry lies in the archive uncompressed, which the EPUB container format asks
    // of the mimetype entry.
    bool stored = false;
    QByteArray bytes;
};

// Reads every entry into memory, so the archive is closed before the caller looks at anything.
// ZIP_CHECKCONS makes libzip compare the archive's own headers with each other on opening. A file
// that cannot be opened is recorded as a failure without stopping the test, and the result is then
// empty, so callers check for that before they take entries[0].
std::vector<ZipEntry> unzip(const QString& path) {
    std::vector<ZipEntry> entries;
    int code = 0;
    zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip) {
        ADD_FAILURE() << "not a zip file: " << path.toStdString() << " (" << code << ")";
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        ZipEntry entry{QString::fromUtf8(stat.name), stat.comp_method == ZIP_CM_STORE, {}};
        // zip_fread writes straight into this buffer, so it must have the entry's full unpacked
        // size first.
        entry.bytes.resize(static_cast<int>(stat.size));
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        // zip_fread may return fewer bytes than asked for. Only an exact match shows that the
        // whole entry could be unpacked.
        EXPECT_EQ(zip_fread(file, entry.bytes.data(), stat.size),
                  static_cast<zip_int64_t>(stat.size));
        zip_fclose(file);
        entries.push_back(std::move(entry));
    }
    // Closes the archive without writing anything back, which is enough for one opened only to
    // read.
    zip_discard(zip);
    return entries;
}

// Takes the first entry of that exact name, folder included. A missing one is recorded as a
// failure and read as empty, so the test goes on and can report its other checks too.
QByteArray entry(const std::vector<ZipEntry>& entries, const QString& name) {
    for (const ZipEntry& e : entries)
        if (e.name == name)
            return e.bytes;
    ADD_FAILURE() << "no entry " << name.toStdString();
    return {};
}

// The text of every element named `name` (in any namespace), in document order; the XML must be
// well formed.
QStringList elementTexts(const QByteArray& xml, const QString& name) {
    QStringList texts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        // The reader's name() is the part after the prefix, so "title" finds dc:title. Reading the
        // text moves the reader on to the matching end tag: markup inside an element adds its text
        // to the outer one, and an element nested in another of the same name gets no item of its
        // own.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            texts << reader.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    // The loop ends at a syntax error just as it does at the end of the document, so this check is
    // what tells a broken page from one that was read through.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return texts;
}

// The values of attribute `attribute` of every element named `name`.
QStringList attributes(const QByteArray& xml, const QString& name, const QString& attribute) {
    // An element without the attribute still adds an empty string. Two calls for the same element
    // name therefore give lists that match position by position, and the spine check below pairs
    // ids with hrefs that way.
    QStringList values;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            values << reader.attributes().value(attribute).toString();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return values;
}

// Where the navigation page's landmarks of type `type` lead.
QStringList landmark(const QByteArray& nav, const QString& type) {
    // The type attribute belongs to the EPUB namespace, so it is looked up by namespace and local
    // name, whatever prefix the page uses. The whole value must equal the type asked for.
    QStringList hrefs;
    QXmlStreamReader reader(nav);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("a") &&
            reader.attributes().value(QStringLiteral("http://www.idpf.org/2007/ops"),
                                      QStringLiteral("type")) == type)
            hrefs << reader.attributes().value(QStringLiteral("href")).toString();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return hrefs;
}

// The book's identifier as the package document and the EPUB 2 table give it; they must agree.
QString identifier(const std::vector<ZipEntry>& entries) {
    // The table is read by hand because its identifier sits in a meta element that must first be
    // picked by its name attribute; elementTexts and attributes cannot make that choice.
    const QStringList inPackage = elementTexts(entry(entries, QStringLiteral("OEBPS/content.opf")),
                                               QStringLiteral("identifier"));
    QString inTable;
    QXmlStreamReader reader(entry(entries, QStringLiteral("OEBPS/toc.ncx")));
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == QLatin1String("meta") &&
            reader.attributes().value(QStringLiteral("name")) == QLatin1String("dtb:uid"))
            inTable = reader.attributes().value(QStringLiteral("content")).toString();
    // Comparing with a list of one also fails when the package holds no identifier or more than
    // one.
    EXPECT_EQ(inPackage, QStringList{inTable});
    return inTable;
}

// Gives each test its own folder, store and fixed clock. The tests fill the store with makeBook,
// then export with written or with writeEpub and exportEpub directly, and read the resulting file
// back with the helpers above.
class EpubWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // The date in the package comes from this clock, so the tests can expect 2031-02-03 on
        // whatever day they run.
        setClockForTests([] { return QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6), Qt::UTC); });
    }
    void TearDown() override {
        // Comes before the skip, because GTEST_SKIP returns from the function at once. The skip
        // itself waits until here so that the test's other checks have run by then; a failure
        // among them still counts as a failure.
        setClockForTests({});
        if (!epubcheckSkipped.isEmpty())
            GTEST_SKIP() << epubcheckSkipped.toStdString();
    }

    // A book made in the store as a download leaves it.
    qint64 makeBook(const QString& name, const QString& url, const std::vector<Chapter>& chapters,
                    const std::optional<QString>& author = std::nullopt) {
        // The store knows the book by the id returned here. Site and address are what a history
        // record is later matched by, while the author may be absent.
        const qint64 book = store.openBook(kSite, url, name, author);
        std::vector<store::ChapterLink> links;
        // Numbers start at 1 and follow the order of the list. They come back in the file names:
        // the chapter at index 3 is number 4 and gets the page chapter-4.xhtml.
        for (size_t i = 0; i < chapters.size(); ++i)
            links.push_back(
                store::ChapterLink{static_cast<int>(i + 1), chapters[i].url, chapters[i].title});
        store.setIndex(book, links, store::BookStore::Index::Replace);
        // The index is in place before chapters are filled in by number. The test is for a text
        // being present, not for its length, so an empty one goes to chapterFetched. A chapter
        // with neither text nor failure is left as the index made it.
        for (size_t i = 0; i < chapters.size(); ++i) {
            const int num = static_cast<int>(i + 1);
            if (chapters[i].text)
                store.chapterFetched(book, num, chapters[i].title, *chapters[i].text);
            else if (!chapters[i].failure.isEmpty())
                store.chapterFailed(book, num, chapters[i].failure);
        }
        // exportEpub is given only the path of the database file and not this object, so
        // everything must have left the object before a test exports.
        store.flush();
        return book;
    }
    // Writes the book and has epubcheck look at it; the entries of the file.
    std::vector<ZipEntry> written(qint64 book, const QString& path) {
        // The folder of the path must exist already, since writeEpub makes none. The checks here
        // do not stop the test: if writing fails, unzip still reads whatever lies at the path, or
        // reports that nothing usable does.
        QString error;
        EXPECT_TRUE(writeEpub(store, book, path, &error)) << error.toStdString();
        // The macro is handed the string that TearDown looks at. Once a reason stands in it, the
        // test ends as skipped instead of passing without the validity check.
        EXPECT_VALID_EPUB(path, epubcheckSkipped);
        return unzip(path);
    }

    // Must be declared before the store, which opens its file in this folder. Members are
    // destroyed in reverse order, so the store is closed before the folder goes.
    testing_support::TempCurrentDir dir;
    store::BookStore store{dir.file(QStringLiteral("library.db"))};
    QString epubcheckSkipped;
};

TEST_F(EpubWriter, BooksComeOutValidWithTheirChaptersInOrderWhateverTheTextHolds) {
    // The first fields are what goes into the store, the later ones what must be read back from
    // the file after XML decoding.
    struct Case {
        const char* label;
        QString name;
        std::optional<QString> author;
        std::vector<Chapter> chapters;
        // What a reader sees: the titles in the tables of contents, and per chapter page its
        // heading and paragraphs.
        QString title;
        // Holds one name, or none when the author is unknown; the package must then have no
        // creator element at all.
        QStringList creator;
        // Starts with the cover and ends with the page of missing chapters where there is one.
        // Chapters that were not fetched have no line here.
        QStringList contents;
        // Keyed by the file name inside OEBPS. The first text is the heading, the others are the
        // paragraphs.
        std::map<QString, QStringList> pages;
        // One line per chapter without a text: its title, or its address if it has no title,
        // followed by the failure in full-width brackets if there was one. Empty means that the
        // book must have no such page.
        QStringList missing;
    };
    // Markup and the entity must show up literally, while the control characters and the
    // noncharacters U+FFFF and U+FDD0 must vanish. XML 1.0 forbids U+0001, U+001F and U+FFFF even
    // in escaped form. What goes leaves two spaces side by side, and the expected title has one.
    // The last two characters need surrogate pairs and must survive.
    const QString hostileTitle = QStringLiteral("第1章 <b>&amp;</b> ]]> \u0001\u001f\u007f\u0085") +
                                 QChar(0xFFFF) + QChar(0xFDD0) + QStringLiteral(" 𠀀😀");
    // Carriage return, line feed and the pair of them each end a line. The first line loses its
    // ideographic indent, the third holds only blanks and control characters and so gives no
    // paragraph, and the last loses its NUL and ESC but keeps the printable rest, "xy[0m" and what
    // follows. Four paragraphs remain.
    const QString hostileText =
        QStringLiteral("\u3000\u3000他说：\"a < b && c > d\"\r\n]]>\r\n") +
        QStringLiteral("\u0001\u000b\u3000 \u0002\n<![CDATA[ x ]]>\rx\u0000y\u001b[0m𝄞 𠜎\n\n");
    // In "hostile", the second chapter has no title and the third one that is empty once cleaned,
    // so both are named after their number, 第2章 and 第3章. In "gaps", chapters 2 and 3 have no text
    // and get no page, yet chapter 4 is still chapter-4.xhtml: pages keep the number from the
    // store and are not counted anew.
    const Case cases[] = {
        {"plain",
         QStringLiteral("平凡之书"),
         QStringLiteral("某人"),
         {{QStringLiteral("http://x/1.html"),
           QStringLiteral("第一章 开始"),
           QStringLiteral("\u3000\u3000第一段。\r\n\r\n\u3000\u3000第二段。"),
           {}},
          {QStringLiteral("http://x/2.html"),
           QStringLiteral("第二章 结束"),
           QStringLiteral("只有一段"),
           {}}},
         QStringLiteral("平凡之书"),
         {QStringLiteral("某人")},
         {QStringLiteral("封面"), QStringLiteral("第一章 开始"), QStringLiteral("第二章 结束")},
         {{QStringLiteral("chapter-1.xhtml"),
           {QStringLiteral("第一章 开始"), QStringLiteral("第一段。"), QStringLiteral("第二段。")}},
          {QStringLiteral("chapter-2.xhtml"),
           {QStringLiteral("第二章 结束"), QStringLiteral("只有一段")}}},
         {}},
        {"hostile",
         QStringLiteral("书<名>&]]>\u0007"),
         QStringLiteral("张三 & 李四 <合著> ]]>\u0008"),
         {{QStringLiteral("http://x/1.html?a=1&b=<2>"), hostileTitle, hostileText, {}},
          // A chapter without a title, and one whose text is empty.
          {QStringLiteral("http://x/2.html"), std::nullopt, QStringLiteral("正文"), {}},
          {QStringLiteral("http://x/3.html"), QStringLiteral("\u0001\n"), QString(), {}}},
         QStringLiteral("书<名>&]]>"),
         {QStringLiteral("张三 & 李四 <合著> ]]>")},
         {QStringLiteral("封面"), QStringLiteral("第1章 <b>&amp;</b> ]]> 𠀀😀"),
          QStringLiteral("第2章"), QStringLiteral("第3章")},
         {{QStringLiteral("chapter-1.xhtml"),
           {QStringLiteral("第1章 <b>&amp;</b> ]]> 𠀀😀"),
            QStringLiteral("他说：\"a < b && c > d\""), QStringLiteral("]]>"),
            QStringLiteral("<![CDATA[ x ]]>"), QStringLiteral("xy[0m𝄞 𠜎")}},
          {QStringLiteral("chapter-2.xhtml"), {QStringLiteral("第2章"), QStringLiteral("正文")}},
          {QStringLiteral("chapter-3.xhtml"), {QStringLiteral("第3章")}}},
         {}},
        {"gaps",
         QStringLiteral("残本"),
         std::nullopt,
         {{QStringLiteral("http://x/1.html"), QStringLiteral("第1章 有"), QStringLiteral("甲"), {}},
          {QStringLiteral("http://x/2.html"), QStringLiteral("第2章 <坏>"), std::nullopt,
           QStringLiteral("HTTP 404 & gone")},
          {QStringLiteral("http://x/3.html"), std::nullopt, std::nullopt, {}},
          {QStringLiteral("http://x/4.html"),
           QStringLiteral("第4章 也有"),
           QStringLiteral("乙"),
           {}}},
         QStringLiteral("残本"),
         {},
         {QStringLiteral("封面"), QStringLiteral("第1章 有"), QStringLiteral("第4章 也有"),
          QStringLiteral("缺失章节")},
         {{QStringLiteral("chapter-1.xhtml"), {QStringLiteral("第1章 有"), QStringLiteral("甲")}},
          {QStringLiteral("chapter-4.xhtml"),
           {QStringLiteral("第4章 也有"), QStringLiteral("乙")}}},
         {QStringLiteral("第2章 <坏>（HTTP 404 & gone）"), QStringLiteral("http://x/3.html")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The label makes the address of each case different, so that each gets a book of its own
        // in the shared store. The ampersand needs escaping in the package, where the address is
        // read back as the source.
        const QString url = QStringLiteral("http://x/") + QString::fromUtf8(c.label) +
                            QStringLiteral("/index.html?a=1&b=2");
        const qint64 book = makeBook(c.name, url, c.chapters, c.author);
        const QString path = epubFilePath(c.name, kSite, url);
        // epubFilePath only works out a name, and writeEpub fails if the folder is absent.
        QDir().mkpath(QFileInfo(path).absolutePath());
        const std::vector<ZipEntry> entries = written(book, path);
        // Has to stop the test, because the next lines take the first entry.
        ASSERT_FALSE(entries.empty());

        // The EPUB container format wants this entry first and uncompressed, so that a program can
        // recognise the file from its opening bytes without unpacking anything.
        EXPECT_EQ(entries[0].name, QStringLiteral("mimetype"));
        EXPECT_TRUE(entries[0].stored);
        EXPECT_EQ(entries[0].bytes, QByteArray("application/epub+zip"));

        const QByteArray opf = entry(entries, QStringLiteral("OEBPS/content.opf"));
        EXPECT_EQ(elementTexts(opf, QStringLiteral("title")), QStringList{c.title});
        EXPECT_EQ(elementTexts(opf, QStringLiteral("creator")), c.creator);
        EXPECT_EQ(elementTexts(opf, QStringLiteral("language")), QStringList{QStringLiteral("zh")});
        EXPECT_EQ(elementTexts(opf, QStringLiteral("source")), QStringList{url});
        EXPECT_EQ(elementTexts(opf, QStringLiteral("date")),
                  QStringList{QStringLiteral("2031-02-03")});

        // The navigation page and the EPUB 2 table agree on the reading order, and the spine
        // follows it (with the navigation page after the cover).
        const QByteArray nav = entry(entries, QStringLiteral("OEBPS/nav.xhtml"));
        const QStringList landmarks{QStringLiteral("封面"), QStringLiteral("目录"),
                                    QStringLiteral("正文")};
        // The page has two lists, the table of contents and the landmarks. All their items come
        // out in document order, hence the one expected list after the other.
        EXPECT_EQ(elementTexts(nav, QStringLiteral("li")), c.contents + landmarks);
        const QByteArray ncx = entry(entries, QStringLiteral("OEBPS/toc.ncx"));
        // The table uses the same text element for the book's title, its author and each entry's
        // label, in that order. Without an author the list goes straight from title to contents.
        EXPECT_EQ(elementTexts(ncx, QStringLiteral("text")),
                  QStringList{c.title} + c.creator + c.contents);
        // The pages in the order of the EPUB 2 table. The checks below measure the spine, the play
        // order and the start of the body against this list.
        QStringList files = attributes(ncx, QStringLiteral("content"), QStringLiteral("src"));
        QStringList spine;
        // The spine names its pages by manifest id, so each id is turned into a file by its
        // position in these two parallel lists. An id that the manifest lacks gives index -1, for
        // which value() returns an empty string, and the comparison fails instead of the test
        // crashing.
        const QStringList ids = attributes(opf, QStringLiteral("item"), QStringLiteral("id"));
        const QStringList hrefs = attributes(opf, QStringLiteral("item"), QStringLiteral("href"));
        for (const QString& id :
             attributes(opf, QStringLiteral("itemref"), QStringLiteral("idref")))
            spine << hrefs.value(ids.indexOf(id));
        // The EPUB 2 reading order counts its pages from 1, without a gap.
        QStringList orders;
        // For "gaps" the pages are the cover, chapters 1 and 4 and the missing page, so the
        // expected orders are 1, 2, 3 and 4 although the chapter numbers jump.
        for (int i = 1; i <= files.size(); ++i)
            orders << QString::number(i);
        EXPECT_EQ(attributes(ncx, QStringLiteral("navPoint"), QStringLiteral("playOrder")), orders);
        // A reader that opens the book at its body starts at the first chapter, past the cover.
        ASSERT_GE(files.size(), 2);
        // Joining the targets lets one comparison cover every case: no landmark gives an empty
        // string and two give a longer one, and neither equals the file name.
        EXPECT_EQ(landmark(nav, QStringLiteral("bodymatter")).join(QLatin1Char(' ')).toStdString(),
                  files.at(1).toStdString());
        EXPECT_TRUE(files.at(1).startsWith(QStringLiteral("chapter-")))
            << files.at(1).toStdString();
        // The EPUB 2 table does not list the navigation page but the spine does. It is put in only
        // now, as the checks above need the first chapter at position 1 and the count without this
        // page.
        files.insert(1, QStringLiteral("nav.xhtml"));
        EXPECT_EQ(spine, files);

        const QByteArray cover = entry(entries, QStringLiteral("OEBPS/cover.xhtml"));
        EXPECT_EQ(elementTexts(cover, QStringLiteral("h1")), QStringList{c.title});
        for (const auto& [file, texts] : c.pages) {
            const QByteArray page = entry(entries, QStringLiteral("OEBPS/") + file);
            // Headings are collected before paragraphs, which matches the order in the expected
            // list. A chapter with an empty text, such as the third of "hostile", must give its
            // heading and no paragraph.
            EXPECT_EQ(
                elementTexts(page, QStringLiteral("h2")) + elementTexts(page, QStringLiteral("p")),
                texts)
                << file.toStdString();
            // Looks at the raw bytes, not the decoded text. XML does not allow this sequence as it
            // stands in character data, so its last character has to be escaped even where the
            // page reads back correctly.
            EXPECT_FALSE(page.contains("]]>"));
        }
        if (c.missing.isEmpty()) {
            EXPECT_FALSE(files.contains(QStringLiteral("missing.xhtml")));
        } else {
            // The missing chapters come after everything that can be read. Adding the navigation
            // page at position 1 has not moved the last item.
            EXPECT_EQ(files.last(), QStringLiteral("missing.xhtml"));
            EXPECT_EQ(elementTexts(entry(entries, QStringLiteral("OEBPS/missing.xhtml")),
                                   QStringLiteral("li")),
                      c.missing);
        }
    }
}

TEST_F(EpubWriter, AFailedWriteLeavesTheOlderFileWholeAndNoTemporaryFile) {
    const QString folder = dir.file(QStringLiteral("novels"));
    QDir().mkpath(folder);
    const QString path = dir.file(QStringLiteral("novels/书.epub"));
    // Hidden files are listed as well, so a temporary file whose name starts with a dot would be
    // noticed. Folders are left out, which is why the one standing in the way never shows up in
    // this list.
    const auto leftInFolder = [&] {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    // Neither chapter has a text, one because it was never tried and one because it failed. Such a
    // book must give an error and no empty EPUB.
    const qint64 unfetched =
        makeBook(QStringLiteral("书"), QStringLiteral("http://x/none/"),
                 {{QStringLiteral("http://x/1.html"), QStringLiteral("一"), std::nullopt, {}},
                  {QStringLiteral("http://x/2.html"), QStringLiteral("二"), std::nullopt,
                   QStringLiteral("超时")}});
    const qint64 good = makeBook(
        QStringLiteral("书"), QStringLiteral("http://x/good/"),
        {{QStringLiteral("http://x/1.html"), QStringLiteral("一"), QStringLiteral("文"), {}}});
    // A folder where the book would go: the finished file cannot be renamed into its place.
    const QString inTheWay = dir.file(QStringLiteral("novels/占位.epub"));
    // The file inside keeps the folder from being empty and later shows that the failed rename did
    // not touch what was there.
    QDir().mkpath(inTheWay);
    writeFile(inTheWay + QStringLiteral("/kept"), "kept");
    struct Case {
        const char* label;
        qint64 book;
        QString path;
        // A default QString is found in any text, so the cases that have one only require some
        // message. They fail in the file system, whose wording is not fixed here.
        QString reason;  // part of the error
    };
    const Case cases[] = {
        {"nothing fetched", unfetched, path, QStringLiteral("书库中没有这本书的章节")},
        {"no such book", good + 100, path, QStringLiteral("no book")},
        {"no such folder", good, dir.file(QStringLiteral("absent/书.epub")), QString()},
        {"cannot be renamed into place", good, inTheWay, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew for each case, so a case that damaged it cannot mislead the next. Where the
        // target is another path, the check still shows that this neighbour was left alone.
        writeFile(path, "older book");
        QString error;
        EXPECT_FALSE(writeEpub(store, c.book, c.path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_EQ(readFile(path), QByteArray("older book"));
        EXPECT_EQ(leftInFolder(), QStringList{QStringLiteral("书.epub")});
        // A folder that does not exist is an error for writeEpub and not something it creates on
        // the way to failing.
        EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("absent"))));
    }
    EXPECT_EQ(QDir(inTheWay).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("kept")});
    EXPECT_EQ(readFile(inTheWay + QStringLiteral("/kept")), QByteArray("kept"));
    // A book that is there takes the older file's place.
    const std::vector<ZipEntry> entries = written(good, path);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, QStringLiteral("mimetype"));
    EXPECT_EQ(leftInFolder(), QStringList{QStringLiteral("书.epub")});
}

#ifndef _WIN32
TEST_F(EpubWriter, ADiskThatFillsWhileWritingSaysSoAndKeepsTheOlderFile) {
    const QString folder = dir.file(QStringLiteral("novels"));
    // Only the folder for the finished book is on the small disk. The store lies beside it in the
    // test's own folder, so filling it with the long chapters below does not use up this space.
    testing_support::SmallDisk disk(folder, testing_support::SmallDisk::State::Empty, 64);
    if (!disk.available())
        GTEST_SKIP() << disk.reason().toStdString();
    const QString path = dir.file(QStringLiteral("novels/书.epub"));
    writeFile(path, "older book");
    // Text that compresses badly, so the book cannot fit however well it is zipped.
    QRandomGenerator random(7);
    std::vector<Chapter> chapters;
    // That makes 120,000 characters of three UTF-8 bytes each, 360,000 bytes in all. With 20,480
    // equally likely characters each carries a little over 14 bits, so even ideal packing needs
    // about 215,000 bytes.
    for (int i = 1; i <= 30; ++i) {
        QString text;
        // The range runs from U+4E00 to U+9DFF, well below the surrogates, so every unit is a
        // whole character and the cleaning of text has nothing to drop that would make the book
        // smaller.
        for (int k = 0; k < 4000; ++k)
            text += QChar(static_cast<char16_t>(0x4E00 + random.bounded(0x5000)));
        chapters.push_back(Chapter{
            QStringLiteral("http://x/%1.html").arg(i), QStringLiteral("第%1章").arg(i), text, {}});
    }
    const qint64 book = makeBook(QStringLiteral("书"), QStringLiteral("http://x/big/"), chapters);
    QString error;
    EXPECT_FALSE(writeEpub(store, book, path, &error));
    // The whole message is compared, so a full disk must be told apart from other write errors and
    // reported in just these words.
    EXPECT_EQ(error, QStringLiteral("磁盘已满"));
    EXPECT_EQ(readFile(path), QByteArray("older book"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("书.epub")});
}
#endif

// A reader tells a newer copy of a book from another book by the identifier: every export of
// one book carries the same one, whatever the day, and another book another.
TEST_F(EpubWriter, EveryExportOfABookCarriesItsOwnIdentifier) {
    // Both books get the very same chapters, so an identifier made from the chapters alone would
    // not tell them apart.
    const std::vector<Chapter> chapters{
        {QStringLiteral("http://x/1.html"), QStringLiteral("第一章"), QStringLiteral("文"), {}}};
    const qint64 book = makeBook(QStringLiteral("甲书"), QStringLiteral("http://x/a/"), chapters);
    const qint64 other = makeBook(QStringLiteral("乙书"), QStringLiteral("http://x/b/"), chapters);
    const QString path = dir.file(QStringLiteral("书.epub"));
    const QString first = identifier(written(book, path));
    // The second export takes place on another day and at another time. If the identifier depended
    // on the clock, the comparison below would fail.
    setClockForTests([] { return QDateTime(QDate(2032, 5, 6), QTime(7, 8, 9), Qt::UTC); });
    const QString again = identifier(written(book, path));
    const QString another = identifier(written(other, path));
    // Each call of identifier has also checked that the package and the EPUB 2 table of that file
    // agree, so here only the values from the three exports are compared.
    EXPECT_TRUE(first.startsWith(QStringLiteral("urn:uuid:"))) << first.toStdString();
    EXPECT_EQ(again, first);
    EXPECT_NE(another, first);
}

TEST_F(EpubWriter, AHistoryRecordFindsItsBookInTheStore) {
    const QString url = QStringLiteral("http://x/record/");
    // The book is stored under another name than the one the export asks for, so it can only be
    // found by its site and address.
    makeBook(
        QStringLiteral("旧名"), url,
        {{QStringLiteral("http://x/1.html"), QStringLiteral("第一章"), QStringLiteral("文"), {}}},
        QStringLiteral("作者"));
    const QString storePath = dir.file(QStringLiteral("library.db"));
    struct Case {
        const char* label;
        QString site, url, storePath;
        QString path;  // empty: fails with `reason`
        QString reason;
    };
    // The first case succeeds although its address has a space before and a line feed after it.
    // The others each change one thing, the site, the address or the store, and must all end in
    // the same message; a store that does not exist is reported no differently from a book that is
    // not in it.
    const Case cases[] = {
        // The download cleaned the address it was given; the record keeps it as typed.
        {"address with spaces",
         kSite,
         QStringLiteral(" ") + url + QStringLiteral("\n"),
         storePath,
         dir.file(QStringLiteral("novels/记录.epub")),
         {}},
        {"other site",
         QStringLiteral("别站"),
         url,
         storePath,
         {},
         QStringLiteral("书库中没有这本书的章节")},
        {"other address",
         kSite,
         url + QStringLiteral("x"),
         storePath,
         {},
         QStringLiteral("书库中没有这本书的章节")},
        {"no store",
         kSite,
         url,
         dir.file(QStringLiteral("none/library.db")),
         {},
         QStringLiteral("书库中没有这本书的章节")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QString error;
        ExportOptions options;
        options.storePath = c.storePath;
        // The file is named after the name passed here and not after the stored one, and goes into
        // novels below the current folder. Nothing in this test makes that folder.
        const QString path = exportEpub(QStringLiteral("记录"), c.site, c.url, &error, options);
        // On failure the expected path is empty and stays so through the conversion, so one
        // comparison serves both outcomes.
        EXPECT_EQ(path, QDir::toNativeSeparators(c.path));
        EXPECT_EQ(error, c.reason);
        if (!path.isEmpty()) {
            EXPECT_VALID_EPUB(path, epubcheckSkipped);
            const std::vector<ZipEntry> entries = unzip(path);
            // The author was not passed to exportEpub, so finding it in the package proves that it
            // was read from the stored book.
            EXPECT_EQ(elementTexts(entry(entries, QStringLiteral("OEBPS/content.opf")),
                                   QStringLiteral("creator")),
                      QStringList{QStringLiteral("作者")});
        }
    }
    // Asking never makes a store.
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("none"))));
}

TEST(EpubFilePath, TheNameIsTheNovelFilesCutToLeaveRoomForTheLongerEnding) {
    testing_support::TempCurrentDir dir;
    // 83 characters of three bytes and one of a single byte. With the five bytes of ".epub" the
    // name reaches 255, the longest that common file systems take.
    const QString long250 = QString(83, QChar(0x4E66)) + QStringLiteral("a");  // 250 bytes
    struct Case {
        const char* label;
        QString name;
        QString stem;
    };
    // 84 characters would be 252 bytes, and a cut at 250 would split the last, so 83 remain. The
    // dot case is 251 bytes and would end in a dot once cut, which goes too. "CON" with its spaces
    // shrinks to a bare device name only by the cut, so the device check has to follow it. With
    // the pairs, 189 bytes leave room for 15 of four bytes, which makes 249.
    const Case cases[] = {
        {"plain", QStringLiteral("斗破苍穹"), QStringLiteral("斗破苍穹")},
        {"unsafe characters", QStringLiteral("书<名>?"), QStringLiteral("书_名__")},
        {"device", QStringLiteral("con"), QStringLiteral("_con")},
        {"fits exactly", long250, long250},
        {"one byte over", long250 + QStringLiteral("b"), long250},
        {"cut into a character", QString(84, QChar(0x4E66)), QString(83, QChar(0x4E66))},
        {"cut bares trailing dots", QString(83, QChar(0x4E66)) + QStringLiteral(".x"),
         QString(83, QChar(0x4E66))},
        {"cut bares a device",
         QStringLiteral("CON") + QString(247, QLatin1Char(' ')) + QStringLiteral("x"),
         QStringLiteral("_CON")},
        {"surrogate pairs", QString(63, QChar(0x4E66)) + QStringLiteral("😀").repeated(16),
         QString(63, QChar(0x4E66)) + QStringLiteral("😀").repeated(15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = epubFilePath(c.name, kSite, QStringLiteral("http://x/"));
        EXPECT_EQ(path, QDir::toNativeSeparators(dir.file(QStringLiteral("novels/")) + c.stem +
                                                 QStringLiteral(".epub")));
        // Counted in UTF-8 bytes and not in characters, as the limit is on bytes: 83 Chinese
        // characters already take 249.
        EXPECT_LE(QFileInfo(path).fileName().toUtf8().size(), 255);
    }
}

}  // namespace

TEST_F(EpubWriter, AConvertedBookIsInTheOtherScriptEverywhereAndStillValid) {
    // The converter needs the library, so a build without it has nothing to test here.
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    // The words of OpenCC's own s2t case, where 发 and 干 each become one of two characters.
    const qint64 book =
        makeBook(QStringLiteral("头发干燥"), QStringLiteral("http://x/book/"),
                 {{QStringLiteral("http://x/1.html"),
                   QStringLiteral("第1章 头发"),
                   QStringLiteral("\u3000\u3000太后的头发很干燥。\r\n我干什么不干你事。"),
                   {}},
                  {QStringLiteral("http://x/2.html"), QStringLiteral("第2章 干燥"), std::nullopt,
                   QStringLiteral("页面没有正文")}},
                 QStringLiteral("头发"));
    const ScriptConverter s2t(QStringLiteral("s2t"));
    QString error;
    const QString path = dir.file(QStringLiteral("converted.epub"));
    // The converter is passed only for this call. Without it, as in the last export below, the
    // book is written as stored.
    EXPECT_TRUE(writeEpub(store, book, path, &error, &s2t)) << error.toStdString();
    EXPECT_VALID_EPUB(path, epubcheckSkipped);
    const std::vector<ZipEntry> entries = unzip(path);

    const QByteArray package = entry(entries, QStringLiteral("OEBPS/content.opf"));
    EXPECT_EQ(elementTexts(package, QStringLiteral("title")),
              QStringList{QStringLiteral("頭髮乾燥")});
    EXPECT_EQ(elementTexts(package, QStringLiteral("creator")),
              QStringList{QStringLiteral("頭髮")});
    const QByteArray chapter = entry(entries, QStringLiteral("OEBPS/chapter-1.xhtml"));
    EXPECT_EQ(elementTexts(chapter, QStringLiteral("h2")),
              QStringList{QStringLiteral("第1章 頭髮")});
    // Single characters cannot decide this: 干 becomes 乾 in "dry", 幹 in "do" and stays 干 in the
    // last phrase, and 后 in the first sentence stays as well. Only conversion by whole words gives
    // these lines.
    EXPECT_EQ(
        elementTexts(chapter, QStringLiteral("p")),
        (QStringList{QStringLiteral("太后的頭髮很乾燥。"), QStringLiteral("我幹什麼不干你事。")}));
    // These pages repeat names from the book outside its chapters, so each is a place where a
    // title or author could slip past the converter.
    for (const char* page :
         {"OEBPS/nav.xhtml", "OEBPS/toc.ncx", "OEBPS/cover.xhtml", "OEBPS/missing.xhtml"}) {
        const QString text = QString::fromUtf8(entry(entries, QString::fromLatin1(page)));
        EXPECT_FALSE(text.contains(QStringLiteral("头发"))) << page;
        EXPECT_FALSE(text.contains(QStringLiteral("干燥"))) << page;
    }
    // The title is converted but the reason in the brackets is not: it keeps its simplified
    // characters.
    EXPECT_TRUE(QString::fromUtf8(entry(entries, QStringLiteral("OEBPS/missing.xhtml")))
                    .contains(QStringLiteral("第2章 乾燥（页面没有正文）")));

    // The store is untouched: the same book unconverted reads as it was fetched.
    const QString plain = dir.file(QStringLiteral("plain.epub"));
    // Exports the same book again after the converted one, so a conversion that had been written
    // back to the store would show in this paragraph.
    EXPECT_TRUE(writeEpub(store, book, plain, &error)) << error.toStdString();
    EXPECT_EQ(elementTexts(entry(unzip(plain), QStringLiteral("OEBPS/chapter-1.xhtml")),
                           QStringLiteral("p"))
                  .first(),
              QStringLiteral("太后的头发很干燥。"));
}

// The details a book's index page gave go into the metadata, and its cover, where it is one of
// EPUB's own image types, becomes the cover page. WebP is none in EPUB 3.2: epubcheck wants a
// fallback for it (MED-003), so such a book keeps the cover of text.
TEST_F(EpubWriter, DetailsGoIntoTheMetadataAndACoverOfACoreTypeBecomesTheCoverPage) {
    // An 8 by 8 JPEG and a 1 by 1 GIF, made for this test.
    const QByteArray jpeg = QByteArray::fromHex(
        "ffd8ffe000104a46494600010100000100010000ffdb00430006040506050406060506070706080a100a0a0909"
        "0a"
        "140e0f0c1017141818171416161a1d251f1a1b231c1616202c20232627292a29191f2d302d283025282928ffdb"
        "00"
        "43010707070a080a130a0a13281a161a2828282828282828282828282828282828282828282828282828282828"
        "28282828282828282828282828282828282828282828ffc00011080008000803012200021101031101ffc40015"
        "00"
        "01010000000000000000000000000000000008ffc40014100100000000000000000000000000000000ffc40015"
        "01"
        "010100000000000000000000000000000508ffc40014110100000000000000000000000000000000ffda000c03"
        "01"
        "0002110311003f009ec05221dfffd9");
    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100f00000ffffff00000021f90400000000002c00000000010001000002024401003b");
    const QByteArray webp = QByteArray::fromHex(
        "524946463c000000574542505650382030000000d001009d012a0800080002003425a400037000fef8f4"
        "c000fef8f4c000fef8f4c000fef8f4c000fef8f4c000fef8f4c000fef8f4c000");
    // The media type stored with the cover decides what happens to it. JPEG and GIF get a file
    // named after their type, while WebP must end up like having no cover at all.
    const struct {
        const char* what;
        std::optional<store::CoverImage> cover;
        QString file;  // empty: the cover of text
    } cases[] = {
        {"JPEG",
         store::CoverImage{jpeg, QStringLiteral("image/jpeg"), QStringLiteral("http://i/1")},
         QStringLiteral("cover.jpg")},
        {"GIF", store::CoverImage{gif, QStringLiteral("image/gif"), QStringLiteral("http://i/2")},
         QStringLiteral("cover.gif")},
        {"WebP",
         store::CoverImage{webp, QStringLiteral("image/webp"), QStringLiteral("http://i/3")},
         QString()},
        {"none", std::nullopt, QString()},
    };
    // Numbers the books, so that each case has its own name, address and file and cannot inherit
    // the cover of the case before.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString url = QStringLiteral("http://x/book%1/").arg(++n);
        const qint64 book = makeBook(QStringLiteral("书%1").arg(n), url,
                                     {{url + QStringLiteral("1.html"),
                                       QStringLiteral("第一章"),
                                       QStringLiteral("正文"),
                                       {}}},
                                     QStringLiteral("作者甲"));
        store::BookDetails details;
        details.category = QStringLiteral("玄幻 & 奇幻");
        // What looks like a tag must be kept as text, and the line feed and the closing brackets
        // must come back unchanged, since the package is compared with this very string.
        details.description = QStringLiteral("第一行 <b>不是标签</b>\n第二行 ]]>");
        store.setDetails(book, details);
        if (c.cover)
            store.setCover(book, *c.cover);
        const auto entries = written(book, dir.file(QStringLiteral("%1.epub").arg(n)));
        const QByteArray opf = entry(entries, QStringLiteral("OEBPS/content.opf"));
        EXPECT_EQ(elementTexts(opf, QStringLiteral("creator")),
                  QStringList{QStringLiteral("作者甲")});
        EXPECT_EQ(elementTexts(opf, QStringLiteral("description")),
                  QStringList{*details.description});
        EXPECT_EQ(elementTexts(opf, QStringLiteral("subject")), QStringList{*details.category});
        const QByteArray cover = entry(entries, QStringLiteral("OEBPS/cover.xhtml"));
        // With an image or without, the cover page names the book and its author in text.
        EXPECT_EQ(elementTexts(cover, QStringLiteral("h1")),
                  QStringList{QStringLiteral("书%1").arg(n)});
        EXPECT_TRUE(elementTexts(cover, QStringLiteral("p")).contains(QStringLiteral("作者甲")))
            << cover.toStdString();
        // WebP and no cover share these checks. The image must be absent from the package, from
        // the cover page and from the archive, because a file left in it unused would still be
        // part of the book.
        if (c.file.isEmpty()) {
            EXPECT_FALSE(opf.contains("cover-image"));
            EXPECT_FALSE(cover.contains("<img"));
            for (const ZipEntry& e : entries)
                EXPECT_FALSE(e.name.contains(QStringLiteral("webp"))) << e.name.toStdString();
            continue;
        }
        // Compares the element as text, with its attributes in this order, so a harmless
        // reordering in the writer would fail here too. The properties value is how EPUB 3 marks
        // the cover image.
        EXPECT_TRUE(opf.contains(QStringLiteral("<item id=\"cover-image\" href=\"%1\" "
                                                "media-type=\"%2\" properties=\"cover-image\"/>")
                                     .arg(c.file, c.cover->mediaType)
                                     .toUtf8()));
        // The way EPUB 2 names the cover, for readers that do not know the property; its content
        // is the manifest id from above.
        EXPECT_TRUE(opf.contains("<meta name=\"cover\" content=\"cover-image\"/>"));
        // The image goes in byte for byte as it was stored, with no new encoding.
        EXPECT_EQ(entry(entries, QStringLiteral("OEBPS/") + c.file), c.cover->bytes);
        EXPECT_TRUE(cover.contains(QStringLiteral("<img src=\"%1\"").arg(c.file).toUtf8()));
    }
}
