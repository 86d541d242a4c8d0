/*
 * Settles where an export goes, then hands the work to the TXT or EPUB writer and returns that
 * writer's result unchanged.
 */
#include "jobs/export.h"

#include "epub/epub_writer.h"
#include "store/book_files.h"
#include "web/url_resolution.h"

namespace tomeloom {

QString exportFilePath(const QString& name, const QString& site, const QString& indexUrl,
                       BookFormat format, const ChapterRange& range, const QString& booksFolder) {
    const QString url = cleanHref(indexUrl);
    // The range goes with the name, then the name is made safe and cut as the book's own is.
    const QString stem = range.all() ? name : name + QStringLiteral("（第%1章）").arg(range.text());
    return format == BookFormat::Epub ? epubFilePath(stem, site, url, booksFolder)
                                      : novel_file_path(stem, site, url, booksFolder);
}

QString exportBook(const QString& name, const QString& site, const QString& indexUrl,
                   BookFormat format, QString* error, ExportOptions options) {
    // The options are this call's own copy, so the path filled in here never shows in the caller's
    // object. A path the caller did set is kept as given, and the range then adds nothing to the
    // file's name.
    if (options.path.isEmpty())
        options.path =
            exportFilePath(name, site, indexUrl, format, options.range, options.booksFolder);
    return format == BookFormat::Epub ? exportEpub(name, site, indexUrl, error, options)
                                      : exportNovelFile(name, site, indexUrl, error, options);
}

}  // namespace tomeloom
