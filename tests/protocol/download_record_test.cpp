// A download record read from another version's history and written again keeps its bytes:
// members this version does not know, and known ones of a type it does not read, stay where
// they stood; what this version changes lands where a change of the plain JSON lands.
#include <gtest/gtest.h>

#include "protocol/download_control.h"
#include "protocol/download_record.h"
#include "protocol/job_message.h"
#include "store/history_file.h"

namespace tomeloom {
namespace {

using protocol::DownloadRecord;

JobMessage parsed(const char* text) {
    return JobMessage::parse(text);
}

TEST(DownloadRecord, KeepsWhatItDoesNotReadWhereItStood) {
    const struct {
        const char* what;
        const char* json;
    } kCases[] = {
        {"an unknown member between known ones",
         R"({"type":"2","later":{"a":[1,2.5,null]},"row_num":4,"novel_name":"x"})"},
        {"a count written as a text", R"({"novel_name":"x","missing":"3","size":"--"})"},
        {"a count too large for a signed number",
         R"({"novel_name":"x","missing":18446744073709551615})"},
        {"a list of titles that are not all texts",
         R"({"missing_chapters":["a",1],"novel_name":"x"})"},
        {"details that are not an object", R"({"novel_details":"none","cancelled":1})"},
        {"no members at all", R"({})"},
    };
    for (const auto& c : kCases) {
        const JobMessage json = parsed(c.json);
        const std::optional<DownloadRecord> record = DownloadRecord::fromJson(json);
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(historyText(record->toJson()), historyText(json)) << c.what;
        EXPECT_EQ(DownloadRecord::fromJson(record->toJson()), record) << c.what;
    }
    EXPECT_FALSE(DownloadRecord::fromJson(parsed("[1]")));
}

TEST(DownloadRecord, ChangesLandWhereTheJsonsChangesLand) {
    const char* const kRead =
        R"({"type":"2","row_num":0,"download_flag":1,"novel_name":"x","later":true,)"
        R"("startTime":"t","endTime":"--","size":"--","novel_path":"--","mode":"update"})";
    JobMessage json = parsed(kRead);
    DownloadRecord record = *DownloadRecord::fromJson(json);

    // As a job ends a failed update: the request's mode goes, the flag and end time change in
    // place, the reason comes last.
    json.erase("mode");
    json["download_flag"] = static_cast<int>(Failed);
    json[kFailureReasonMember] = "r";
    json["endTime"] = "e";
    record.mode.reset();
    record.downloadFlag = static_cast<int>(Failed);
    record.failureReason = QStringLiteral("r");
    record.endTime = QStringLiteral("e");
    EXPECT_EQ(encodeMessage(record.toJson()), encodeMessage(json));
}

TEST(DownloadRecord, TellsTheFirstMemberOfAWrongType) {
    EXPECT_FALSE(protocol::mistypedRecordMember(parsed(R"({"novel_name":"x","later":1})")));
    // Only the members every reader relies on count.
    EXPECT_FALSE(protocol::mistypedRecordMember(parsed(R"({"failure_reason":1})")));
    const auto found =
        protocol::mistypedRecordMember(parsed(R"({"cancelled":"yes","row_num":"1"})"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "row_num");
    EXPECT_EQ(found->second, "1");
}

}  // namespace
}  // namespace tomeloom
