#include "protocol/site_search.h"

namespace tomeloom {

JobMessage makeSiteSearchRequest(const QString& keyword, const QString& site,
                                 const QString& searchId) {
    JobMessage request = makeSearchRequest(keyword, site);
    request[kAllSitesMember] = toUtf8(searchId);
    return request;
}

QString allSitesSearchId(const JobMessage& message) {
    return textField(message, kAllSitesMember);
}

std::string encodeSiteSearchResult(const QString& searchId, const QString& site,
                                   const HitList& hits, const QString& failure, int* kept) {
    const auto build = [&](const HitList& some) {
        JobMessage message = makeSearchResult(some);
        message["type"] = kTypeSiteSearchResult;
        message[kAllSitesMember] = toUtf8(searchId);
        message["novel_source"] = toUtf8(site);
        message["failure"] = toUtf8(failure);
        return encodeMessage(message);
    };
    int count = 0;
    encodeSearchResult(hits, &count);
    // The members around the hits take a little room of their own: fewer hits where they do.
    std::string bytes = build(hits.mid(0, count));
    while (bytes.size() > kMaxMessageBytes && count > 0)
        bytes = build(hits.mid(0, --count));
    if (kept)
        *kept = count;
    return bytes;
}

}  // namespace tomeloom
