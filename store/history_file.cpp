#include "store/history_file.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/file_attributes.h"
#include "protocol/download_record.h"
#include "store/book_files.h"

namespace tomeloom {

namespace {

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
        case JobMessage::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        default:
            // true, false, null and floating-point numbers have one plain ASCII form.
            out += value.dump();
            return;
    }
}

}  // namespace

std::string historyText(const JobMessage& value) {
    std::string out;
    appendValue(out, value);
    return out;
}

namespace {

// An object's members as the vector they are kept in, to be reached by position.
JobMessage::object_t::Container& membersOf(JobMessage& object) {
    return object.get_ref<JobMessage::object_t&>();
}

// An object with this many members or more finds a member by name through an index; below it a
// look along the members is quicker than building one.
constexpr std::size_t kIndexedMembers = 16;

// Builds the history from the parser's events, where a plain parse would do two things wrong
// with a large or hostile file. An ordered object finds a member by looking along its members,
// so a parse of n records costs n * n / 2 name comparisons (minutes for 200,000 records): here
// large objects keep an index by name. And a value nested without end is built as deep as it
// goes, and then copying, comparing or writing it overflows the stack: here the parse stops at
// kMaxHistoryDepth. A name met twice in one object keeps its first place and its last value,
// as a plain parse does.
class HistoryBuilder {
public:
    using number_integer_t = JobMessage::number_integer_t;
    using number_unsigned_t = JobMessage::number_unsigned_t;
    using number_float_t = JobMessage::number_float_t;
    using string_t = JobMessage::string_t;
    using binary_t = JobMessage::binary_t;

