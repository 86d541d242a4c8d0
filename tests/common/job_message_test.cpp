#include <gtest/gtest.h>

#include "common/job_message.h"

using namespace tomeloom;

namespace {

std::vector<std::string> keysOf(const JobMessage& message) {
    std::vector<std::string> keys;
    for (const auto& item : message.items())
        keys.push_back(item.key());
    return keys;
}

}  // namespace

TEST(JobMessage, EveryKindSurvivesTheQueueBytes) {
    const HitList hits = {{QStringLiteral("斗破苍穹"), QStringLiteral("https://a/1/"),
                           QStringLiteral("天蚕土豆"), QStringLiteral("第一章"),
                           QStringLiteral("--")}};
    const JobMessage messages[] = {
        makeStopMessage(),
        makeSearchRequest(QStringLiteral("  两个空格"), QStringLiteral("棉花糖")),
        makeSearchResult(hits),
        makeSearchResult({}),
        makeFailedSearchResult(),
        makeDownloadRecord(QStringLiteral("书\"名\\"), QStringLiteral("u"),
                           QStringLiteral("求书网"), QStringLiteral("2020-07-21 09:03:25")),
    };
    for (const auto& message : messages) {
        const auto decoded = decodeMessage(encodeMessage(message));
        ASSERT_TRUE(decoded.has_value()) << message.dump();
        EXPECT_EQ(*decoded, message);
        EXPECT_EQ(keysOf(*decoded), keysOf(message));
    }
}

TEST(JobMessage, ShapesOfTheMessages) {
    EXPECT_EQ(makeStopMessage().dump(), R"({"type":"0"})");
    EXPECT_EQ(makeFailedSearchResult()["data"], "");
    EXPECT_TRUE(makeSearchResult({})["data"].is_array());
    const JobMessage record = makeDownloadRecord(QStringLiteral("A"), QStringLiteral("B"),
                                                 QStringLiteral("C"), QStringLiteral("D"));
    EXPECT_EQ(keysOf(record), (std::vector<std::string>{
                                  "type", "row_num", "download_flag", "novel_name", "novel_url",
                                  "novel_source", "startTime", "endTime", "size", "novel_path"}));
    EXPECT_EQ(record["type"], "2");
    EXPECT_EQ(record["row_num"], 0);
    EXPECT_EQ(record["download_flag"], 1);
    EXPECT_EQ(record["endTime"], "--");
}

TEST(JobMessage, HitsAndTheirTextForms) {
    const HitList hits = {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                           QStringLiteral("d"), QStringLiteral("e")}};
    EXPECT_EQ(hitsOf(makeSearchResult(hits)), hits);
    EXPECT_TRUE(hitsOf(makeFailedSearchResult()).isEmpty());
    EXPECT_EQ(searchDataText(makeFailedSearchResult()), QString());
    EXPECT_EQ(searchDataText(makeSearchResult(hits)), QStringLiteral(R"([["a","b","c","d","e"]])"));
    EXPECT_EQ(searchDataText(makeSearchResult({})), QStringLiteral("[]"));
}

TEST(JobMessage, WhatIsNotAMessageIsRefusedWithAReason) {
    const char* bad[] = {"",      "not json",      "[1,2]", R"({"type":0})", R"({"keyword":"x"})",
                         "\"0\"", R"({"type":"1")"};
    for (const char* bytes : bad) {
        std::string error;
        EXPECT_FALSE(decodeMessage(bytes, &error).has_value()) << bytes;
        EXPECT_FALSE(error.empty()) << bytes;
    }
    // A message of an unknown kind is still a message; its receivers decide to ignore it.
    EXPECT_TRUE(decodeMessage(R"({"type":"7"})").has_value());
}

TEST(JobMessage, EncodingNeverThrowsOnBrokenText) {
    JobMessage message = makeStopMessage();
    message["x"] = std::string("\xff\xfe broken", 9);
    EXPECT_NO_THROW(encodeMessage(message));
    EXPECT_TRUE(decodeMessage(encodeMessage(message)).has_value());
}
