// Any page body, read by every site's search rules (as the first result page of a search) and by
// every site's chapter rules (as an index page and as a chapter page): nothing may crash, and a
// page either adds whole hits or nothing.
#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/main_run.h"
#include "crawler/novel_spider.h"
#include "engine/response.h"
#include "engine/spider.h"
#include "platform/message_queue.h"

namespace {

struct Setup {
    Setup() {
        // The job echoes and logs each page it cannot read; keep that out of the fuzzer's way.
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        dir.setAutoRemove(true);
        QDir::setCurrent(dir.path());
        QDir().mkdir(QStringLiteral("log"));
    }
    QTemporaryDir dir;
};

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
        for (const Hit& hit : job.search_result)
            if (hit.size() != 5) std::abort();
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
