// Any page body, read by every site's search rules (as the first result page of a search) and by
// every site's chapter rules (as an index page and as a chapter page): nothing may crash, and a
// page either adds whole hits, each of one row of the page, or nothing.
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "backend/main_run.h"
#include "crawler/novel_spider.h"
#include "engine/response.h"
#include "engine/spider.h"
#include "platform/message_queue.h"
#include "web/html_document.h"
#include "web/text_codec.h"

namespace {

struct Setup {
    Setup() {
        // The job echoes and logs each page it cannot read; keep that out of the fuzzer's way.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        dir.setAutoRemove(true);
        QDir::setCurrent(dir.path());
        QDir().mkdir(QStringLiteral("log"));
    }
    QTemporaryDir dir;
};

// What the page's columns hold, read straight off the page by the rule's expressions.
struct Columns {
    QStringList values[5];  // name, url, author, latest chapter, update time
    bool given[5] = {true, true, false, false, false};
    QString pattern[5];
};

Columns columnsOf(const tomeloom::HtmlDocument& page, const tomeloom::SearchRule& rule) {
    Columns c;
    const QString xpaths[5] = {rule.novel_list_name_xpath, rule.novel_list_url_xpath,
                               rule.novel_author_xpath, rule.novel_latestChapter_xpath,
                               rule.novel_updateTime_xpath};
    const QString patterns[5] = {rule.dispose_name, rule.dispose_url, rule.dispose_author,
                                 rule.dispose_latestChapter, rule.dispose_updateTime};
    for (int f = 0; f < 5; ++f) {
        c.pattern[f] = patterns[f];
        if (f >= 2)
            c.given[f] = !xpaths[f].isEmpty();
        if (c.given[f])
            c.values[f] = page.xpath(xpaths[f]);
    }
    return c;
}

// A page adds whole hits or nothing: either no hit, or one hit for each row that every column
// has, each made of that row's values (cut by the column's cleaning expression where it has one)
// and "--" for a column the site does not give.
void checkHits(const QByteArray& body, const tomeloom::SearchRule& rule,
               const tomeloom::HitList& hits) {
    const tomeloom::HtmlDocument page =
        tomeloom::HtmlDocument::parse(tomeloom::decodeText(body, rule.html_coding));
    if (page.isEmpty()) {
        if (!hits.isEmpty())
            std::abort();
        return;
    }
    const Columns c = columnsOf(page, rule);
    int rows = c.values[0].size();
    for (int f = 1; f < 5; ++f)
        if (c.given[f])
            rows = std::min(rows, c.values[f].size());
    if (hits.isEmpty()) {
        // Rows that were there can only have been refused by a cleaning expression.
        bool refusable = false;
        for (int f = 0; f < 5; ++f)
            refusable = refusable || (c.given[f] && !c.pattern[f].isEmpty());
        if (rows > 0 && !refusable)
            std::abort();
        return;
    }
    if (hits.size() != rows)
        std::abort();
    for (int k = 0; k < rows; ++k) {
        const tomeloom::Hit& hit = hits[k];
        if (hit.size() != 5)
            std::abort();
        for (int f = 0; f < 5; ++f) {
            if (f == 1)
                continue;  // the address is joined to the site's, checked by the unit tests
            if (!c.given[f]) {
                if (hit[f] != QStringLiteral("--"))
                    std::abort();
            } else {
                // The site's text loses its control characters after the cleaning expression;
                // dropping characters keeps a part of the value a part of what is left of it.
                const QString value = tomeloom::withoutControlCharacters(c.values[f][k]);
                if (c.pattern[f].isEmpty() ? hit[f] != value : !value.contains(hit[f]))
                    std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomeloom;
    static Setup setup;
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));

    MainRun job = MainRun::attach(platform::MessageQueue("ipc:///nonexistent/d"),
                                  platform::MessageQueue("ipc:///nonexistent/r"));
    for (const auto& [key, rule] : novel_source()) {
        job.novel_source = key;
        job.search_result.clear();
        job.par_page(body);
        checkHits(body, rule, job.search_result);
    }

    for (const auto& [key, rule] : crawl_source()) {
        const NovelSpider spider(key + QStringLiteral("|书|http://example.com/book/"));
        const Request request = Request::get(QStringLiteral("http://example.com/book/"), {});
        const Response page(request, request.url, 200, HeaderList(), body);
        SpiderOutput output;
        try {
            spider.parse(page, output);
            spider.parse_info(page, 1, output);
        } catch (const XPathError&) {
            std::abort();  // the catalogue's expressions are fixed and valid
        }
    }
    return 0;
}
