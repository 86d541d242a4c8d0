#include "novel_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_sync.h"

namespace tomeloom {
namespace {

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

bool syncToDisk(QFile& file) {
    return platform::syncFile(file.handle());
}

QString temporaryPathBeside(const QString& path) {
    return QFileInfo(path).dir().filePath(
        QStringLiteral(".tomeloom-%1-%2.part")
            .arg(QCoreApplication::applicationPid())
            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

// A page served with CR LF (or lone CR) line ends keeps them in its text; each is one line break,
// like a line feed, before the file's own line ends go in.
QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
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

QByteArray chapterBytes(const TomeloomcrawlItem& item) {
    QString text = QLatin1Char('\n') + withLineFeeds(item.chapter_name.value_or(QString())) +
                   QLatin1Char('\n') + withLineFeeds(item.chapter_content) + QLatin1Char('\n');
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8();
}

namespace {

// Each CR LF, lone CR and LF of a UTF-8 text as CR LF; no byte of a multi-byte character is
// either, so the bytes need no decoding. A leading byte-order mark goes, as decoding drops it.
void appendWithCrLf(QByteArray& out, std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(text.data() + start, static_cast<int>(i - start));
        out.append("\r\n", 2);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    out.append(text.data() + start, static_cast<int>(text.size() - start));
}

}  // namespace

void appendChapterBytes(QByteArray& out, std::optional<std::string_view> title,
                        std::string_view text) {
    out.reserve(out.size() + static_cast<int>(title.value_or(std::string_view()).size() +
                                              text.size() + text.size() / 16 + 8));
    out.append("\r\n", 2);
    appendWithCrLf(out, title.value_or(std::string_view()));
    out.append("\r\n", 2);
    appendWithCrLf(out, text);
    out.append("\r\n", 2);
}

QByteArray headerBytes(const QString& title, const store::BookDetails& details) {
    QStringList lines{title};
    if (details.author)
        lines << QStringLiteral("作者：") + *details.author;
    if (details.description) {
        lines << QStringLiteral("简介：");
        lines << details.description->split(QLatin1Char('\n'));
    }
    QByteArray out;
    for (const QString& line : lines) {
        const QByteArray utf8 = line.toUtf8();
        appendWithCrLf(out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
        out.append("\r\n", 2);
    }
    return out;
}

QByteArray novelFileBytes(std::vector<TomeloomcrawlItem> items) {
    std::sort(items.begin(), items.end(),
              [](const TomeloomcrawlItem& a, const TomeloomcrawlItem& b) { return a.num < b.num; });
    QByteArray bytes;
    for (const TomeloomcrawlItem& item : items)
        bytes += chapterBytes(item);
    return bytes;
}

NovelFileWriter::NovelFileWriter(QString path)
    : path_(std::move(path)), file_(temporaryPathBeside(path_)) {}

NovelFileWriter::~NovelFileWriter() {
    if (!opened_ || committed_)
        return;
    file_.close();
    file_.remove();
}

bool NovelFileWriter::open() {
    // Unbuffered: each write reaches the system at once, so a failure comes with its reason.
    errno = 0;
    opened_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    if (opened_)
        return true;
    fail();
    return false;
}

bool NovelFileWriter::write(const QByteArray& bytes) {
    errno = 0;
    if (file_.write(bytes) == bytes.size())
        return true;
    fail();
    return false;
}

bool NovelFileWriter::commit() {
    errno = 0;
    if (!syncToDisk(file_)) {
        problem_ = systemReason(errno);
        return false;
    }
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        fail();
        return false;
    }
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(file_.fileName().toStdU16String()),
                            std::filesystem::path(path_.toStdU16String()), error);
    if (error) {
        problem_ = systemReason(error.value());
        return false;
    }
    committed_ = true;
    return true;
}

void NovelFileWriter::fail() {
    const int error = errno;
    if (file_.error() == QFileDevice::ResourceError || isDiskFull(error))
        problem_ = QStringLiteral("磁盘已满");
    else
        problem_ = file_.errorString();
}

QString novelFileProblem(const QString& path) {
    NovelFileWriter probe(path);
    if (!probe.open() || !probe.write(QByteArrayLiteral("\r\n")))
        return probe.problem();
    return QString();
}

}  // namespace tomeloom
