/*
 * Checks how the bytes of a page become text, given its Content-Type header, a byte-order mark,
 * the declarations in its markup and the bytes themselves. Three of the tests walk a table of
 * cases whose label is printed on failure, with bodies built by the encoding helpers. The first
 * two tests settle which declaration counts, the third what happens when it does not fit the
 * bytes, and the last holds utf8PageCharset, the shortcut for pages already in UTF-8, to the
 * answers of decodePageChecked.
 */
#include "engine/charset.h"

#include <gtest/gtest.h>

#include <QTextCodec>
#include <optional>

using tomeloom::DecodedPage;
using tomeloom::decodePage;
using tomeloom::decodePageChecked;

namespace {

// Only for text that GBK can hold; a character beyond it would not survive the encoding and has to
// go through gb18030().
QByteArray gbk(const QString& text) {
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

// A head longer than the first 4 KB, with its <meta> declaration at the end.
QByteArray longHead() {
    QByteArray head = "<html><head><title>t</title>";
    while (head.size() < 6000)
        head += "<link rel=\"stylesheet\" href=\"/css/reader.css\">\n";
    return head;
}

// "𠀀" lies outside GBK; GB18030 holds it in four bytes, as pages that claim gb2312 do.
const QString kBeyondGbk = QString::fromUtf8("\xF0\xA0\x80\x80");

// Handles kBeyondGbk only as the first character: its four bytes are put down by hand and gbk()
// encodes the rest. Further along in the text it would reach the GBK codec, which has no code for
// it. Plain GBK text needs no change, since its two-byte codes mean the same in GB18030.
QByteArray gb18030(const QString& text) {
    // Written out, not encoded by the codec that reads it back.
    if (text.startsWith(kBeyondGbk))
        return "\x95\x32\x82\x36" + gbk(text.mid(kBeyondGbk.size()));
    return gbk(text);
}

}  // namespace

TEST(Charset, DecodesByTheFirstDeclarationThatIsThere) {
    const QString chapter = QStringLiteral("第一章 风起");
    struct Case {
        const char* what;
        QByteArray body;
        QByteArray contentType;
        QString expected;
    };
    // Markup stays in the expected text, while a byte-order mark is dropped from it. Where two
    // declarations compete, the bytes fit only the one that should win: in "header beats meta" the
    // body is GBK, so obeying its utf-8 meta would garble the chapter. The gb2312 rows carry a
    // character that GBK lacks, so they fail if that label is taken literally.
    const Case cases[] = {
        {"header charset", gbk(chapter), "text/html; charset=GBK", chapter},
        {"quoted header charset", gbk(chapter), "text/html; charset=\"gbk\"", chapter},
        {"header beats meta", gbk(chapter) + "<meta charset=\"utf-8\">", "text/html;charset=gbk",
         chapter + QStringLiteral("<meta charset=\"utf-8\">")},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF" + chapter.toUtf8(), "text/html", chapter},
        {"byte-order mark beats meta", "\xEF\xBB\xBF<meta charset=gbk>" + chapter.toUtf8(),
         "text/html", QStringLiteral("<meta charset=gbk>") + chapter},
        {"meta charset", "<meta charset=\"gbk\">" + gbk(chapter), "",
         QStringLiteral("<meta charset=\"gbk\">") + chapter},
        {"meta http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />" +
             gb18030(kBeyondGbk),
         "text/html",
         QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" "
                        "/>") +
             kBeyondGbk},
        {"gb2312 header decodes as GB18030", gb18030(kBeyondGbk + chapter),
         "text/html; charset=gb2312", kBeyondGbk + chapter},
        {"nothing declared is utf-8", chapter.toUtf8(), "text/html", chapter},
        {"unknown charset falls back to utf-8", chapter.toUtf8(), "text/html; charset=x-nonsense",
         chapter},
        {"invalid utf-8 is replaced", QByteArray("a\xFF") + "b", "", QStringLiteral("a\uFFFDb")},
        {"meta after a long head", longHead() + "<meta charset=\"gbk\"></head>" + gbk(chapter), "",
         QString::fromLatin1(longHead()) + QStringLiteral("<meta charset=\"gbk\"></head>") +
             chapter},
        {"meta in capitals",
         "<HEAD><META HTTP-EQUIV='Content-Type' CONTENT='text/html; "
         "CHARSET=GBK'></HEAD>" +
             gbk(chapter),
         "",
         QStringLiteral("<HEAD><META HTTP-EQUIV='Content-Type' CONTENT='text/html; "
                        "CHARSET=GBK'></HEAD>") +
             chapter},
        {"meta just after the head, near the start", "</head><meta charset=gbk>" + gbk(chapter), "",
         QStringLiteral("</head><meta charset=gbk>") + chapter},
        {"xml declaration", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<p>" + gbk(chapter), "",
         QStringLiteral("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<p>") + chapter},
        {"meta before xml declaration",
         "<?xml version='1.0' encoding='utf-8'?><meta charset=gbk>" + gbk(chapter), "",
         QStringLiteral("<?xml version='1.0' encoding='utf-8'?><meta charset=gbk>") + chapter},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one has failed.
    for (const Case& c : cases)
        EXPECT_EQ(decodePage(c.body, c.contentType), c.expected) << c.what;
}

TEST(Charset, MetaPastTheHeadAndTheFirstWindowIsNotADeclaration) {
    // Past "</head>" and past the first 4 KB, as in a chapter that quotes markup in its text.
    const QByteArray page =
        longHead() + "</head><body><meta charset=gbk>" + gbk(QStringLiteral("章"));
    // Both limits must be passed for the declaration to be ignored. The table above has the two
    // near cases that do count: a meta beyond 4 KB in a head still open, and one after "</head>"
    // but near the start.
    EXPECT_EQ(tomeloom::charsetOfMeta(page), QByteArray());
    // No "</head>" ever comes here, yet the declaration after 71,680 blanks is not found: an
    // unclosed head does not extend the search without end.
    EXPECT_EQ(tomeloom::charsetOfMeta(QByteArray(70 * 1024, ' ') + "<meta charset=gbk>"),
              QByteArray());
}

TEST(Charset, AWrongDeclarationGivesWayToTheNextCandidateThatReads) {
    // Eight repeats give about 440 bytes of UTF-8 sentence, so that the 8 stray GBK bytes in a
    // later case remain a small share of the page.
    const QString chapter = QStringLiteral("<html><body><div id='content'>") +
                            QStringLiteral("第一章 风起云涌，少年踏上了修行之路。").repeated(8) +
                            QStringLiteral("</div></body></html>");
    struct Case {
        const char* what;
        QByteArray body;
        QByteArray contentType;
        // The charset the page was finally read with, and below it the one taken as declared. A
        // page that declares nothing counts as declaring utf-8, so an undeclared GBK page is also
        // expected to report a fallback.
        QByteArray charset;
        QByteArray declared;
    };
    const QByteArray utf8 = chapter.toUtf8();
    const QByteArray withMeta = "<meta charset=\"utf-8\">" + utf8;
    // A page rescued from a wrong declaration reports gb18030, whereas one that rightly declares
    // gbk keeps that name.
    const Case cases[] = {
        {"utf-16 header over utf-8 bytes, the page's own declaration next", withMeta,
         "text/html; charset=utf-16", "utf-8", "utf-16"},
        {"utf-16 header over utf-8 bytes, no page declaration", utf8, "text/html; charset=utf-16",
         "utf-8", "utf-16"},
        {"utf-8 header over gbk bytes", gbk(chapter), "text/html; charset=utf-8", "gb18030",
         "utf-8"},
        {"utf-8 meta over gbk bytes", "<meta charset=utf-8>" + gbk(chapter), "", "gb18030",
         "utf-8"},
        {"gbk page with no declaration", gbk(chapter), "text/html", "gb18030", "utf-8"},
        {"right declaration", gbk(chapter), "text/html; charset=gbk", "gbk", "gbk"},
        // An echoed keyword in another charset is the page's slip, not a wrong declaration.
        {"stray gbk bytes in a utf-8 page", utf8 + gbk(QStringLiteral("斗破苍穹")),
         "text/html; charset=utf-8", "utf-8", "utf-8"},
        // Nothing reads well: the declaration stands.
        {"nothing reads", QByteArray("<p>") + QByteArray(64, '\xFF'), "text/html; charset=utf-8",
         "utf-8", "utf-8"},
    };
    for (const Case& c : cases) {
        const DecodedPage page = decodePageChecked(c.body, c.contentType);
        EXPECT_EQ(page.charset, c.charset) << c.what;
        EXPECT_EQ(page.declared, c.declared) << c.what;
        EXPECT_EQ(page.fellBack(), c.charset != c.declared) << c.what;
        // Leaves out the case in which nothing reads, the one body without this tag. For the
        // others the phrase proves that the text was really decoded with the charset reported.
        if (c.body.contains("<html>")) {
            EXPECT_TRUE(page.text.contains(QStringLiteral("风起云涌"))) << c.what;
        }
    }
}

// A page parsed straight from its bytes must be the page decodePageChecked reads: the same
// charset, and text that is exactly its bytes. Every page the shortcut turns down goes the long
// way, so turning one down too many costs time, taking one too many changes the book.
TEST(Charset, PagesOfWellFormedUtf8AreTheirTextsBytes) {
    const QByteArray chapter = QStringLiteral("<p>第一章 风起云涌</p>").toUtf8();
    const QByteArray replacement = "\xEF\xBF\xBD";
    QByteArray controls;
    // Gives the 31 characters 0x01 to 0x1F, tab and line breaks included; NUL is left out.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    struct Case {
        const char* what;
        QByteArray body;
        QByteArray contentType;
        std::optional<QByteArray> charset;  // nothing: must be turned down
    };
    // The broken sequences each violate one rule of UTF-8: C0 BC and E0 80 BC are longer spellings
    // of "<", ED A0 80 and ED BF BF are the surrogates U+D800 and U+DFFF, F4 90 80 80 would be
    // U+110000, and E7 AB lacks its third byte. Replacement characters are weighed against the
    // rest: 15 after the chapter's 15 characters pass, as do 20 among 150, but 20 after a bare
    // "<p>" do not. A byte-order mark is turned down because decoding drops it, so the text would
    // no longer equal the bytes.
    const Case cases[] = {
        {"utf-8 meta", "<meta charset=\"UTF-8\">" + chapter, "text/html", "utf-8"},
        {"utf8 by another name", "<meta charset=utf8>" + chapter, "text/html", "utf8"},
        {"utf-8 header", chapter, "text/html; charset=utf-8", "utf-8"},
        {"no declaration", chapter, "text/html", "utf-8"},
        {"header names a charset unknown here", chapter, "text/html; charset=klingon", "utf-8"},
        {"every plane, noncharacters, DEL, a NUL",
         chapter + "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBE\xEF\xBF\xBF\x7F" +
             QByteArray(1, '\0'),
         "", "utf-8"},
        {"a few replacement characters are the page's own", chapter + replacement.repeated(15), "",
         "utf-8"},
        {"many, but among far more text", chapter.repeated(10) + replacement.repeated(20), "",
         "utf-8"},
        {"gbk header", chapter, "text/html; charset=gbk", std::nullopt},
        {"gbk meta", "<meta charset=gbk>" + chapter, "", std::nullopt},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF" + chapter, "", std::nullopt},
        {"utf-16 byte-order mark", "\xFF\xFE<\0p\0", "", std::nullopt},
        {"utf-16 header", chapter, "text/html; charset=utf-16", std::nullopt},
        {"overlong form", chapter + "\xC0\xBC", "", std::nullopt},
        {"overlong three bytes", chapter + "\xE0\x80\xBC", "", std::nullopt},
        {"surrogate", chapter + "\xED\xA0\x80", "", std::nullopt},
        {"surrogate right after other characters", chapter + "\xE4\xB8\x80\xED\xBF\xBF", "",
         std::nullopt},
        {"beyond U+10FFFF", chapter + "\xF4\x90\x80\x80", "", std::nullopt},
        {"cut short at the end", chapter + "\xE7\xAB", "", std::nullopt},
        {"lone continuation byte", chapter + "\x80", "", std::nullopt},
        {"gbk bytes", gbk(QStringLiteral("第一章")), "text/html; charset=utf-8", std::nullopt},
        // Readable bytes that read as mostly broken text give way to the next candidate.
        {"mostly replacement characters", "<p>" + replacement.repeated(20), "", std::nullopt},
        {"mostly control characters", "<p>" + controls, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tomeloom::utf8PageCharset(c.body, c.contentType), c.charset) << c.what;
        // A page turned down has no shortcut answer to compare with the long way.
        if (!c.charset)
            continue;
        const DecodedPage page = decodePageChecked(c.body, c.contentType);
        EXPECT_EQ(page.charset, *c.charset) << c.what;
        // Equal to the charset as well, so the long way must have reached the same answer without
        // falling back.
        EXPECT_EQ(page.declared, *c.charset) << c.what;
        // Encoding the text again must give back every byte, the NUL and the noncharacters
        // included; this is what allows the bytes to stand in for the text.
        EXPECT_EQ(page.text.toUtf8(), c.body) << c.what;
    }
}
