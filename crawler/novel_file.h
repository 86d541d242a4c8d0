#pragma once
// Where a book is written and what the file holds. The collector and the download job both name
// the file through novel_file_path, so they always mean the same file.
#include <QByteArray>
#include <QString>
#include <vector>

#include "tomeloomcrawl_item.h"

namespace tomeloom {

// The novel name as one file-name component that Windows accepts: forbidden characters and
// control characters become "_", trailing spaces and dots go, and an empty name or a reserved
// device name (CON, NUL, COM1, ...) gets a leading "_".
QString safeNovelName(const QString& novelName);

// "<current directory>/novels/<safe name>.txt", in native separators. Touches nothing on disk.
QString novel_file_path(const QString& novelName);

// One chapter as it stands in the file: a line end, the title (empty when the page had none), a
// line end, the text and a line end; UTF-8 without byte-order mark, every line feed as CR LF.
QByteArray chapterBytes(const TomeloomcrawlItem& item);

// The whole file: the chapters in order of `num`.
QByteArray novelFileBytes(std::vector<TomeloomcrawlItem> items);

}  // namespace tomeloom
