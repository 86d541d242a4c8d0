/*
 * Checks the JSON messages that pass through the queues as bytes: what the make functions build,
 * what encodeMessage and decodeMessage do to it, and how hits are read back out. Most tests send a
 * message through encoding and decoding and compare the two ends. Others feed hand-written bytes
 * to decodeMessage to find its limits on nesting and size, with rows on both sides of each limit.
 * The search result test ties both halves together: what encodeSearchResult trims must be
 * something decodeMessage accepts.
 */
#include <gtest/gtest.h>

#include "protocol/job_message.h"

using namespace tomeloom;

namespace {

// A search result whose "data" holds `levels` - 1 nested lists, so the message nests `levels` deep.
std::string nestedMessage(std::size_t levels) {
    // The message object is the first level, so nestedMessage(3) gives "data":[[]]. Levels must be
    // at least 2: with 1 "data" would have no value, and 0 would wrap around.
    const std::size_t lists = levels - 1;
    return R"({"type":"1","data":)" + std::string(lists, '[') + std::string(lists, ']') + "}";
}

// The same with objects: {"type":"1","a":{"a":...1...}}.
std::string nestedObjects(std::size_t levels) {
    // Built from the inside out; the outer message is again one level, so nestedObjects(3) wraps
    // the 1 twice here and once more below.
    std::string nested = "1";
    for (std::size_t i = 1; i < levels; ++i)
        nested = R"({"a":)" + nested + "}";
    return R"({"type":"1","a":)" + nested + "}";
}

// A download record whose name pads the encoded message to exactly `size` bytes.
std::string messageOfSize(std::size_t size) {
    const std::string head = R"({"type":"2","novel_name":")";
    const std::string tail = R"("})";
    // Head and tail take 28 bytes, so 1 MiB needs 1,048,548 letters. A size below 28 would wrap
    // the unsigned subtraction into a huge count.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Gives the keys in the order the message holds them, so that tests can check order as well as
// content.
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
    // The texts are picked to strain the encoding: leading spaces must not be trimmed, and the
    // quote and backslash in the last name must be escaped and restored.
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
    // A failed search carries an empty text as "data", a search without hits an empty list; this
    // is what tells the two apart.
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
    // hitsOf gives no hits for a failed search just as for an empty result. Only the text form
    // keeps the difference: empty against "[]".
    EXPECT_TRUE(hitsOf(makeFailedSearchResult()).isEmpty());
    EXPECT_EQ(searchDataText(makeFailedSearchResult()), QString());
    EXPECT_EQ(searchDataText(makeSearchResult(hits)), QStringLiteral(R"([["a","b","c","d","e"]])"));
    EXPECT_EQ(searchDataText(makeSearchResult({})), QStringLiteral("[]"));
}

TEST(JobMessage, WhatIsNotAMessageIsRefusedWithAReason) {
    const char* bad[] = {"",      "not json",      "[1,2]", R"({"type":0})", R"({"keyword":"x"})",
                         "\"0\"", R"({"type":"1")"};
    for (const char* bytes : bad) {
        // Declared inside the loop, so a reason left by one row cannot stand in for the next.
        std::string error;
        EXPECT_FALSE(decodeMessage(bytes, &error).has_value()) << bytes;
        EXPECT_FALSE(error.empty()) << bytes;
    }
    // A message of an unknown kind is still a message; its receivers decide to ignore it.
    EXPECT_TRUE(decodeMessage(R"({"type":"7"})").has_value());
}

TEST(JobMessage, MessagesNestedTooDeeplyOrTooLargeAreRefusedBeforeTheyAreBuilt) {
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
        const char* reason;
    };
    // The 100 brackets would pass the limit if they were counted. The escaped quote must not end
    // the text early, and the escaped backslash must not make the closing quote look escaped.
    const std::string bracketsInText =
        R"({"type":"2","novel_name":")" + std::string(100, '[') + R"(\"{{{\\"})";
    const Case cases[] = {
        {"64 levels", nestedMessage(64), true, ""},
        {"65 levels", nestedMessage(65), false, "nested deeper than 64 levels"},
        {"100,000 levels", nestedMessage(100000), false, "nested deeper than 64 levels"},
        {"65 levels of objects", nestedObjects(65), false, "nested deeper than 64 levels"},
        {"64 levels of objects", nestedObjects(64), true, ""},
        {"brackets inside texts do not count", bracketsInText, true, ""},
        {"exactly 1 MiB", messageOfSize(1024 * 1024), true, ""},
        {"one byte over 1 MiB", messageOfSize(1024 * 1024 + 1), false, "larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto message = decodeMessage(c.bytes, &error);
        EXPECT_EQ(message.has_value(), c.accepted);
        if (c.accepted) {
            // What is accepted survives another trip through a queue.
            EXPECT_TRUE(decodeMessage(encodeMessage(*message)).has_value());
        } else {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

TEST(JobMessage, SearchResultsKeepTheFirstHitsThatFitTheQueuesLimit) {
    using tomeloom::encodeSearchResult;
    using tomeloom::kMaxMessageBytes;
    // The number after the name and in the address makes every hit different, so comparing with
    // hits.mid(0, kept) also catches a wrong choice or order.
    auto hitOf = [](int i, int length) {
        return tomeloom::Hit{QString(length, QChar(0x4E66)) + QString::number(i),
                             QStringLiteral("https://b.example/%1/").arg(i), QStringLiteral("a"),
                             QStringLiteral("c"), QStringLiteral("t")};
    };
    struct Case {
        int hits;
        int length;  // characters of each name (three UTF-8 bytes each)
    } cases[] = {{0, 0}, {30, 10}, {6000, 100}, {1, 400000}};
    // 6000 names of 100 characters come to about 1.8 million bytes, so only some fit. The single
    // name of 400,000 characters takes 1.2 million, so not even the first hit fits and kept must
    // be 0.
    for (const Case& c : cases) {
        tomeloom::HitList hits;
        for (int i = 0; i < c.hits; ++i)
            hits.push_back(hitOf(i, c.length));
        // Starts at a count no result can have, so a call that leaves it unset fails below.
        int kept = -1;
        const std::string bytes = encodeSearchResult(hits, &kept);
        const auto decoded = tomeloom::decodeMessage(bytes);
        ASSERT_TRUE(decoded.has_value()) << c.hits << " hits: " << bytes.size() << " bytes";
        EXPECT_LE(bytes.size(), kMaxMessageBytes);
        const tomeloom::HitList got = tomeloom::hitsOf(*decoded);
        EXPECT_EQ(got.size(), kept);
        EXPECT_EQ(got, hits.mid(0, kept));
        // The size of the untrimmed message decides which outcome is right: if it fits, nothing
        // may be dropped.
        if (tomeloom::encodeMessage(tomeloom::makeSearchResult(hits)).size() <= kMaxMessageBytes) {
            EXPECT_EQ(kept, c.hits);
        } else {
            EXPECT_LT(kept, c.hits);
            // Not one hit fewer than fits: the next one would have crossed the limit.
            EXPECT_GT(
                tomeloom::encodeMessage(tomeloom::makeSearchResult(hits.mid(0, kept + 1))).size(),
                kMaxMessageBytes);
        }
    }
}

TEST(JobMessage, EncodingNeverThrowsOnBrokenText) {
    JobMessage message = makeStopMessage();
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The space after them also ends the hex
    // escape, which would otherwise take in the "b".
    message["x"] = std::string("\xff\xfe broken", 9);
    EXPECT_NO_THROW(encodeMessage(message));
    EXPECT_TRUE(decodeMessage(encodeMessage(message)).has_value());
}
