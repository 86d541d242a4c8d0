/*
 * Makes the request for one site of an all-sites search and encodes that site's answer within the
 * message size limit.
 */
#include "protocol/site_search.h"

#include "protocol/search_messages.h"

namespace tomeloom {

JobMessage makeSiteSearchRequest(const QString& keyword, const QString& site,
                                 const QString& searchId) {
    protocol::SearchRequest request;
    request.keyword = keyword;
    request.novelSource = site;
    // The id goes into allSites and searchId stays unset, which marks the request as part of an
    // all-sites search.
    request.allSites = searchId;
    return request.toJson();
}

QString allSitesSearchId(const JobMessage& message) {
    return textField(message, kAllSitesMember);
}

std::string encodeSiteSearchResult(const QString& searchId, const QString& site,
                                   const HitList& hits, const QString& failure, int* kept) {
    const auto build = [&](const HitList& some) {
        return encodeMessage(
            protocol::SiteSearchResult{some, searchId, site, failure, {}}.toJson());
    };
    int count = 0;
    // Called only for its count, a first estimate of how many hits fit.
    encodeSearchResult(hits, &count);
    // The members around the hits take a little room of their own: fewer hits where they do.
    std::string bytes = build(hits.mid(0, count));
    // Drops one hit from the end at a time and encodes again, stopping at none even if the message
    // is still too long.
    while (bytes.size() > kMaxMessageBytes && count > 0)
        bytes = build(hits.mid(0, --count));
    if (kept)
        *kept = count;
    return bytes;
}

}  // namespace tomeloom
