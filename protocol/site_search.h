#pragma once
// One search over every site: the window sends one search request per site, each carrying the
// member "all_sites" with the id of that search, and each job answers with a result of its own
// type that names its site and, where the site could not be searched, why. Such a job shows no
// box; the window sums the failures up in one when the last site has answered.
#include <QString>
#include <string>

#include "protocol/job_message.h"

namespace tomeloom {

inline constexpr const char* kAllSitesMember = "all_sites";
inline constexpr const char* kTypeSiteSearchResult = "site_search_result";

// window -> download_quequ: a search request of type "1" with the member "all_sites": id.
JobMessage makeSiteSearchRequest(const QString& keyword, const QString& site,
                                 const QString& searchId);
// The id of the all-sites search a request or result belongs to; empty for a plain search.
QString allSitesSearchId(const JobMessage& message);

// job -> result_quequ:
// {"type":"site_search_result","all_sites":id,"novel_source":site,"data":[hits],"failure":why}
// `failure` is empty when the site was searched (whether or not it found anything). As many
// hits, from the first on, as keep the message within kMaxMessageBytes; `kept` says how many.
std::string encodeSiteSearchResult(const QString& searchId, const QString& site,
                                   const HitList& hits, const QString& failure,
                                   int* kept = nullptr);

}  // namespace tomeloom
