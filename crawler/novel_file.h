#pragma once
// Where a book is written and what the file holds. The collector names the file through
// novel_file_path and the download job takes the path the collector reports, so both always mean
// the same file.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "store/book_names.h"
#include "store/book_store.h"
#include "tomeloomcrawl_item.h"

namespace tomeloom {

// The folder books go to, as an absolute path with "/" separators: `folder` (the setting) taken
// from the current directory when relative; "novels" there when empty.
QString booksFolderPath(const QString& folder = QString());

// "<books folder>/<safe name>.txt", in native separators; the books folder is "novels" in the
// current directory unless `folder` names another (see booksFolderPath). Touches nothing on disk.
QString novel_file_path(const QString& novelName, const QString& source = QString(),
                        const QString& url = QString(), const QString& folder = QString());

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

// Writes a file under a short temporary name beside its final place and moves it there only when
// complete, so a failed write leaves an older file of that name whole and a name of full length
// still has room. A writer that is not committed removes its temporary file.
class NovelFileWriter {
public:
    explicit NovelFileWriter(QString path);
    ~NovelFileWriter();
    NovelFileWriter(const NovelFileWriter&) = delete;
    NovelFileWriter& operator=(const NovelFileWriter&) = delete;

    bool open();
    bool write(const QByteArray& bytes);
    bool commit();
    // Why the last step failed: "磁盘已满" for a full disk, else the system's reason.
    const QString& problem() const { return problem_; }

private:
    void fail();

    QString path_;
    QFile file_;
    QString problem_;
    bool opened_ = false;
    bool committed_ = false;
};

// Empty when a novel file can be written at `path` (a file is made and written in its folder,
// then removed); otherwise the reason, as NovelFileWriter::problem() gives it.
QString novelFileProblem(const QString& path);

}  // namespace tomeloom
