// A book's details under real download jobs: the program's own executable in its download role,
// against the fake site, whose index pages carry (or lack) the og: meta tags and a cover. What
// the page says reaches the store, the record, `list`, the TXT header when asked for, and the
// EPUB, which epubcheck must find clean with a cover and without one.
#include <gtest/gtest.h>
#include <zip.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>
#include <QXmlStreamReader>

#include "backend/main_run.h"
#include "crawler/book_details.h"
#include "crawler/novel_file.h"
#include "epub/epub_writer.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "store/book_store.h"
#include "store/history_file.h"
#include "tests/epub/epubcheck.h"
#include "tests/fakesite/fake_site.h"
#include "tests/fakesite/site_pages.h"
#include "tests/testing/download_job_fixture.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;

namespace {

// Jobs, store lookups and EPUB exports all name this one site. Together with the index address it
// is the key a book is found by, so a test that used another site in only one of those places
// would look for a different book.
const QString kSite = QStringLiteral("棉花糖");
// Sent with a request unless a test passes another author. The first test expects the page's
// author to replace it, the second expects it to survive.
const QString kHitAuthor = QStringLiteral("搜索结果的作者");

// Reads a whole archive into memory, keyed by entry name. If the file can't be opened, the test is
// marked failed and the map is empty. Callers fetch entries with at(), so a missing entry throws
// instead of passing as empty bytes.
std::map<QString, QByteArray> unzip(const QString& path) {
    std::map<QString, QByteArray> entries;
    int code = 0;
    zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &code);
    if (!zip) {
        ADD_FAILURE() << "not a zip file: " << path.toStdString();
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        // The size in the entry's stat is the uncompressed one, so the buffer holds the full
        // content and a single read asks for all of it.
        QByteArray bytes(static_cast<int>(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        entries[QString::fromUtf8(stat.name)] = bytes;
    }
    // The archive was opened only for reading, so it is closed by discarding, which writes nothing
    // back.
    zip_discard(zip);
    return entries;
}

// Collects the text of each matching element in document order. The reader's name() leaves out the
// namespace prefix, so "creator" also matches dc:creator. Malformed XML ends the loop as well,
// because atEnd() turns true on an error; the check after the loop is what tells that apart from a
// normal end.
QStringList elementTexts(const QByteArray& xml, const QString& name) {
    QStringList texts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            texts << reader.readElementText(QXmlStreamReader::IncludeChildElements);
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return texts;
}

// A test first calls run(), which carries one real job through to its exit, and then uses the
// other helpers to look at what that job left behind in the temporary folder. The store helpers
// open the database anew on each call, so they see what is on disk and not anything the test
// process remembers.
class BookDetailsJob : public testing_support::DownloadJobFixture {
protected:

    // Runs one job from request to exit and returns the record it answers with. An answer that
    // can't be decoded comes back as a default JobMessage with no failure reported here, so
    // callers check download_flag themselves.
    JobMessage run(const fakesite::Book& book, const QString& hitAuthor = kHitAuthor) {
        JobMessage sent = makeDownloadRecord(book.name, site.indexUrl(book), kSite,
                                             QStringLiteral("2024-01-02 03:04:05"));
        // An empty author leaves the key out of the request altogether instead of sending an empty
        // string.
        if (!hitAuthor.isEmpty())
            sent["novel_author"] = toUtf8(hitAuthor);
        QProcess job;
        EXPECT_TRUE(testing_support::startJobProcess(job, QStringLiteral(TOMELOOM_EXE), dir.path(),
                                                     MainRun::attach(download, result)));
        // The request travels over the job's standard input, and closing the write channel
        // afterwards marks its end. The answer comes back through the result queue, not through
        // standard output.
        job.write(QByteArray::fromStdString(encodeMessage(sent)));
        EXPECT_TRUE(job.waitForBytesWritten(30000));
        job.closeWriteChannel();
        const auto bytes = result.take(std::chrono::seconds(60));
        EXPECT_TRUE(bytes.has_value());
        // Waiting for the exit before returning means the store and the novel file are looked at
        // after the job has finished with them.
        EXPECT_TRUE(job.waitForFinished(60000));
        return bytes ? decodeMessage(*bytes).value_or(JobMessage()) : JobMessage();
    }
    fakesite::Book detailedBook(const QString& name) {
        fakesite::PageShape shape;
        shape.ogDetails = true;
        return site.addBook(kSite, name, 4, shape);
    }
    // Only the id is filled in here and in coverImage(), so both rely on the fake site deriving a
    // cover's path and bytes from the id alone.
    QString coverPath(const fakesite::Book& book) const {
        fakesite::BookInfo info;
        info.id = book.id;
        return fakesite::coverPath(info);
    }
    QByteArray coverImage(const fakesite::Book& book) const {
        fakesite::BookInfo info;
        info.id = book.id;
        return fakesite::coverImage(info);
    }
    QString storePath() const { return dir.file(QStringLiteral("novels/library.db")); }
    // The book must already be in the store, since the lookup's result is dereferenced at once.
    // Call this only after a run() that stored it; the same goes for storedCover().
    store::BookDetails storedDetails(const fakesite::Book& book) {
        store::BookStore books(storePath());
        return books.details(*books.findBook(kSite, site.indexUrl(book)));
    }
    std::optional<store::CoverImage> storedCover(const fakesite::Book& book) {
        store::BookStore books(storePath());
        return books.cover(*books.findBook(kSite, site.indexUrl(book)));
    }
    // The book's EPUB, checked by epubcheck, as its entries.
    std::map<QString, QByteArray> epubOf(const fakesite::Book& book) {
        // The export runs in the test process and is given only name, site and address. Author,
        // blurb and cover therefore have to come from what the job saved.
        QString error;
        const QString path = exportEpub(book.name, kSite, site.indexUrl(book), &error);
        EXPECT_FALSE(path.isEmpty()) << error.toStdString();
        QString skipped;
        EXPECT_VALID_EPUB(path, skipped);
        // When epubcheck is skipped, the reason is printed and the test goes on, so the checks on
        // the entries still run.
        if (!skipped.isEmpty())
            std::cerr << "epubcheck skipped: " << skipped.toStdString() << "\n";
        return unzip(path);
    }
    QString runProgram(const QStringList& args) {
        QProcess program;
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these variables the program finds neither a display nor a forced Qt platform, so
        // the command line has to work with no graphical session.
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(variable));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TOMELOOM_EXE), args);
        EXPECT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        // Line ends are evened out so that callers can split on a bare newline on every platform.
        return QString::fromUtf8(program.readAllStandardOutput())
            .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

};

}  // namespace

