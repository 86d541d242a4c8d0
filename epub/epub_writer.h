#pragma once
// A book of the store as an EPUB file, for e-readers and phones: EPUB 3 with an EPUB 2 table of
// contents (toc.ncx) for older readers, a plain cover page with the title and author as text, a
// navigation page, one page per fetched chapter in index order and, when chapters are missing, a
// last page that lists them. The chapters are read from the store one at a time while the file is
// zipped, so a book is never in memory whole.
//
//     QString error;
//     const QString path = exportEpub(name, site, indexUrl, &error);
//     if (path.isEmpty())
//         ... error says why ...
#include <QString>

#include "crawler/stored_book.h"
#include "store/book_files.h"
#include "store/book_store.h"

namespace tomeloom {

class ScriptConverter;

// Writes book `book` of `store` at `path`, under a temporary name beside it that is renamed only
// when the file is complete, so a failure leaves an older file there whole. False and the reason
// in *error when it fails; a book without any fetched chapter makes no file. With `conversion`
// every text of the book is written in its script: titles, chapters, the cover, the tables of
// contents and the metadata; the source address and why chapters are missing stay as they are.
// With a range, only the chapters within it (and, on the last page, only those of them that are
// missing).
bool writeEpub(store::BookStore& store, qint64 book, const QString& path, QString* error,
               const ScriptConverter* conversion = nullptr,
               const ChapterRange& range = ChapterRange());

// The EPUB of a download as its history record names it (novel_name, novel_source, novel_url):
// finds its book in the store at `storePath` (never making a store or a book) and writes it to
// options.path (empty: epubFilePath() in options.booksFolder), in the script options.conversion
// names, only the chapters of options.range. Returns the path written, or an empty text and the
// reason in *error.
QString exportEpub(const QString& name, const QString& site, const QString& indexUrl,
                   QString* error, const ExportOptions& options = {});

}  // namespace tomeloom
