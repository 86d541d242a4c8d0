// How a row reads a record that another version or a hand wrote: members of another type show
// as the record holds them, and a lacking member stops the row with a text that names it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/row_record.h"

namespace tomeloom_test {
namespace {

using tomeloom::JobMessage;

TEST(RowRecord, MembersOfAnotherTypeShowAsHeldAndLackingOnesAreNamed) {
    const auto record = tomeloom::requireRecord(
        JobMessage::parse(R"({"novel_name": "书", "size": 1536, "download_flag": 2})"));
    EXPECT_EQ(
        tomeloom::requiredText(record, record.novelName, tomeloom::protocol::kNovelNameMember),
        QStringLiteral("书"));
    EXPECT_EQ(tomeloom::requiredText(record, record.size, tomeloom::protocol::kSizeMember),
              QStringLiteral("1536"));
    EXPECT_EQ(tomeloom::requiredFlag(record), 2);
    try {
        tomeloom::requiredText(record, record.endTime, tomeloom::protocol::kEndTimeMember);
        ADD_FAILURE() << "a lacking end time was shown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "下载记录缺少字段 endTime");
    }
    EXPECT_THROW(tomeloom::requireRecord(JobMessage(5)), std::runtime_error);
}

TEST(RowRecord, OnlyTheThreeFlagsOfADownloadAreAFlag) {
    const struct {
        const char* json;
        const char* problem;  // nullptr: the flag is read
    } cases[] = {
        {R"({"download_flag": 3})", nullptr},
        {R"({})", "下载记录缺少字段 download_flag"},
        {R"({"download_flag": "2"})", "下载记录的 download_flag 无效：\"2\""},
        {R"({"download_flag": 2.0})", "下载记录的 download_flag 无效：2.0"},
        {R"({"download_flag": 4})", "下载记录的 download_flag 无效：4"},
        {R"({"download_flag": 0})", "下载记录的 download_flag 无效：0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto record = tomeloom::requireRecord(JobMessage::parse(c.json));
        if (!c.problem) {
            EXPECT_EQ(tomeloom::requiredFlag(record), 3);
            continue;
        }
        EXPECT_EQ(tomeloom::flagOf(record), -1);
        try {
            tomeloom::requiredFlag(record);
            ADD_FAILURE() << "read as a flag";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.problem);
        }
    }
}

}  // namespace
}  // namespace tomeloom_test