TEST_F(BookDetailsJob, TheIndexPagesDetailsAndCoverReachStoreRecordListAndEpub) {
    const fakesite::Book book = detailedBook(QStringLiteral("有简介的书"));
    const JobMessage record = run(book);
    // A missing flag reads as 0 and fails too. This is an ASSERT because everything below looks at
    // what a finished job stored.
    ASSERT_EQ(record.value("download_flag", 0), 2) << record.dump();
    // The file is the chapters and nothing else while no header is asked for.
    EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book));

    // The page's author wins over the hit's; the label in front of it is gone.
    const store::BookDetails details = storedDetails(book);
    EXPECT_EQ(details.author, book.author);
    EXPECT_EQ(details.category, fakesite::ogCategory());
    EXPECT_EQ(details.status, fakesite::ogStatus());
    EXPECT_EQ(details.description, fakesite::ogBlurbLines());
    EXPECT_EQ(details.updateTime, fakesite::ogUpdateTime());
    // Chapters are numbered from 1, so the count is also the number of the last one: for this book
    // of 4, the title of chapter 4.
    EXPECT_EQ(details.latestChapter, site.chapterTitle(book, book.chapters));
    // Served as image/jpeg, known as the PNG it is.
    const std::optional<store::CoverImage> cover = storedCover(book);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->mediaType, QStringLiteral("image/png"));
    EXPECT_EQ(cover->bytes, coverImage(book));

    // The record goes back without the request's author, with what the row's tooltip shows.
    EXPECT_FALSE(record.contains("novel_author"));
    // The record is const, and indexing a const JSON object requires the key to exist, so its
    // presence is asserted before the next line uses it.
    ASSERT_TRUE(record.contains("novel_details")) << record.dump();
    const JobMessage& shown = record["novel_details"];
    EXPECT_EQ(shown.value("author", ""), book.author.toStdString());
    EXPECT_EQ(shown.value("status", ""), fakesite::ogStatus().toStdString());
    EXPECT_EQ(shown.value("category", ""), fakesite::ogCategory().toStdString());
    EXPECT_EQ(shown.value("description", ""), fakesite::ogBlurbLines().toStdString());

    // `list` shows author and status from the store, `list --json` has them as members.
    JobMessage history = JobMessage::object();
    // run() talks to the job directly, so no main program has saved the record. The test writes
    // the history itself, keyed by book name, for `list` to read.
    history[book.name.toStdString()] = record;
    testing_support::writeFile(dir.file(QStringLiteral("history.dat")),
                               QByteArray::fromStdString(historyText(history)));
    const QString table = runProgram({QStringLiteral("list")});
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header line and one row for the single book in the history; the indexing below needs
    // both.
    ASSERT_GE(lines.size(), 2) << table.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("作者")) &&
                lines[0].contains(QStringLiteral("连载状态")))
        << table.toStdString();
    EXPECT_TRUE(lines[1].contains(book.author) && lines[1].contains(fakesite::ogStatus()))
        << table.toStdString();
    // With exceptions turned off, unreadable output gives a discarded value, which the is_object()
    // check then reports. The output parses as one object because the history holds one book.
    const auto json = JobMessage::parse(
        runProgram({QStringLiteral("list"), QStringLiteral("--json")}).toStdString(), nullptr,
        false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.value("author", ""), book.author.toStdString());
    EXPECT_EQ(json.value("book_status", ""), fakesite::ogStatus().toStdString());
    EXPECT_EQ(json.value("category", ""), fakesite::ogCategory().toStdString());

    // The EPUB: author, blurb and category in its metadata, the image as its cover.
    const auto epub = epubOf(book);
    const QByteArray opf = epub.at(QStringLiteral("OEBPS/content.opf"));
    // Comparing with a list of one also demands that the element occurs exactly once; a second
    // creator would fail.
    EXPECT_EQ(elementTexts(opf, QStringLiteral("creator")), QStringList{book.author});
    EXPECT_EQ(elementTexts(opf, QStringLiteral("description")),
              QStringList{fakesite::ogBlurbLines()});
    EXPECT_EQ(elementTexts(opf, QStringLiteral("subject")), QStringList{fakesite::ogCategory()});
    // Matched as literal text, so a change in attribute order in the writer fails here even if the
    // XML means the same.
    EXPECT_TRUE(
        opf.contains("<item id=\"cover-image\" href=\"cover.png\" media-type=\"image/png\" "
                     "properties=\"cover-image\"/>"))
        << opf.toStdString();
    // EPUB 3 readers find the cover by the manifest property above, older ones by this EPUB 2
    // meta, whose content must equal the manifest item's id.
    EXPECT_TRUE(opf.contains("<meta name=\"cover\" content=\"cover-image\"/>"));
    EXPECT_EQ(epub.at(QStringLiteral("OEBPS/cover.png")), coverImage(book));
    EXPECT_TRUE(epub.at(QStringLiteral("OEBPS/cover.xhtml")).contains("<img src=\"cover.png\""));
}