    bool null() { return place(JobMessage(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(JobMessage(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return place(JobMessage(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return place(JobMessage(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t&) {
        return place(JobMessage(value)) != nullptr;
    }
    bool string(string_t& value) { return place(JobMessage(std::move(value))) != nullptr; }
    bool binary(binary_t&) { return false; }  // JSON text has none
    bool start_object(std::size_t) { return open(JobMessage::object()); }
    bool start_array(std::size_t) { return open(JobMessage::array()); }
    bool key(string_t& name) {
        key_ = std::move(name);
        return true;
    }
    bool end_object() {
        levels_.pop_back();
        return true;
    }
    bool end_array() {
        levels_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        error_ = QString::fromUtf8(error.what());
        return false;
    }

    JobMessage& result() { return root_; }
    const QString& error() const { return error_; }

private:
    struct Level {
        JobMessage* value;
        std::unordered_map<std::string, std::size_t> index;  // built once the object is large
    };

    bool open(JobMessage&& empty) {
        if (levels_.size() >= kMaxHistoryDepth) {
            error_ = QStringLiteral("嵌套超过 %1 层").arg(kMaxHistoryDepth);
            return false;
        }
        JobMessage* placed = place(std::move(empty));
        levels_.push_back({placed, {}});
        return true;
    }

    JobMessage* place(JobMessage&& value) {
        if (levels_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Level& level = levels_.back();
        if (level.value->is_array()) {
            level.value->push_back(std::move(value));
            return &level.value->back();
        }
        auto& members = membersOf(*level.value);
        if (members.size() >= kIndexedMembers && level.index.size() < members.size())
            for (std::size_t i = level.index.size(); i < members.size(); ++i)
                level.index.emplace(members[i].first, i);
        std::optional<std::size_t> at;
        if (!level.index.empty()) {
            const auto found = level.index.find(key_);
            if (found != level.index.end())
                at = found->second;
        } else {
            for (std::size_t i = 0; i < members.size() && !at; ++i)
                if (members[i].first == key_)
                    at = i;
        }
        if (at) {
            members[*at].second = std::move(value);
            return &members[*at].second;
        }
        members.emplace_back(key_, std::move(value));
        if (!level.index.empty())
            level.index.emplace(key_, members.size() - 1);
        return &members.back().second;
    }

    JobMessage root_;
    // The open objects and arrays, outermost first. Each is the last value placed in the one
    // before it, and nothing is added to a container while one inside it is open, so the
    // pointers stay good.
    std::vector<Level> levels_;
    std::string key_;
    QString error_;
};

}  // namespace

HistoryRead readHistoryFile(const QString& path) {
    HistoryRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(path, file.errorString());
        result.unusable = QFileInfo::exists(path);
        return result;
    }
    const QByteArray bytes = file.readAll();
    HistoryBuilder builder;
    if (!JobMessage::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder)) {
        result.error = QStringLiteral("%1: %2").arg(path, builder.error());
        result.unusable = true;
        return result;
    }
    if (!builder.result().is_object()) {
        result.error = QStringLiteral("%1: 内容不是 JSON 对象").arg(path);
        result.unusable = true;
        return result;
    }
    result.records = std::move(builder.result());
    return result;
}

QString historyRecordProblem(const JobMessage& record) {
    if (!record.is_object())
        return QStringLiteral("不是 JSON 对象");
    const auto mistyped = protocol::mistypedRecordMember(record);
    if (!mistyped)
        return {};
    return QStringLiteral("字段 %1 的值 %2 类型不对")
        .arg(QString::fromStdString(mistyped->first),
             QString::fromStdString(
                 mistyped->second.dump(-1, ' ', false, JobMessage::error_handler_t::replace)));
}

bool writeHistoryFile(const QString& path, const JobMessage& records, QString* error) {
    const std::string text = historyText(records);
    QString problem;
    if (writeFileAtomically(path, QByteArray::fromStdString(text), &problem))
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(path, problem);
    return false;
}

bool keepUnusableHistory(const QString& path, QString* error) {
    const QString backup = path + QStringLiteral(".bad");
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, source.errorString());
        return false;
    }
    // The copy takes the older backup's place only once it is complete: a full disk half-way
    // through must not cost the backup there is.
    AtomicFileWriter copy(backup);
    const auto copyFailed = [&] {
        if (error)
            *error = QStringLiteral("%1: %2").arg(backup, copy.problem());
        return false;  // the unfinished copy goes with `copy`
    };
    if (!copy.open())
        return copyFailed();
    for (;;) {
        const QByteArray chunk = source.read(64 * 1024);
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError) {
                if (error)
                    *error = QStringLiteral("%1: %2").arg(path, source.errorString());
                return false;
            }
            break;
        }
        if (!copy.write(chunk))
            return copyFailed();
    }
    if (!copy.commit())
        return copyFailed();
    return true;
}

namespace {

// Long enough for a window writing a large history on a slow disk.
constexpr int kLockWaitMs = 10000;
// A writer that outlasts another's wait keeps its lock: a holder that died frees it at once (the
// lock names its process), and its age counts only for a lock whose process cannot be asked, one
// written on another host, say. No writer of the history takes minutes.
constexpr int kLockStaleMs = 10 * 60 * 1000;

std::string startTimeOf(const JobMessage& record) {
    return protocol::recordStartTime(record);
}

}  // namespace

HistoryFileLock::HistoryFileLock(const QString& path) : lock_(path + QStringLiteral(".lock")) {
    lock_.setStaleLockTime(kLockStaleMs);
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
    if (!platform::setFileAttribute(file, platform::FileAttribute::Hidden, &attributeError) &&
        notice)
        *notice = QString::fromStdString(attributeError);
    return true;
}

JobMessage mergeHistory(JobMessage ours, const JobMessage& onDisk,
                        const std::map<std::string, std::string>& seen) {
    if (!onDisk.is_object() || !ours.is_object())
        return ours;
    // Found by name through an index: an ordered object looks along its members, and doing
    // that once per record of the file made closing the window quadratic in the history's size.
    auto& members = membersOf(ours);
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        index.emplace(members[i].first, i);
    for (auto record = onDisk.begin(); record != onDisk.end(); ++record) {
        const std::string& name = record.key();
        const std::string started = startTimeOf(record.value());
        const auto mine = index.find(name);
        if (mine != index.end()) {
            JobMessage& kept = members[mine->second].second;
            if (started > startTimeOf(kept))
                kept = record.value();
            continue;
        }
        const auto known = seen.find(name);
        if (known != seen.end() && started <= known->second)
            continue;
        members.emplace_back(name, record.value());
        index.emplace(name, members.size() - 1);
    }
    return ours;
}

bool addHistoryRecord(const QString& path, const JobMessage& record, QString* error) {
    const HistoryFileLock lock(path);
    if (!lock.locked()) {
        if (error)
            *error = QStringLiteral("%1: 另一个程序正在写入下载记录").arg(path);
        return false;
    }
    JobMessage records = JobMessage::object();
    if (QFileInfo::exists(path)) {
        HistoryRead read = readHistoryFile(path);
        if (read.unusable && !keepUnusableHistory(path, error))
            return false;
        if (read.error.isEmpty())
            records = std::move(read.records);
    }
    const std::optional<std::string> name = protocol::recordName(record);
    if (!name) {
        if (error)
            *error = QStringLiteral("下载记录没有书名");
        return false;
    }
    records[*name] = record;
    QString notice;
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
