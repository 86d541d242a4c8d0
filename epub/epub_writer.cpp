/*
 * Writes a stored book as an EPUB into a temporary file and moves it into place once complete.
 * exportEpub() finds the book, writeEpub() looks after the temporary file, and writeArchive()
 * gathers facts and page list and adds the entries to an EpubArchive. Adding a chapter merely
 * registers a callback: its text is loaded, converted and turned into a page when libzip asks for
 * it, mainly while the archive closes. The store, the converter and the ChapterSource objects must
 * therefore outlive that close. Failures come back as false or an empty path, with the reason in
 * `error`.
 */
#include "epub/epub_writer.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "common/clock.h"
#include "crawler/script_conversion.h"
#include "epub/epub_pages.h"
#include "store/book_files.h"
#include "web/url_resolution.h"

namespace tomeloom {
namespace {

QString noBook() {
    return QStringLiteral("书库中没有这本书的章节");
}

// A full disk gets its own message, as the user can act on it; other errors keep the words of
// libzip or the system, which come in the local encoding.
QString zipReason(zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        const int code = zip_error_code_system(error);
        if (code == ENOSPC)
            return QStringLiteral("磁盘已满");
    }
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

using Zip = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// One chapter page, made from the store when libzip asks for it and dropped once read.
struct ChapterSource {
    // Store and converter are borrowed and are used long after this object has been filled in.
    store::BookStore* store = nullptr;
    const ScriptConverter* conversion = nullptr;
    qint64 book = 0;
    int num = 0;
    QString title;
    time_t mtime = 0;
    // Empty means "not made": a finished page has at least its markup, so it is not mistaken for
    // one.
    QByteArray bytes;
    qint64 offset = 0;
    // Outlives the bytes, so a later question about the size does not make the page again.
    std::optional<zip_uint64_t> size;
    zip_error_t error{};
    QString problem;  // why the page could not be made, in our words

    // Does nothing when the page is already in memory. Exceptions are caught here because the
    // caller is libzip, C code that they must not pass through; they become an error code for
    // libzip and a message in `problem`.
    bool make() {
        if (!bytes.isEmpty())
            return true;
        try {
            // The chapter was listed as fetched earlier, but the store is read again here and may
            // have changed since.
            const std::optional<store::StoredChapter> chapter = store->fetchedChapter(book, num);
            if (!chapter) {
                problem = QStringLiteral("第 %1 章在导出时被改动，请重试").arg(num);
                zip_error_set(&error, ZIP_ER_INTERNAL, 0);
                return false;
            }
            bytes = epub::chapterPage(
                title, conversion ? conversion->convert(chapter->text) : chapter->text);
            size = static_cast<zip_uint64_t>(bytes.size());
            return true;
        } catch (const std::exception& e) {
            problem = QString::fromUtf8(e.what());
        }
        zip_error_set(&error, ZIP_ER_INTERNAL, 0);
        return false;
    }
};

zip_int64_t chapterCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto& source = *static_cast<ChapterSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // libzip may open a source more than once, so each opening starts again from the first
            // byte.
            source.offset = 0;
            return source.make() ? 0 : -1;
        case ZIP_SOURCE_READ: {
            const auto left = static_cast<zip_uint64_t>(source.bytes.size() - source.offset);
            // At the end nothing is left and 0 is returned, which libzip takes as the end of the
            // data: a page of 10000 bytes read in blocks of 8192 gives 8192, 1808 and then 0.
            const zip_uint64_t n = std::min(length, left);
            std::memcpy(data, source.bytes.constData() + source.offset, static_cast<size_t>(n));
            source.offset += static_cast<qint64>(n);
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            // Frees the page at once, so a long book does not gather in memory chapter by chapter.
            source.bytes = QByteArray();
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
            if (!stat)
                return -1;
            // The size is learnt by making the page; it is made again when read, so that pages
            // asked about early do not pile up in memory.
            if (!source.size) {
                // When the source is open its bytes are still being read and must stay; a page
                // made just for its size is dropped again.
                const bool open = !source.bytes.isEmpty();
                if (!source.make())
                    return -1;
                if (!open)
                    source.bytes = QByteArray();
            }
            stat->size = *source.size;
            stat->mtime = source.mtime;
            // libzip trusts just the fields flagged here, so a value set without its flag would be
            // ignored.
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&source.error, data, length);
        // Nothing to free: the object belongs to the deque in writeArchive().
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list of supported commands ends with -1; a command handled above must be named
            // here for libzip to use it.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The archive under construction: entries in the order they are added, every byte they point
// at kept alive until the archive is closed.
class EpubArchive {
public:
    // Takes over the open archive. Until close() succeeds, destroying this object discards the
    // archive without writing it.
    EpubArchive(zip_t* zip, time_t mtime) : zip_(zip, &zip_discard), mtime_(mtime) {}