// A site that writes no tags: the hit's author is kept, there is no cover, and the EPUB has the
// cover of text it always had.
TEST_F(BookDetailsJob, ABookWithoutTagsKeepsTheHitsAuthorAndGetsTheTextCover) {
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("没有简介的书"), 3);
    const JobMessage record = run(book);
    ASSERT_EQ(record.value("download_flag", 0), 2) << record.dump();
    store::BookDetails onlyAuthor;
    onlyAuthor.author = kHitAuthor;
    // The whole struct is compared, so a value made up for any other field fails as well.
    EXPECT_EQ(storedDetails(book), onlyAuthor);
    EXPECT_FALSE(storedCover(book).has_value());
    EXPECT_FALSE(record.contains("novel_author"));
    // Equality over the whole object: details the page did not give must be absent, not present as
    // empty strings.
    EXPECT_EQ(record["novel_details"], JobMessage({{"author", kHitAuthor.toStdString()}}));

    const auto epub = epubOf(book);
    const QByteArray opf = epub.at(QStringLiteral("OEBPS/content.opf"));
    EXPECT_EQ(elementTexts(opf, QStringLiteral("creator")), QStringList{kHitAuthor});
    // No description element at all is expected, not an empty one.
    EXPECT_TRUE(elementTexts(opf, QStringLiteral("description")).isEmpty());
    EXPECT_FALSE(opf.contains("cover-image"));
    EXPECT_FALSE(epub.at(QStringLiteral("OEBPS/cover.xhtml")).contains("<img"));
    EXPECT_TRUE(epub.at(QStringLiteral("OEBPS/cover.xhtml")).contains(kHitAuthor.toUtf8()));

    // With neither tags nor a hit's author the record is the download record it always was.
    const fakesite::Book plain = site.addBook(kSite, QStringLiteral("无名氏的书"), 2);
    const JobMessage bare = run(plain, QString());
    ASSERT_EQ(bare.value("download_flag", 0), 2) << bare.dump();
    EXPECT_FALSE(bare.contains("novel_details")) << bare.dump();
}

