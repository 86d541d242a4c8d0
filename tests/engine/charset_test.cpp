#include "engine/charset.h"

#include <gtest/gtest.h>

#include <QTextCodec>

using tomeloom::decodePage;

namespace {

QByteArray gbk(const QString& text) {
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

// "𠀀" lies outside GBK; GB18030 holds it in four bytes, as pages that claim gb2312 do.
const QString kBeyondGbk = QString::fromUtf8("\xF0\xA0\x80\x80");

QByteArray gb18030(const QString& text) {
    return QTextCodec::codecForName("GB18030")->fromUnicode(text);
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodePage(c.body, c.contentType), c.expected) << c.what;
}
