/*
 * Checks how a link found on a page becomes a full address, and how hosts and IP addresses are
 * then judged. linkAddress works from the prefix and suffix of a rule and falls back on the page
 * address where plain joining would give a wrong result. resolveUrl is the standard resolution of
 * a reference against a base. The host and address tests cover reading a host from a URL, matching
 * it to a domain and recognising private addresses.
 */
#include "web/url_resolution.h"

#include <gtest/gtest.h>

#include "web/net_address.h"

namespace tomeloom {
namespace {

// The four strings after the label are the arguments of linkAddress in order, followed by its
// result. An empty prefix means the rule joins nothing, an empty page that there is no base.
struct LinkCase {
    const char* what;
    const char* prefix;
    const char* link;
    const char* suffix;
    const char* page;
    const char* expected;
};

TEST(LinkAddress, KeepsEveryRightJoinAndResolvesTheRest) {
    const LinkCase cases[] = {
        // Joins that were right stay exactly as they were.
        {"site-relative onto an origin", "https://www.a.test", "/0_12/1001.html", "",
         "https://www.a.test/0_12/", "https://www.a.test/0_12/1001.html"},
        {"relative onto an index with a slash", "http://www.a.test/xiaoshuo/12/", "1001.html", "",
         "http://www.a.test/xiaoshuo/12/", "http://www.a.test/xiaoshuo/12/1001.html"},
        {"relative onto an index and a separator", "http://www.a.test/t/12/", "1001.html", "",
         "http://www.a.test/t/12", "http://www.a.test/t/12/1001.html"},
        {"word onto a base with a path, then a suffix", "https://b.a.test/xstxt/", "34", "/",
         "https://m.a.test/s.php", "https://b.a.test/xstxt/34/"},
        {"protocol-relative stays on the host", "https://www.a.test", "//evil.test/x", "",
         "https://www.a.test/1/", "https://www.a.test//evil.test/x"},
        // Links that the glue broke.
        {"relative onto a bare origin", "https://www.biquge.biz", "14482860.html", "",
         "https://www.biquge.biz/0_12/", "https://www.biquge.biz/0_12/14482860.html"},
        {"user part glued into the host", "https://www.a.test", "@127.0.0.1:8443/x", "",
         "https://www.a.test/book/1/", "https://www.a.test/book/1/@127.0.0.1:8443/x"},
        {"dot glued into the host", "https://www.a.test", ".evil.test/x", "",
         "https://www.a.test/book/1/", "https://www.a.test/book/1/.evil.test/x"},
        {"parent segments", "https://www.a.test", "../2/3.html", "", "https://www.a.test/b/1/",
         "https://www.a.test/b/2/3.html"},
        {"absolute link taken as it is", "https://www.a.test", "http://cdn.a.test/1.html", "/",
         "https://www.a.test/b/", "http://cdn.a.test/1.html"},
        {"scheme in another case", "https://www.a.test/b/", "HTTPS://www.a.test/2.html", "",
         "https://www.a.test/b/", "HTTPS://www.a.test/2.html"},
        // White space that browsers drop.
        {"spaces and line breaks around", "https://www.a.test", " \t/1.html\r\n", "",
         "https://www.a.test/", "https://www.a.test/1.html"},
        {"line break inside", "https://www.a.test", "/1\n.html", "", "https://www.a.test/",
         "https://www.a.test/1.html"},
        {"absolute with a trailing line feed", "", "https://www.a.test/b/\n", "",
         "https://www.a.test/s", "https://www.a.test/b/"},
        // No prefix: the rule joins nothing, so the page is the only base there is.
        {"no prefix, site-relative", "", "/book/1/", "/", "http://www.a.test/search.php?x=1",
         "http://www.a.test/book/1/"},
        {"no prefix, relative", "", "b/1/", "", "http://www.a.test/s/search.php",
         "http://www.a.test/s/b/1/"},
        {"no prefix, no page", "", "/book/1/", "", "", "/book/1/"},
        {"nothing to resolve against keeps the glue", "https://www.a.test", "1.html", "", "",
         "https://www.a.test1.html"},
    };
    for (const LinkCase& c : cases)
        EXPECT_EQ(linkAddress(QString::fromUtf8(c.prefix), QString::fromUtf8(c.link),
                              QString::fromUtf8(c.suffix), QString::fromUtf8(c.page)),
                  QString::fromUtf8(c.expected))
            << c.what;
}

TEST(LinkAddress, ResolvesReferencesAsTheStandardDoes) {
    // The normal and abnormal examples of RFC 3986, section 5.4.
    const QString base = QStringLiteral("http://a/b/c/d;p?q");
    // A relative path replaces what follows the last slash of the base, so "g" lands in /b/c/.
    // Parent segments beyond the root are dropped: "../../../g" has one too many and still gives
    // /g. An empty reference and "#s" keep the query of the base, while "?y" replaces it. Dots
    // inside a query are plain text, hence "g?y/./x" is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(resolveUrl(base, QString::fromUtf8(reference)), QString::fromUtf8(expected))
            << reference;
    EXPECT_EQ(resolveUrl(QStringLiteral("http://a"), QStringLiteral("g")),
              QStringLiteral("http://a/g"));
}

TEST(LinkAddress, HostsAndDomains) {
    // The host comes back in lower case and without its port, ready for comparison.
    EXPECT_EQ(hostOfUrl(QStringLiteral("https://WWW.A.test:8443/x")), QStringLiteral("www.a.test"));
    // An @ after the first slash of the path belongs to the path and does not mark a user name.
    EXPECT_EQ(hostOfUrl(QStringLiteral("https://www.a.test/book/1/@127.0.0.1:8443/x")),
              QStringLiteral("www.a.test"));
    // A URL without a host part gives an empty string.
    EXPECT_EQ(hostOfUrl(QStringLiteral("javascript:void(0)")), QString());
    EXPECT_TRUE(hostLiesIn(QStringLiteral("www.a.test"), QStringLiteral("a.test")));
    EXPECT_TRUE(hostLiesIn(QStringLiteral("a.test"), QStringLiteral("A.test")));
    // The match has to begin at a dot or cover the whole host; a bare suffix comparison would
    // accept this one.
    EXPECT_FALSE(hostLiesIn(QStringLiteral("evila.test"), QStringLiteral("a.test")));
    EXPECT_FALSE(hostLiesIn(QStringLiteral("a.test.evil"), QStringLiteral("a.test")));
    // Two empty strings are equal, yet a URL without a host must not count as lying in a domain.
    EXPECT_FALSE(hostLiesIn(QString(), QString()));
}

TEST(NetAddress, TellsPrivateAndLocalAddressesFromPublicOnes) {
    // Cases sit on both sides of the range edges: 172.16 to 172.31 is private, 172.15 and 172.32
    // are not; fe80 to febf is link-local, fec0 is outside. An IPv4 address mapped into IPv6 is
    // judged by its IPv4 part, also in hex: ::ffff:7f00:1 is 127.0.0.1. Names and malformed
    // addresses give false, so false does not mean that the text is a public address; "localhost"
    // has to be resolved before it can be judged.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.0.1", false},
        {"192.168.1.1", true},
        {"192.169.1.1", false},
        {"169.254.169.254", true},
        {"0.0.0.0", true},
        {"8.8.8.8", false},
        {"203.0.113.5", false},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"FE80::1%eth0", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd12:3456::1", true},
        {"fc00::", true},
        {"2001:db8::1", false},
        {"::ffff:127.0.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"::ffff:7f00:1", true},
        {"[::1]", true},
        {"1:2:3:4:5:6:7:8", false},
        {"localhost", false},
        {"", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1::2::3", false},
        {"1:2:3:4:5:6:7:8:9", false},
    };
    for (const auto& [address, isPrivate] : cases)
        EXPECT_EQ(isPrivateAddress(QString::fromLatin1(address)), isPrivate) << address;
}

}  // namespace
}  // namespace tomeloom