    bool add(const char* name, QByteArray bytes, bool stored = false) {
        const QByteArray& kept = texts_.emplace_back(std::move(bytes));
        // The final 0 tells libzip not to free the data. It keeps the pointer and reads it at
        // close, which is why the bytes are held in texts_.
        zip_source_t* source = zip_source_buffer(zip_.get(), kept.constData(),
                                                 static_cast<zip_uint64_t>(kept.size()), 0);
        return source && place(name, source, stored);
    }
    bool addChapter(const QString& name, ChapterSource& chapter) {
        zip_source_t* source = zip_source_function(zip_.get(), chapterCallback, &chapter);
        return source && place(name.toUtf8().constData(), source, false);
    }
    // Writes the archive; afterwards nothing is owned any more.
    bool close() {
        // A failed zip_close() leaves the archive open, so it stays owned here: reason() can still
        // read the error and the destructor discards it. After success the handle is gone and must
        // be released, not discarded.
        if (zip_close(zip_.get()) != 0)
            return false;
        (void)zip_.release();
        return true;
    }
    QString reason() { return zipReason(zip_get_error(zip_.get())); }

private:
    // libzip takes over the source when zip_file_add() succeeds. On failure it is still ours and
    // is freed; after success it must not be, even if a later setting fails.
    bool place(const char* name, zip_source_t* source, bool stored) {
        const zip_int64_t index = zip_file_add(zip_.get(), name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        const auto at = static_cast<zip_uint64_t>(index);
        return zip_set_file_compression(zip_.get(), at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                        0) == 0 &&
               zip_file_set_mtime(zip_.get(), at, mtime_, 0) == 0;
    }

    Zip zip_;
    time_t mtime_;
    std::deque<QByteArray> texts_;
};

// Makes the whole archive at `temporary`; false and the reason when that fails.
bool writeArchive(store::BookStore& store, qint64 book, const QString& temporary, QString* error,
                  const ScriptConverter* conversion, const ChapterRange& range) {
    const store::BookInfo info = store.book(book);
    std::vector<store::ChapterEntry> chapters = store.chapters(book);
    // Chapters outside the range are removed first, so they neither count as available below nor
    // appear on the page of missing chapters.
    chapters.erase(
        std::remove_if(chapters.begin(), chapters.end(),
                       [&range](const store::ChapterEntry& c) { return !range.contains(c.num); }),
        chapters.end());
    if (std::none_of(chapters.begin(), chapters.end(), [](const store::ChapterEntry& c) {
            return c.state == store::ChapterState::Fetched;
        })) {
        *error = noBook();
        return false;
    }

    // What the book says goes into the other script; the program's own words are written so.
    const auto converted = [conversion](const QString& text) {
        return conversion ? conversion->convert(text) : text;
    };
    epub::BookFacts facts;
    facts.title = epub::oneLine(converted(info.name), QStringLiteral("无题"));
    // White space alone counts as no author, so neither the cover nor the metadata shows an empty
    // name. The category is treated alike.
    if (info.author && !epub::oneLine(*info.author, QString()).isEmpty())
        facts.author = epub::oneLine(converted(*info.author), QString());
    const store::BookDetails details = store.details(book);
    // Trimmed for the test alone; the description itself keeps its line breaks.
    if (details.description && !details.description->trimmed().isEmpty())
        facts.description = converted(*details.description);
    if (details.category && !epub::oneLine(*details.category, QString()).isEmpty())
        facts.subject = epub::oneLine(converted(*details.category), QString());
    // WebP is no core media type of EPUB 3.2, which the readers and epubcheck go by: such a
    // book keeps the cover of text.
    std::optional<store::CoverImage> cover = store.cover(book);
    static const QMap<QString, QString> kCoverFiles{
        {QStringLiteral("image/jpeg"), QStringLiteral("cover.jpg")},
        {QStringLiteral("image/png"), QStringLiteral("cover.png")},
        {QStringLiteral("image/gif"), QStringLiteral("cover.gif")}};
    // facts.cover and `cover` are set or cleared together, because the code that adds the image
    // reads the file name from one and the bytes from the other.
    if (cover && kCoverFiles.contains(cover->mediaType))
        facts.cover = epub::CoverFile{kCoverFiles.value(cover->mediaType), cover->mediaType};
    else
        cover.reset();
    facts.source = info.indexUrl;
    // The same book keeps its identifier from one export to the next, so a reader can tell a
    // newer copy of it from another book.
    facts.identifier =
        QStringLiteral("urn:uuid:") +
        QUuid::createUuidV5(QUuid(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8")),
                            info.indexUrl)
            .toString(QUuid::WithoutBraces);
    // One moment serves the metadata and the time stamps of all entries.
    facts.made = currentDateTime();
    const time_t mtime = static_cast<time_t>(facts.made.toSecsSinceEpoch());

    // The cover must stay first: the spine, the landmarks and the pairing of pages with sources
    // below all count on it.
    std::vector<epub::PageEntry> pages{
        {QStringLiteral("cover"), QStringLiteral("cover.xhtml"), QStringLiteral("封面")}};
    std::deque<ChapterSource> sources;
    std::vector<epub::MissingChapter> missing;
    for (const store::ChapterEntry& chapter : chapters) {
        if (chapter.state != store::ChapterState::Fetched) {
            // A chapter without a usable title is listed by its address. The reason is passed on
            // for failed chapters alone.
            missing.push_back(epub::MissingChapter{
                epub::oneLine(converted(chapter.title.value_or(QString())), chapter.url),
                chapter.state == store::ChapterState::Failed ? chapter.reason : QString()});
            continue;
        }
        ChapterSource& source = sources.emplace_back();
        source.store = &store;
        source.conversion = conversion;
        source.book = book;
        source.num = chapter.num;
        // The same title goes to the page heading and the tables of contents, so they agree;
        // chapter 12 without a title becomes "第12章" in both.
        source.title = epub::oneLine(converted(chapter.title.value_or(QString())),
                                     QStringLiteral("第%1章").arg(chapter.num));
        source.mtime = mtime;
        zip_error_init(&source.error);
        // The letter is needed because an XML id may not begin with a digit: chapter 12 gets
        // "c12".
        pages.push_back(epub::PageEntry{QStringLiteral("c%1").arg(chapter.num),
                                        QStringLiteral("chapter-%1.xhtml").arg(chapter.num),
                                        source.title});
    }
    // Added last, so the chapter pages keep their places right after the cover.
    if (!missing.empty())
        pages.push_back(epub::PageEntry{QStringLiteral("missing"), QStringLiteral("missing.xhtml"),
                                        QStringLiteral("缺失章节")});

    int code = 0;
    // With ZIP_EXCL the call fails if the file already exists, so an existing archive is not added
    // to by mistake.
    zip_t* opened = zip_open(temporary.toUtf8().constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!opened) {
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, code);
        *error = zipReason(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    // Declared after `sources`, so it is destroyed before them: discarding the archive still calls
    // chapterCallback() with pointers to those objects.
    EpubArchive archive(opened, mtime);
    // Readers know the file by its first entry: "mimetype", stored as it is.
    bool added = archive.add("mimetype", QByteArrayLiteral("application/epub+zip"), true) &&
                 archive.add("META-INF/container.xml", epub::containerXml()) &&
                 archive.add("OEBPS/content.opf", epub::packageDocument(facts, pages)) &&
                 archive.add("OEBPS/toc.ncx", epub::ncxDocument(facts, pages)) &&
                 archive.add("OEBPS/nav.xhtml", epub::navDocument(facts, pages)) &&
                 archive.add("OEBPS/style.css", epub::styleSheet()) &&
                 archive.add("OEBPS/cover.xhtml", epub::coverPage(facts));
    // An image is compressed already.
    if (added && cover)
        added = archive.add((QStringLiteral("OEBPS/") + facts.cover->file).toUtf8().constData(),
                            std::move(cover->bytes), true);
    // Page 0 is the cover, so sources[0] belongs to pages[1], sources[1] to pages[2] and so on.
    for (size_t i = 0; added && i < sources.size(); ++i)
        added = archive.addChapter(QStringLiteral("OEBPS/") + pages[i + 1].file, sources[i]);
    if (added && !missing.empty())
        added = archive.add("OEBPS/missing.xhtml", epub::missingPage(missing));
    if (added && archive.close())
        return true;
    *error = archive.reason();
    // For a chapter that could not be made libzip knows just an internal error, so the message
    // kept by the source replaces it.
    for (const ChapterSource& source : sources)
        if (!source.problem.isEmpty())
            *error = source.problem;
    return false;
}

}  // namespace

bool writeEpub(store::BookStore& store, qint64 book, const QString& path, QString* error,
               const ScriptConverter* conversion, const ChapterRange& range) {
    // A converter that changes nothing is dropped, so the text is used as it is without a
    // conversion call per chapter.
    if (conversion && conversion->isNone())
        conversion = nullptr;
    AtomicFileWriter file(path, QStringLiteral(".epub.part"));
    try {
        if (!writeArchive(store, book, file.temporaryPath(), error, conversion, range))
            return false;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    // Reached after the archive has been closed in full, so an unfinished book does not take the
    // place of the target.
    if (file.commit())
        return true;
    *error = file.problem();
    return false;
}

QString exportEpub(const QString& name, const QString& site, const QString& indexUrl,
                   QString* error, const ExportOptions& options) {
    const QString& storePath = options.storePath;
    // Opening a store makes one where there is none; a book that never was has nothing to give.
    if (!QFileInfo::exists(storePath)) {
        *error = noBook();
        return QString();
    }
    // Lookup and default file name both use the cleaned address.
    const QString url = cleanHref(indexUrl);
    try {
        // Made before the store is opened, so a conversion that cannot be set up ends the export
        // early.
        const ScriptConverter conversion(options.conversion);
        store::BookStore store(storePath);
        const std::optional<qint64> book = store.findBook(site, url);
        if (!book) {
            *error = noBook();
            return QString();
        }
        // A path given by the caller wins; otherwise the name is worked out inside the books
        // folder.
        const QString path = options.path.isEmpty()
                                 ? epubFilePath(name, site, url, options.booksFolder)
                                 : options.path;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!writeEpub(store, *book, path, error, &conversion, options.range))
            return QString();
        return path;
    } catch (const ScriptConversionError& e) {
        *error = e.message();
    } catch (const store::StoreError& e) {
        *error = QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace tomeloom
