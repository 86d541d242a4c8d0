#pragma once
// The site check, run with the jobs' own code: the search job's search of a site and the novel
// spider's reading of an index page and a chapter page, so that it fails exactly where a search
// or a download from the window would.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <vector>

#include "catalogue/novel_source_data.h"
#include "protocol/site_check.h"

namespace tomeloom::jobs {

// How long the check waits for an index or chapter page, and how often it tries one again.
struct SiteCheckSettings {
    std::chrono::milliseconds pageTimeout{std::chrono::seconds(30)};
    int retryTimes = 1;
};

// One site: a search for `keyword`, the first hit's chapter index, the first chapter it lists.
SiteCheckRow checkSite(const QString& site, const QString& keyword,
                       const SearchRuleTable& searchRules, const ChapterRuleTable& chapterRules,
                       const SiteCheckSettings& settings = {});

// Every site of `searchRules`, all at once; `onRow` (when given) hears of each site as it is
// done, in the order the sites finish. It is called from the thread that called checkSites,
// never from a site's own, so what it puts cannot overtake the end the caller puts after. The
// rows come back in the order of the sites.
std::vector<SiteCheckRow> checkSites(const QString& keyword, const SearchRuleTable& searchRules,
                                     const ChapterRuleTable& chapterRules,
                                     const std::function<void(const SiteCheckRow&)>& onRow = {},
                                     const SiteCheckSettings& settings = {});

}  // namespace tomeloom::jobs
