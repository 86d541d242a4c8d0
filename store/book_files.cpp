#include "store/book_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_sync.h"

namespace tomeloom {
namespace {

// A file-name component holds at most 255 bytes on Linux (UTF-8) and 255 UTF-16 units on
// Windows; ".epub" takes five of either.
constexpr int kMaxEpubStem = 255 - 5;

bool isDiskFull(int error) {
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

QString systemReason(int error) {
    if (isDiskFull(error))
        return QStringLiteral("磁盘已满");
    return QString::fromLocal8Bit(std::generic_category().message(error).c_str());
}

QString temporaryPathBeside(const QString& path, const QString& suffix) {
    return QFileInfo(path).dir().filePath(
        QStringLiteral(".tomeloom-%1-%2")
            .arg(QCoreApplication::applicationPid())
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')) +
        suffix);
}

}  // namespace

QString booksFolderPath(const QString& folder) {
    const QString chosen = folder.trimmed().isEmpty() ? QStringLiteral("novels") : folder.trimmed();
    return QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(chosen)));
}

QString novel_file_path(const QString& novelName, const QString& source, const QString& url,
                        const QString& folder) {
    return QDir::toNativeSeparators(booksFolderPath(folder) + QLatin1Char('/') +
                                    safeNovelName(novelName, source, url) + QStringLiteral(".txt"));
}

QString epubFilePath(const QString& novelName, const QString& source, const QString& url,
                     const QString& folder) {
    QString stem = safeNovelName(novelName, source, url);
    // Cut a character at a time; the novel file's rules then tidy what is left (trailing dots,
    // a device name bared by the cut).
    while (stem.size() > kMaxEpubStem || stem.toUtf8().size() > kMaxEpubStem) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stem);
        finder.toEnd();
        stem = safeNovelName(stem.left(std::max(0, finder.toPreviousBoundary())), source, url);
    }
    return QDir::toNativeSeparators(booksFolderPath(folder) + QLatin1Char('/') + stem +
                                    QStringLiteral(".epub"));
}

AtomicFileWriter::AtomicFileWriter(QString path, const QString& suffix)
    : path_(std::move(path)), temporary_(temporaryPathBeside(path_, suffix)), file_(temporary_) {}

AtomicFileWriter::~AtomicFileWriter() {
    if (committed_)
        return;
    file_.close();
    // A name never opened nor handed out can only be another's file.
    if (opened_ || handedOut_)
        QFile::remove(temporary_);
}

bool AtomicFileWriter::open() {
    // Unbuffered: each write reaches the system at once, so a failure comes with its reason.
    errno = 0;
    opened_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    if (opened_)
        return true;
    fail();
    return false;
}

bool AtomicFileWriter::write(const QByteArray& bytes) {
    // A write that stops short (a full disk or a size limit takes what fits) is followed by
    // another, so that the failure comes with the system's reason rather than none.
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        errno = 0;
        const qint64 written = file_.write(data, left);
        if (written <= 0) {
            fail();
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool AtomicFileWriter::commit() {
    errno = 0;
    // What another wrote at temporaryPath() is opened here only to be synced; nothing written
    // there must not become an empty book.
    if (!file_.isOpen() && !file_.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        fail();
        return false;
    }
    if (!platform::syncFile(file_.handle())) {
        problem_ = systemReason(errno);
        return false;
    }
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        fail();
        return false;
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(temporary_.toStdU16String()),
                            std::filesystem::path(path_.toStdU16String()), error);
    if (error) {
        problem_ = systemReason(error.value());
        return false;
    }
    committed_ = true;
    return true;
}

void AtomicFileWriter::fail() {
    const int error = errno;
    if (file_.error() == QFileDevice::ResourceError || isDiskFull(error))
        problem_ = QStringLiteral("磁盘已满");
    else
        problem_ = file_.errorString();
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* problem) {
    AtomicFileWriter writer(path);
    if (writer.open() && writer.write(bytes) && writer.commit())
        return true;
    if (problem)
        *problem = writer.problem();
    return false;
}

QString fileWriteProblem(const QString& path) {
    AtomicFileWriter probe(path);
    if (!probe.open() || !probe.write(QByteArrayLiteral("\r\n")))
        return probe.problem();
    return QString();
}

}  // namespace tomeloom
