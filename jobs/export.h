#pragma once
// A book of the store written out as a file, the whole book or a range of its chapters, without
// a page fetched: what `tomeloom export` and the window's export dialog call.
//
//     QString error;
//     ExportOptions options;
//     options.conversion = QStringLiteral("s2t");
//     options.range = range;
//     const QString path = exportBook(name, site, indexUrl, BookFormat::Text, &error, options);
//     if (path.isEmpty()) ... error says why ...
//
// The book is found as exportEpub() finds it, by its history record's name, site and index
// address. A TXT holds exactly what the novel file of a download of that range holds.
#include <QString>

#include "crawler/stored_book.h"
#include "protocol/chapter_range.h"

namespace tomeloom {

enum class BookFormat { Text, Epub };

// Where an export goes unless told: the book's own file (<books folder>/<name>.txt or .epub) for
// whole book; "<name>（第<range>章）" beside it for a range, so that a part never takes the place
// of the whole book's file.
QString exportFilePath(const QString& name, const QString& site, const QString& indexUrl,
                       BookFormat format, const ChapterRange& range = ChapterRange(),
                       const QString& booksFolder = QString());

// Writes the file at options.path (empty: exportFilePath()) and returns the path written, or an
// empty text and the reason in *error; an older file there stays whole when it fails.
QString exportBook(const QString& name, const QString& site, const QString& indexUrl,
                   BookFormat format, QString* error, ExportOptions options = {});

}  // namespace tomeloom
