// What a user may type as a range of chapters, and what each text takes.
#include <gtest/gtest.h>

#include "protocol/chapter_range.h"

using tomeloom::ChapterRange;

TEST(ChapterRange, TakesThePlacesItNames) {
    const struct {
        const char* text;
        std::vector<int> in;
        std::vector<int> out;
        const char* canonical;
    } cases[] = {
        {"1-100,250-", {1, 50, 100, 250, 251, 100000}, {101, 249}, "1-100,250-"},
        {"5", {5}, {4, 6}, "5"},
        {"3-3", {3}, {2, 4}, "3"},
        {" 2 - 3 , 5 - ", {2, 3, 5, 6, 7}, {1, 4}, "2-3,5-"},
        // What a Chinese keyboard types: the full-width comma and an ideographic space.
        {"1-2，\u30009", {1, 2, 9}, {3, 8, 10}, "1-2,9"},
        // Spans may overlap or come out of order; a place is in when any span holds it.
        {"10-20,1-15", {1, 15, 20}, {21}, "10-20,1-15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString problem;
        const auto range = ChapterRange::parse(QString::fromUtf8(c.text), &problem);
        ASSERT_TRUE(range) << problem.toStdString();
        EXPECT_FALSE(range->all());
        for (int place : c.in)
            EXPECT_TRUE(range->contains(place)) << place;
        for (int place : c.out)
            EXPECT_FALSE(range->contains(place)) << place;
        EXPECT_EQ(range->text(), QString::fromUtf8(c.canonical));
        // What text() gives reads back as the same range: the record keeps it that way.
        EXPECT_EQ(ChapterRange::parse(range->text()), range);
    }
    EXPECT_TRUE(ChapterRange().all());
    EXPECT_TRUE(ChapterRange().contains(1));
}

TEST(ChapterRange, RefusesWhatIsNoRangeAndSaysWhy) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"0", "章节从 1 开始编号"},
        {"0-5", "章节从 1 开始编号"},
        {"5-3", "结束的章节在开始的章节之前"},
        {"abc", "章节范围“abc”无效"},
        {"-", "章节范围“-”无效"},
        {"-5", "章节范围“-5”无效"},
        {"1-2-3", "章节范围“1-2-3”无效"},
        {"1,,3", "章节范围“（空）”无效"},
        {"1,", "章节范围“（空）”无效"},
        {"", "章节范围为空"},
        {"   ", "章节范围为空"},
        {"+3", "章节范围“+3”无效"},
        {"99999999999", "无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString problem;
        EXPECT_FALSE(ChapterRange::parse(QString::fromUtf8(c.text), &problem));
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.says))) << problem.toStdString();
    }
}
