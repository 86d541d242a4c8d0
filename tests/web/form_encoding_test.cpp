/*
 * Pins form encoding down to exact bytes, for single strings through formEncode and for name and
 * value pairs through formPair. Both work on bytes, so the caller picks the charset first.
 */
#include "web/form_encoding.h"

#include <gtest/gtest.h>

#include "web/text_codec.h"

namespace tomeloom {
namespace {

struct FormCase {
    const char* name;
    // The case with a NUL passes its length, because a plain literal would end there.
    QByteArray input;
    QByteArray expected;
};

TEST(FormEncoding, EncodesEachByteClass) {
    const FormCase cases[] = {
        {"space becomes plus", "ab c", "ab+c"},
        {"unreserved kept", "Az09_.-~", "Az09_.-~"},
        {"reserved escaped", "a+b&c=d/e?f%", "a%2Bb%26c%3Dd%2Fe%3Ff%25"},
        {"star and quote escaped", "*'\"", "%2A%27%22"},
        {"utf-8 upper-case hex", QString::fromUtf8("中").toUtf8(), "%E4%B8%AD"},
        {"control and high bytes", QByteArray("\x01\x7f\xff", 3), "%01%7F%FF"},
        {"nul byte", QByteArray("a\0b", 3), "a%00b"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formEncode(c.input), c.expected) << c.name;
}

TEST(FormEncoding, PairJoinsEncodedNameAndValue) {
    EXPECT_EQ(formPair("q", "ab c"), QByteArray("q=ab+c"));
    // The same two characters take four bytes in GBK here and six in UTF-8 below.
    EXPECT_EQ(
        formPair("searchkey", *encodeText(QString::fromUtf8("斗破 苍穹"), QStringLiteral("gbk"))),
        QByteArray("searchkey=%B6%B7%C6%C6+%B2%D4%F1%B7"));
    EXPECT_EQ(formPair("keyWord", QString::fromUtf8("斗破").toUtf8()),
              QByteArray("keyWord=%E6%96%97%E7%A0%B4"));
}

}  // namespace
}  // namespace tomeloom
