#pragma once
// What a novel file holds. The collector names the file through novel_file_path (store/
// book_files.h) and the download job takes the path the collector reports, so both always mean
// the same file.
#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "crawler/tomeloomcrawl_item.h"
#include "store/book_files.h"
#include "store/book_store.h"

namespace tomeloom {

// One chapter as it stands in the file: a line end, the title (empty when the page had none), a
// line end, the text and a line end; UTF-8 without byte-order mark, every line break as CR LF.
QByteArray chapterBytes(const TomeloomcrawlItem& item);
// The same bytes for a title and text held as well-formed UTF-8 (as the book store keeps them),
// appended to `out` without decoding them: the bytes chapterBytes() gives for their decoded text.
void appendChapterBytes(QByteArray& out, std::optional<std::string_view> title,
                        std::string_view text);

// What a file starts with when the user asks for a header: the title, "作者：" and the author,
// "简介：" and the blurb's lines, each line ended by CR LF. The first chapter's own line end then
// leaves a blank line before its title. A detail the store lacks is left out.
QByteArray headerBytes(const QString& title, const store::BookDetails& details);

// The whole file: the chapters in order of `num`.
QByteArray novelFileBytes(std::vector<TomeloomcrawlItem> items);

// Empty when a novel file can be written at `path`; otherwise the reason, as
// AtomicFileWriter::problem() gives it.
inline QString novelFileProblem(const QString& path) {
    return fileWriteProblem(path);
}

}  // namespace tomeloom
