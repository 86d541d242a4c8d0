/*
 * Holds AdvertFilter to the result of a plain reference that removes the strings one after
 * another. Hand-written cases fix the rules for overlaps, joins and list order, random texts look
 * for combinations nobody thought of, and the last test uses the banner lists of the real site
 * rules. A filter is built from a list and applied to a text, and its result must equal the
 * reference's exactly.
 */
#include "crawler/advert_filter.h"

#include <gtest/gtest.h>

#include <random>

#include "catalogue/novel_source_data.h"

using namespace tomeloom;

namespace {

// What the filter must give: one removal pass per string, in list order.
QString removedOneByOne(QString text, const QStringList& adverts) {
    // Each pass goes over the text once and does not look back at what it has joined: removing
    // "ab" from "aabb" leaves "ab". A later string does see the joined text, which is why the
    // order of the list counts.
    for (const QString& advert : adverts)
        if (!advert.isEmpty())
            text.remove(advert, Qt::CaseSensitive);
    return text;
}

}  // namespace

TEST(AdvertFilter, GivesWhatRemovingEachStringInTurnGives) {
    struct Case {
        const char* what;
        QString text;
        QStringList adverts;
        QString expected;
    };
    // Both characters start with the same UTF-16 unit and differ in the second, so a match on the
    // first unit alone would tear a pair apart.
    const QString wide = QString::fromUcs4(U"\U00020000");  // a surrogate pair
    const QString wideToo = QString::fromUcs4(U"\U00020001");
    // List order decides between strings with a common start. From "abcabx", "ab" first takes both
    // occurrences and leaves "cx"; "abc" first leaves "abx", from which "ab" then leaves "x".
    const std::vector<Case> cases = {
        {"nothing to remove",
         QStringLiteral("正文"),
         {QStringLiteral("广告")},
         QStringLiteral("正文")},
        {"no strings", QStringLiteral("正文"), {}, QStringLiteral("正文")},
        {"empty strings remove nothing",
         QStringLiteral("ab"),
         {QString(), QStringLiteral("b")},
         QStringLiteral("a")},
        {"overlapping occurrences: leftmost first, not overlapping",
         QStringLiteral("aaaaa"),
         {QStringLiteral("aa")},
         QStringLiteral("a")},
        {"a removal joins a later string, which goes",
         QStringLiteral("abcd"),
         {QStringLiteral("bc"), QStringLiteral("ad")},
         QString()},
        {"a removal joins an earlier string, which stays",
         QStringLiteral("abcd"),
         {QStringLiteral("ad"), QStringLiteral("bc")},
         QStringLiteral("ad")},
        {"a removal joins the same string, which stays",
         QStringLiteral("aabb"),
         {QStringLiteral("ab")},
         QStringLiteral("ab")},
        {"a chain of joins",
         QStringLiteral("abcde"),
         {QStringLiteral("c"), QStringLiteral("bd"), QStringLiteral("ae")},
         QString()},
        {"a string that is another's start, shorter first",
         QStringLiteral("abcabx"),
         {QStringLiteral("ab"), QStringLiteral("abc")},
         QStringLiteral("cx")},
        {"a string that is another's start, longer first",
         QStringLiteral("abcabx"),
         {QStringLiteral("abc"), QStringLiteral("ab")},
         QStringLiteral("x")},
        {"a later string occurs, an earlier one only after a removal",
         QStringLiteral("xaYby"),
         {QStringLiteral("ab"), QStringLiteral("Y")},
         QStringLiteral("xaby")},
        {"a string of one character after a longer one that starts with it",
         QStringLiteral("aabxa"),
         {QStringLiteral("ab"), QStringLiteral("a")},
         QStringLiteral("x")},
        {"the same string twice in the list",
         QStringLiteral("aabb"),
         {QStringLiteral("ab"), QStringLiteral("ab")},
         QString()},
        {"a string cut off at the end of the text",
         QStringLiteral("xa"),
         {QStringLiteral("ab")},
         QStringLiteral("xa")},
        {"a string longer than the text",
         QStringLiteral("a"),
         {QStringLiteral("abc")},
         QStringLiteral("a")},
        {"characters beyond the basic plane, one sharing the other's first unit",
         wide + wideToo + wide,
         {wideToo},
         wide + wide},
        {"a non-breaking space banner across a removal",
         QStringLiteral("一\u00A0\u00A0最快&nbsp;更新\u00A0\u00A0二"),
         {QStringLiteral("&nbsp;"), QStringLiteral("\u00A0\u00A0最快更新\u00A0\u00A0")},
         QStringLiteral("一二")},
    };
    for (const Case& c : cases) {
        // The reference is held to the written result as well, since the tests below rely on it
        // alone.
        EXPECT_EQ(removedOneByOne(c.text, c.adverts), c.expected) << c.what;
        EXPECT_EQ(AdvertFilter(c.adverts).apply(c.text), c.expected) << c.what;
    }
}

