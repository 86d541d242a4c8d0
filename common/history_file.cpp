/*
 * Reads, writes and merges the download history, a JSON object that maps book names to their
 * records. Reading tells a missing file from an unusable one, and addHistoryRecord has an unusable
 * one copied aside before replacing it. historyText turns the records into ASCII text, which goes
 * out through QSaveFile, so a failed write leaves the earlier file in place. The functions that
 * read, write and save take no lock themselves; addHistoryRecord holds a HistoryFileLock from its
 * read to its save, so that no other holder's change falls in between.
 */
#include "common/history_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>
#include <filesystem>

#include "platform/file_attributes.h"

namespace tomeloom {

namespace {

// Appends a quoted JSON string. Each `continue` inside the switch moves on to the next UTF-16
// unit, so only units without a short escape reach the code below it.
void appendEscaped(std::string& out, const std::string& utf8) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    const QString text = fromUtf8(utf8);
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        switch (c) {
            case u'"':
                out += "\\\"";
                continue;
            case u'\\':
                out += "\\\\";
                continue;
            case u'\b':
                out += "\\b";
                continue;
            case u'\f':
                out += "\\f";
                continue;
            case u'\n':
                out += "\\n";
                continue;
            case u'\r':
                out += "\\r";
                continue;
            case u'\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c <= 0x7e) {
            out += static_cast<char>(c);
            continue;
        }
        // QString holds UTF-16, so a character above U+FFFF arrives here as its two surrogates.
        out += "\\u";
        out += kHex[(c >> 12) & 0xf];
        out += kHex[(c >> 8) & 0xf];
        out += kHex[(c >> 4) & 0xf];
        out += kHex[c & 0xf];
    }
    out += '"';
}

// Calls itself for members and elements, so nesting may be of any depth. The separators are ", "
// and ": " with their spaces, which dump() without an indent would leave out.
void appendValue(std::string& out, const JobMessage& value) {
    switch (value.type()) {
        case JobMessage::value_t::object: {
            out += '{';
            bool first = true;
            for (auto member = value.begin(); member != value.end(); ++member) {
                if (!first)
                    out += ", ";
                first = false;
                appendEscaped(out, member.key());
                out += ": ";
                appendValue(out, member.value());
            }
            out += '}';
            return;
        }
        case JobMessage::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first)
                    out += ", ";
                first = false;
                appendValue(out, element);
            }
            out += ']';
            return;
        }
        case JobMessage::value_t::string:
            appendEscaped(out, value.get_ref<const std::string&>());
            return;
        case JobMessage::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        // Kept apart from the signed case because a value above the int64 maximum would turn
        // negative there.
        case JobMessage::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        default:
            // true, false, null and floating-point numbers have one plain ASCII form.
            out += value.dump();
            return;
    }
}

// Writes all of `size` bytes. A write that stops short (a full disk takes what fits) is followed
// by another, so that the failure shows with the system's reason in errorString().
bool writeAll(QFileDevice& file, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // Zero counts as a failure too; otherwise a device that accepts nothing would keep this
        // loop running forever.
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::string historyText(const JobMessage& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

// On failure `error` is set and `records` is not filled in. `unusable` is set as well when there
// is a file that cannot be opened or parsed, or whose top level is not an object; a missing file
// gives only `error`.
HistoryRead readHistoryFile(const QString& path) {
    HistoryRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        result.unusable = QFileInfo::exists(path);
        return result;
    }
    const QByteArray bytes = file.readAll();
    try {
        // An empty file is not valid JSON, so it throws here and is reported as unusable, not as
        // an empty history.
        JobMessage parsed = JobMessage::parse(bytes.constBegin(), bytes.constEnd());
        if (!parsed.is_object()) {
            result.error = QStringLiteral("%1: 内容不是 JSON 对象").arg(path);
            result.unusable = true;
            return result;
        }
        result.records = std::move(parsed);
    } catch (const JobMessage::exception& error) {
        result.error = QStringLiteral("%1: %2").arg(path, QString::fromUtf8(error.what()));
        result.unusable = true;
    }
    return result;
}

// QSaveFile collects the bytes in a temporary file and commit() puts it in place of `path`.
// Returning before a successful commit therefore leaves the old history as it was. `error` may be
// null.
bool writeHistoryFile(const QString& path, const JobMessage& records, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const std::string text = historyText(records);
    if (!writeAll(file, text.data(), static_cast<qint64>(text.size())) || !file.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Copies the file to `path` plus ".bad", replacing an older backup; the source stays where it is.
// True means the copy is complete, so the caller may overwrite the source.
bool keepUnusableHistory(const QString& path, QString* error) {
    const QString backup = path + QStringLiteral(".bad");
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, source.errorString());
        return false;
    }
    // The copy goes to a temporary file that takes the older backup's place only once it is
    // complete: a full disk half-way through must not cost the backup there is.
    QSaveFile copy(backup);
    if (!copy.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(backup, copy.errorString());
        return false;
    }
    for (;;) {
        const QByteArray chunk = source.read(64 * 1024);
        if (chunk.isEmpty()) {
            // An empty chunk means either the end of the file or a failed read. Without this check
            // a read error would commit a truncated copy as a good backup.
            if (source.error() != QFileDevice::NoError) {
                if (error)
                    *error = QStringLiteral("%1: %2").arg(path, source.errorString());
                return false;
            }
            break;
        }
        if (!writeAll(copy, chunk.constData(), chunk.size())) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(backup, copy.errorString());
            return false;  // the unfinished copy goes with `copy`
        }
    }
    if (!copy.commit()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(backup, copy.errorString());
        return false;
    }
    return true;
}