// What a server sends for a cover that is none: the book still comes, with the text cover.
TEST_F(BookDetailsJob, ACoverThatIsNoImageOrTooLargeIsLeftOutAndTheBookStillComes) {
    // The body opens with a JPEG signature and is 4 + kMaxCoverBytes long, 4 bytes over the limit.
    // It looks like an image from its first bytes, so its size is what must rule it out.
    QByteArray huge = QByteArray("\xFF\xD8\xFF\xE0", 4);
    huge.append(QByteArray(static_cast<int>(kMaxCoverBytes), 'x'));
    const struct {
        const char* what;
        fakesite::Knobs knobs;
    } cases[] = {
        {"an error page served as image/jpeg",
         {.overrideBody = true, .body = "<!DOCTYPE html><html><body>图片不存在</body></html>"}},
        {"a JPEG beyond the limit", {.overrideBody = true, .body = huge}},
        {"no answer but 404", {.status = 404}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a book of its own, so the knobs, request count and stored cover of one
        // case can't affect the next.
        const fakesite::Book book = detailedBook(QStringLiteral("封面坏了%1").arg(++n));
        // Set before the run, because the job fetches the cover while it downloads the book.
        site.setKnobs(coverPath(book).toStdString(), c.knobs);
        const JobMessage record = run(book);
        EXPECT_EQ(record.value("download_flag", 0), 2) << c.what << record.dump();
        EXPECT_EQ(readFile(novelPath(book.name)), site.expectedNovelFile(book)) << c.what;
        // Exactly one request: the cover was tried, and a bad answer was not asked for again.
        EXPECT_EQ(site.requestCount(coverPath(book).toStdString()), 1) << c.what;
        EXPECT_FALSE(storedCover(book).has_value()) << c.what;
        // Losing the cover must not cost the details read from the same index page.
        EXPECT_EQ(storedDetails(book).status, fakesite::ogStatus()) << c.what;
        const auto epub = epubOf(book);
        EXPECT_FALSE(epub.at(QStringLiteral("OEBPS/content.opf")).contains("cover-image"))
            << c.what;
    }
}

// Asked for in the settings, the file starts with title, author and blurb; the chapters follow
// byte for byte as without it.
TEST_F(BookDetailsJob, TheTxtHeaderIsWrittenOnlyWhenTheSettingsAskForIt) {
    testing_support::writeFile(dir.file(QStringLiteral("settings.ini")),
                               QByteArrayLiteral("[books]\ntxt_header=true\n"));
    const fakesite::Book book = detailedBook(QStringLiteral("带书头的书"));
    ASSERT_EQ(run(book).value("download_flag", 0), 2);
    // The first replace turns every \n into \r\n, which makes the \r\n already there \r\r\n; the
    // second brings those back to \r\n. So "name\r\n" ends up unchanged, while a blurb "a\nb"
    // becomes "a\r\nb". The closing \r\n is added after both replaces and needs neither.
    QByteArray header = (book.name + QStringLiteral("\r\n作者：") + book.author +
                         QStringLiteral("\r\n简介：\r\n") + fakesite::ogBlurbLines())
                            .toUtf8()
                            .replace("\n", "\r\n")
                            .replace("\r\r\n", "\r\n") +
                        "\r\n";
    EXPECT_EQ(readFile(novelPath(book.name)), header + site.expectedNovelFile(book));

    // Rewriting the file is enough to switch the header off, since each run() starts a new
    // process.
    testing_support::writeFile(dir.file(QStringLiteral("settings.ini")),
                               QByteArrayLiteral("[books]\ntxt_header=false\n"));
    // A second book, so that the file written with a header plays no part in this half.
    const fakesite::Book other = detailedBook(QStringLiteral("不带书头的书"));
    ASSERT_EQ(run(other).value("download_flag", 0), 2);
    EXPECT_EQ(readFile(novelPath(other.name)), site.expectedNovelFile(other));
}
