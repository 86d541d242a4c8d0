// The quoting of a Windows command line, checked as plain text on every system.
#include <gtest/gtest.h>

#include "platform/command_line.h"

TEST(CommandLine, QuotesEachArgumentSoTheRuntimeReadsItBackUnchanged) {
    struct Case {
        std::wstring arg;
        std::wstring quoted;
    };
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"--tomeloom-role=job", L"--tomeloom-role=job"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"line\nbreak", L"\"line\nbreak\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\"b", L"\"a\\\"b\""},
        // Backslashes count only before a quote: alone they stay as they are.
        {L"C:\\novels\\a.txt", L"C:\\novels\\a.txt"},
        {L"C:\\my novels\\a.txt", L"\"C:\\my novels\\a.txt\""},
        // Before the closing quote they are doubled, before an inner quote doubled plus one.
        {L"C:\\my novels\\", L"\"C:\\my novels\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\\"b c", L"\"a\\\\\\\\\\\"b c\""},
        {L"\u4e66\u540d \u7b2c\u4e00\u7ae0", L"\"\u4e66\u540d \u7b2c\u4e00\u7ae0\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::quoteArgument(c.arg), c.quoted)
            << std::string(c.arg.begin(), c.arg.end());
}
