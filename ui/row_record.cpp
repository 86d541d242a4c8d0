/*
 * Turns the JSON of a download row into a typed record and reads single members from it. The
 * strict readers take the typed value first and then look at the raw JSON kept in `other.extra`;
 * they throw std::runtime_error when the row cannot be used. requiredFlag() needs that raw JSON
 * only to word its error. The lenient pair, recordOf() and flagOf(), never report what was wrong.
 */
#include "ui/row_record.h"

#include <stdexcept>
#include <string>

namespace tomeloom {

namespace {

// The pointer leads into `record` itself, so it is good only while that record lives unchanged.
const JobMessage* otherMember(const protocol::DownloadRecord& record, const char* member) {
    const JobMessage& extra = record.other.extra;
    if (!extra.is_object())
        return nullptr;
    const auto found = extra.find(member);
    return found == extra.end() ? nullptr : &*found;
}

[[noreturn]] void throwLacking(const char* member) {
    throw std::runtime_error(std::string("下载记录缺少字段 ") + member);
}

}  // namespace

protocol::DownloadRecord recordOf(const JobMessage& json) {
    return protocol::DownloadRecord::fromJson(json).value_or(protocol::DownloadRecord{});
}

protocol::DownloadRecord requireRecord(const JobMessage& json) {
    auto record = protocol::DownloadRecord::fromJson(json);
    if (!record)
        throw std::runtime_error("下载记录不是 JSON 对象");
    return std::move(*record);
}

QString requiredText(const protocol::DownloadRecord& record, const std::optional<QString>& value,
                     const char* member) {
    if (value)
        return *value;
    if (const JobMessage* other = otherMember(record, member))
        return fromUtf8(other->dump());
    throwLacking(member);
}

int requiredFlag(const protocol::DownloadRecord& record) {
    const char* member = protocol::kDownloadFlagMember;
    if (record.downloadFlag) {
        // Compared while still 64 bits wide: narrowed to int first, 4294967296 would become 0.
        const std::int64_t value = *record.downloadFlag;
        if (value >= InProgress && value <= Failed)
            return static_cast<int>(value);
        throw std::runtime_error(std::string("下载记录的 ") + member + " 无效：" +
                                 std::to_string(value));
    }
    if (const JobMessage* other = otherMember(record, member))
        throw std::runtime_error(std::string("下载记录的 ") + member + " 无效：" + other->dump());
    throwLacking(member);
}

int flagOf(const protocol::DownloadRecord& record) {
    if (!record.downloadFlag || *record.downloadFlag < InProgress || *record.downloadFlag > Failed)
        return -1;
    return static_cast<int>(*record.downloadFlag);
}

}  // namespace tomeloom
