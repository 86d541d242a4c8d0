/*
 * Checks the turning of bytes into text and back, for UTF-8, GBK and GB18030. Decoding is lenient:
 * broken input gives replacement characters and an unknown charset name is read as UTF-8. Encoding
 * is strict and refuses what it cannot represent. Tables of cases go through decodeText, while
 * fromUtf8 is held against Qt's own decoder on fixed and on generated bytes.
 */
#include "web/text_codec.h"

#include <gtest/gtest.h>

#include <QList>
#include <random>

namespace tomeloom {
namespace {

struct DecodeCase {
    const char* name;
    // Built from a plain literal, so it ends at the first zero byte; a case with a zero inside
    // would need an explicit length.
    QByteArray bytes;
    const char* coding;
    QString expected;
};

TEST(TextCodec, DecodesWithTheNamedCharset) {
    const QChar bad(QChar::ReplacementCharacter);
    // In "a\x81 b" the space cannot be a trail byte, so 0x81 alone becomes U+FFFD and the space
    // survives. In "a\xd6\xd0z" read as UTF-8, 0xD6 needs a continuation byte and 0xD0 is not one,
    // so each gives its own U+FFFD.
    const DecodeCase cases[] = {
        {"utf-8", "\xe4\xb8\xad\xe6\x96\x87", "utf-8", QString::fromUtf8("中文")},
        {"utf-8 upper-case name", "\xe4\xb8\xad", "UTF-8", QString::fromUtf8("中")},
        {"gbk", "\xd6\xd0\xce\xc4", "gbk", QString::fromUtf8("中文")},
        {"gbk upper-case name", "\xd6\xd0", "GBK", QString::fromUtf8("中")},
        {"gbk-only character", "\x81\x40", "gbk", QString::fromUtf8("丂")},
        {"gbk lead byte without trail", "a\x81 b", "gbk",
         QStringLiteral("a") + bad + QStringLiteral(" b")},
        {"gbk 0xFF", "\xd6\xd0\xff\xce\xc4", "gbk",
         QString::fromUtf8("中") + bad + QString::fromUtf8("文")},
        {"gbk cut at the end", "\xd6\xd0\xce", "gbk", QString::fromUtf8("中") + bad},
        {"utf-8 bom dropped", "\xef\xbb\xbf<p>", "utf-8", QStringLiteral("<p>")},
        {"stray gbk bytes in utf-8", "a\xd6\xd0z", "utf-8",
         QStringLiteral("a") + bad + bad + QStringLiteral("z")},
        {"unknown charset read as utf-8", "\xe4\xb8\xad", "no-such-charset",
         QString::fromUtf8("中")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText(c.bytes, QString::fromLatin1(c.coding)), c.expected) << c.name;
}

// Four-byte GB18030 sequences beyond the Basic Multilingual Plane, among two-byte characters and
// four-byte ones inside it, decode the same whatever codec build is underneath.
TEST(TextCodec, Gb18030ReadsCharactersBeyondTheBasicPlane) {
    const auto ucs4 = [](char32_t code) { return QString::fromUcs4(&code, 1); };
    // Beyond the plane, codes count up from 90 30 81 30, which is U+10000, in steps of 12600,
    // 1260, 10 and 1 per byte. So 95 32 82 36 lies 5*12600 + 2*1260 + 1*10 + 6 = 65536 places
    // further on, at U+20000.
    const DecodeCase cases[] = {
        {"first beyond the plane", "\x90\x30\x81\x30", "gb18030", ucs4(0x10000)},
        {"last beyond the plane", "\xe3\x32\x9a\x35", "gb18030", ucs4(0x10FFFF)},
        {"among two-byte characters", "\xd6\xd0\x95\x32\x82\x36\xce\xc4", "gb18030",
         QString::fromUtf8("中") + ucs4(0x20000) + QString::fromUtf8("文")},
        {"four bytes inside the plane", "\x81\x30\x81\x30\x95\x32\x82\x36", "gb18030",
         QString(QChar(0x80)) + ucs4(0x20000)},
        {"after a byte that starts nothing", "a\xff\x95\x32\x82\x36", "gb18030",
         QStringLiteral("a") + QChar(QChar::ReplacementCharacter) + ucs4(0x20000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeText(c.bytes, QString::fromLatin1(c.coding)), c.expected) << c.name;
}

// Whatever the bytes, the same text as Qt's decoder: well-formed ones read by our own loop, the
// rest handed to Qt.
TEST(TextCodec, FromUtf8GivesWhatQtGives) {
    // The literal before "byte-order mark inside" is split because b is a hex digit and would be
    // read into the \xbf escape.
    const QList<QByteArray> fixed = {
        QByteArray(),
        "plain ascii",
        "\xe4\xb8\xad\xe6\x96\x87 \xc2\xa0 \xc3\xa9",
        "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xf0\x90\x80\x80",  // beyond the basic plane
        "\xef\xbb\xbf\xef\xbb\xbf"
        "two byte-order marks",
        "a\xef\xbb\xbf"
        "byte-order mark inside \xef\xbf\xbe\xef\xbf\xbf\xef\xbf\xbd\x7f",
        "\xee\x80\x80\xed\x9f\xbf\xe0\xa0\x80\xe1\x80\x80",  // edges of the three-byte range
        "a\xc0\xafz",                                        // overlong
        "a\xe0\x80\xafz",                                    // overlong
        "a\xf0\x80\x80\xafz",                                // overlong
        "a\xed\xa0\x80z",                                    // surrogate
        "a\xf4\x90\x80\x80z",                                // beyond U+10FFFF
        "a\xf5\x80\x80\x80z",
        "a\x80z",
        "\xe4\xb8",
        "\xe4",
        "\xf0\x9f\x98",
    };
    for (const QByteArray& bytes : fixed)
        EXPECT_EQ(fromUtf8(bytes.constData(), bytes.size()),
                  QString::fromUtf8(bytes.constData(), bytes.size()))
            << bytes.toHex().constData();

    // Short runs over the bytes that make and break sequences.
    const unsigned char alphabet[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                      0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE4,
                                      0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xBB};
    // The seed is fixed so that a failing run can be repeated.
    std::mt19937 random(7);
    // Both bounds are inclusive. The alphabet holds single bytes, so sizeof is its length: 21
    // entries, picks from 0 to 20.
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        // Lengths run from 0 to 8, room for two whole four-byte sequences.
        for (int n = round % 9; n > 0; --n)
            bytes += static_cast<char>(alphabet[pick(random)]);
        // The size is passed because the alphabet contains a zero byte.
        ASSERT_EQ(fromUtf8(bytes.constData(), bytes.size()),
                  QString::fromUtf8(bytes.constData(), bytes.size()))
            << bytes.toHex().constData();
    }
}

TEST(TextCodec, EncodesOrRefuses) {
    EXPECT_EQ(encodeText(QString::fromUtf8("斗破"), QStringLiteral("gbk")),
              QByteArray("\xb6\xb7\xc6\xc6"));
    EXPECT_EQ(encodeText(QString::fromUtf8("斗破"), QStringLiteral("utf-8")),
              QString::fromUtf8("斗破").toUtf8());
    // An emoji has no GBK code: sending "?" instead would search for a different title.
    EXPECT_FALSE(encodeText(QString::fromUtf8("斗破\xF0\x9F\x98\x80"), QStringLiteral("gbk")));
    // Decoding falls back to UTF-8 for an unknown name; encoding must not, even for plain ASCII.
    EXPECT_FALSE(encodeText(QStringLiteral("a"), QStringLiteral("no-such-charset")));
}

}  // namespace
}  // namespace tomeloom
