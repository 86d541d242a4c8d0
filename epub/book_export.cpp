/*
 * Exports a stored book as plain text or EPUB and returns the path written, or an empty string
 * with the reason in `error`. exportBook() settles the target path, passes EPUB on to
 * exportEpub(), and for text looks the book up by site and cleaned index address before
 * writeText() streams its chapters into a NovelFileWriter.
 */
#include "epub/book_export.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

#include "crawler/novel_file.h"
#include "epub/epub_writer.h"
#include "web/url_resolution.h"

namespace tomeloom {
namespace {

QString noChapters() {
    return QStringLiteral("书库中没有这本书的章节");
}

bool writeText(store::BookStore& store, qint64 book, const ChapterRange& range, const QString& path,
               QString* error) {
    NovelFileWriter file(path);
    bool written = file.open();
    bool anyChapter = false;
    QByteArray bytes;
    store.forEachFetchedUtf8(book, [&](const store::StoredChapterUtf8& chapter) {
        // The callback has no way to end the walk, so after a failed write the remaining chapters
        // are passed over and the failure stands.
        if (!written || !range.contains(chapter.num))
            return;
        anyChapter = true;
        bytes.resize(0);
        appendChapterBytes(bytes, chapter.title, chapter.text);
        written = file.write(bytes);
    });
    // `written` is tested too because a file that did not open also leaves anyChapter false; that
    // case must report the file's problem, not a lack of chapters.
    if (!anyChapter && written) {
        *error = range.all() ? noChapters()
                             : QStringLiteral("书库中没有第 %1 章的内容").arg(range.text());
        return false;
    }
    if (!written || !file.commit()) {
        *error = file.problem();
        return false;
    }
    return true;
}

}  // namespace

QString exportFilePath(const QString& name, const QString& site, const QString& indexUrl,
                       BookFormat format, const ChapterRange& range) {
    // Cleaned as exportBook() cleans it for the lookup, so name and book rest on one address.
    const QString url = cleanHref(indexUrl);
    // The range goes with the name, then the name is made safe and cut as the book's own is.
    const QString stem = range.all() ? name : name + QStringLiteral("（第%1章）").arg(range.text());
    return format == BookFormat::Epub ? epubFilePath(stem, site, url)
                                      : novel_file_path(stem, site, url);
}

QString exportBook(const QString& name, const QString& site, const QString& indexUrl,
                   BookFormat format, const ChapterRange& range, QString* error,
                   const QString& path, const QString& storePath) {
    const QString target =
        path.isEmpty() ? exportFilePath(name, site, indexUrl, format, range) : path;
    if (format == BookFormat::Epub)
        return exportEpub(name, site, indexUrl, error, storePath, range, target);
    // Opening a store makes one where there is none; a book that never was has nothing to give.
    if (!QFileInfo::exists(storePath)) {
        *error = noChapters();
        return QString();
    }
    try {
        store::BookStore store(storePath);
        const std::optional<qint64> book = store.findBook(site, cleanHref(indexUrl));
        if (!book) {
            *error = noChapters();
            return QString();
        }
        // The folder is made once the book is found, so a failed lookup leaves no empty folders
        // behind.
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!writeText(store, *book, range, target, error))
            return QString();
        return target;
    } catch (const store::StoreError& e) {
        *error = QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace tomeloom