namespace {

// Long enough for a window writing a large history on a slow disk; a lock older than this is
// left by a process that died holding it.
constexpr int kLockWaitMs = 10000;

// A record that is no object, or has no text under startTime, gives an empty string, which sorts
// before any real time. Times in the form 2024-01-09 08:00:00 compare correctly as plain strings
// because their fields have fixed widths and run from year to second.
std::string startTimeOf(const JobMessage& record) {
    const auto found = record.is_object() ? record.find("startTime") : record.end();
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

HistoryFileLock::HistoryFileLock(const QString& path) : lock_(path + QStringLiteral(".lock")) {
    // Set before tryLock, which uses it to judge whether a lock held by another is left over. The
    // constructor may block for the whole wait and does not throw on failure, so callers must
    // check locked().
    lock_.setStaleLockTime(kLockWaitMs);
    locked_ = lock_.tryLock(kLockWaitMs);
}

bool saveHistoryFile(const QString& path, const JobMessage& records, QString* error,
                     QString* notice) {
    const std::filesystem::path file(path.toStdU16String());
    std::string attributeError;
    // A hidden file cannot be replaced on every system; visible for the write, hidden after. A
    // file that is gone fails here, and nothing is written.
    if (!platform::setFileAttribute(file, platform::FileAttribute::Normal, &attributeError)) {
        if (error)
            *error = QString::fromStdString(attributeError);
        return false;
    }
    if (!writeHistoryFile(path, records, error))
        return false;
    // Failing to hide the file does not fail the save, since the records are already written; the
    // reason goes to `notice` if the caller gave one.
    if (!platform::setFileAttribute(file, platform::FileAttribute::Hidden, &attributeError) &&
        notice)
        *notice = QString::fromStdString(attributeError);
    return true;
}

// Starts from `ours` and takes over records from disk by start time. `seen` holds the start times
// by which this side already knew a book, which tells a record removed here from one added
// elsewhere.
JobMessage mergeHistory(JobMessage ours, const JobMessage& onDisk,
                        const std::map<std::string, std::string>& seen) {
    if (!onDisk.is_object())
        return ours;
    for (auto record = onDisk.begin(); record != onDisk.end(); ++record) {
        const std::string& name = record.key();
        const std::string started = startTimeOf(record.value());
        const auto mine = ours.find(name);
        if (mine != ours.end()) {
            // Strictly later wins, so on equal times our copy stays: 10:05 on disk replaces our
            // 10:00, but 10:00 on disk does not.
            if (started > startTimeOf(*mine))
                *mine = record.value();
            continue;
        }
        const auto known = seen.find(name);
        // The book was known here and is gone from `ours`, so the same record must not come back.
        // With 10:00 in `seen`, 10:00 on disk is skipped, while 10:05 is a newer download and is
        // added.
        if (known != seen.end() && started <= known->second)
            continue;
        ours[name] = record.value();
    }
    return ours;
}

bool addHistoryRecord(const QString& path, const JobMessage& record, QString* error) {
    // Held until the function returns. Released any earlier, another process could save between
    // our read and our write, and its record would be lost.
    const HistoryFileLock lock(path);
    if (!lock.locked()) {
        if (error)
            *error = QStringLiteral("%1: 另一个程序正在写入下载记录").arg(path);
        return false;
    }
    JobMessage records = JobMessage::object();
    if (QFileInfo::exists(path)) {
        HistoryRead read = readHistoryFile(path);
        // If the backup cannot be made, nothing is written and the unusable file stays. If it
        // succeeds, `records` is still the empty object and the history starts afresh.
        if (read.unusable && !keepUnusableHistory(path, error))
            return false;
        if (read.error.isEmpty())
            records = std::move(read.records);
    }
    const auto name = record.find("novel_name");
    if (name == record.end() || !name->is_string()) {
        if (error)
            *error = QStringLiteral("下载记录没有书名");
        return false;
    }
    // A book already in the history has its record replaced, so there is one per name.
    records[name->get<std::string>()] = record;
    QString notice;
    // saveHistoryFile needs an existing file, because it changes the attribute first and fails
    // when there is none.
    if (QFileInfo::exists(path))
        return saveHistoryFile(path, records, error, &notice);
    // No history yet in this folder: it is made as every process makes it, hidden.
    if (!writeHistoryFile(path, records, error))
        return false;
    platform::setFileAttribute(std::filesystem::path(path.toStdU16String()),
                               platform::FileAttribute::Hidden);
    return true;
}

}  // namespace tomeloom