// Short strings over a tiny alphabet make overlaps and joins in almost every text.
TEST(AdvertFilter, AgreesWithOneByOneRemovalOnRandomTexts) {
    // A fixed seed, so that a failing round comes up again on the next run.
    std::mt19937 random(20240611);
    const QString alphabet = QStringLiteral("ab广c");
    // Gives a word of 0 to most characters. Empty words are wanted: they put empty strings into
    // the list and now and then make an empty text.
    const auto word = [&](int most) {
        QString out;
        for (int n = std::uniform_int_distribution<int>(0, most)(random); n > 0; --n)
            out += alphabet.at(std::uniform_int_distribution<int>(0, alphabet.size() - 1)(random));
        return out;
    };
    int changed = 0;
    for (int round = 0; round < 4000; ++round) {
        QStringList adverts;
        // Up to six strings of at most four characters from an alphabet of four, so repeats and
        // common starts are frequent.
        for (int n = std::uniform_int_distribution<int>(0, 6)(random); n > 0; --n)
            adverts << word(4);
        const QString text = word(40);
        const QString expected = removedOneByOne(text, adverts);
        changed += expected != text;
        // Stops at the first difference and prints the text and the list, which is enough to make
        // a written case of it.
        ASSERT_EQ(AdvertFilter(adverts).apply(text), expected)
            << qPrintable(text) << " / " << qPrintable(adverts.join(QLatin1Char('|')));
    }
    // The texts must exercise removals, not only pass through.
    EXPECT_GT(changed, 1000);
}

TEST(AdvertFilter, AgreesWithOneByOneRemovalOnEverySitesBanners) {
    for (const auto& [site, rule] : crawl_source()) {
        // Without strings there is nothing to compare, and constFirst below needs a list that is
        // not empty.
        if (rule.s_replace.isEmpty())
            continue;
        // Chapter text with every banner of the site; every other one only cut in two by the
        // first, so that it stands whole only once the first is gone.
        QString text = QStringLiteral("第一段。\n");
        for (int i = 0; i < rule.s_replace.size(); ++i) {
            const QString& advert = rule.s_replace.at(i);
            // Banners at even places go in whole, those at odd places are split around the first.
            // With the list F, "abcd", G the text gets F, then "ab" F "cd", then G; the pass for F
            // makes "abcd" whole before its own turn. A single character cannot be halved, so it
            // goes in whole too.
            if (i % 2 == 0 || advert.size() < 2)
                text += advert + QStringLiteral("正文");
            else
                text += advert.left(advert.size() / 2) + rule.s_replace.constFirst() +
                        advert.mid(advert.size() / 2) + QStringLiteral("正文");
        }
        const QString expected = removedOneByOne(text, rule.s_replace);
        // Guards against a comparison in which nothing was removed.
        EXPECT_NE(expected, text) << qPrintable(site);
        EXPECT_EQ(AdvertFilter(rule.s_replace).apply(text), expected) << qPrintable(site);
    }
}
