// The judgements the page families rest on, where a wrong call would cut a real book.
#include "crawler/page_families.h"

#include <gtest/gtest.h>

using namespace tomeloom;

TEST(PageFamilyRules, LatestBlockIsARunOfAtLeastTwoLinksRepeatedAfterIt) {
    struct Case {
        std::vector<const char*> links;
        int block;
    };
    const Case cases[] = {
        {{"9", "8", "1", "2", "8", "9"}, 2},
        {{"9", "8", "7", "1", "7", "8", "9"}, 3},
        // One link given twice is the book's own doing: kept, under both numbers.
        {{"1", "2", "1"}, 0},
        {{"1", "2", "3"}, 0},
        {{}, 0},
        // Repeated only inside the run, not after it: no block.
        {{"5", "5", "1", "2"}, 0},
        // The whole list twice: the first copy goes.
        {{"1", "2", "1", "2"}, 2},
    };
    for (const Case& c : cases) {
        QStringList links;
        for (const char* link : c.links)
            links << QString::fromLatin1(link);
        EXPECT_EQ(latestChaptersBlock(links), c.block)
            << links.join(QLatin1Char(',')).toStdString();
    }
}

TEST(PageFamilyRules, PlaceholderOnlyWhenItIsTheWholeText) {
    const std::pair<const char*, bool> cases[] = {
        {"章节内容加载中...", true},
        {"  正在加载……  ", true},
        {"正在加载中，请稍候", true},
        {"内容加载中", true},
        {"", false},
        {"他看着进度条正在加载，心里却想着别的事。", false},
        {"第一段\n正在加载", false},
    };
    for (const auto& [text, placeholder] : cases)
        EXPECT_EQ(isLoadingPlaceholder(QString::fromUtf8(text)), placeholder) << text;
}
