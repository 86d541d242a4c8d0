#pragma once
// The files a book is written to: where they go, what they are called, and the one way any of
// them (the novel file, an EPUB, history.dat) is replaced on disk.
//
//     AtomicFileWriter writer(novel_file_path(name, site, url));
//     if (!writer.open() || !writer.write(bytes) || !writer.commit())
//         ... writer.problem() says why; the older file is whole and no temporary is left ...
#include <QByteArray>
#include <QFile>
#include <QString>

#include "store/book_names.h"

namespace tomeloom {

// The folder books go to, as an absolute path with "/" separators: `folder` (the setting) taken
// from the current directory when relative; "novels" there when empty.
QString booksFolderPath(const QString& folder = QString());

// "<books folder>/<safe name>.txt", in native separators; the books folder is "novels" in the
// current directory unless `folder` names another (see booksFolderPath). Touches nothing on disk.
QString novel_file_path(const QString& novelName, const QString& source = QString(),
                        const QString& url = QString(), const QString& folder = QString());

// "<books folder>/<name>.epub" in native separators (the folder as novel_file_path() takes it):
// the novel file's name, cut where ".epub" would make it too long for the file system. Touches
// nothing on disk.
QString epubFilePath(const QString& novelName, const QString& source = QString(),
                     const QString& url = QString(), const QString& folder = QString());

// Writes a file under a short temporary name beside its final place and moves it there only when
// complete and synced to the disk, so a failed write leaves an older file of that name whole and
// a name of full length still has room. A writer that is not committed removes its temporary
// file. A writer that cannot write the bytes itself (a zip library that takes a path) hands out
// temporaryPath() instead of open()/write(); commit() then syncs what was written there.
class AtomicFileWriter {
public:
    // `suffix` ends the temporary name, so that a leftover says what it was going to be.
    explicit AtomicFileWriter(QString path, const QString& suffix = QStringLiteral(".part"));
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool open();
    bool write(const QByteArray& bytes);
    bool commit();
    const QString& temporaryPath() {
        handedOut_ = true;
        return temporary_;
    }
    // Why the last step failed: "磁盘已满" for a full disk, else the system's reason.
    const QString& problem() const { return problem_; }

private:
    void fail();

    QString path_;
    QString temporary_;
    QFile file_;
    QString problem_;
    bool opened_ = false;
    bool handedOut_ = false;
    bool committed_ = false;
};

// Replaces the file at `path` with `bytes` as AtomicFileWriter does; false and the reason in
// *problem (when given) otherwise.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* problem = nullptr);

// Empty when a file can be written at `path` (a file is made and written in its folder, then
// removed); otherwise the reason, as AtomicFileWriter::problem() gives it.
QString fileWriteProblem(const QString& path);

}  // namespace tomeloom
