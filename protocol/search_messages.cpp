/*
 * Translates the stop and search messages between JSON and typed structs. Each fromJson first
 * checks "type", then reads its members and returns nothing if a required one is missing or
 * mistyped; what is left goes into other, and toJson merges it back. A search request and its
 * result share one type, so their members tell them apart: a request needs "keyword" and
 * "novel_source", a result needs "data".
 */
#include "protocol/search_messages.h"

#include "protocol/site_search.h"

namespace tomeloom::protocol {

JobMessage StopMessage::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeStop);
    return std::move(out).finish();
}

std::optional<StopMessage> StopMessage::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeStop))
        return std::nullopt;
    MemberReader in(json);
    // The value is known already; reading it marks "type" as taken. Otherwise it would land in
    // other.extra, and a message read would not equal the same message made here.
    in.text("type");
    return StopMessage{in.rest()};
}

JobMessage SearchRequest::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeSearch);
    out.put("keyword", keyword);
    out.put("novel_source", novelSource);
    out.put(kSearchIdMember, searchId);
    out.put(kAllSitesMember, allSites);
    return std::move(out).finish();
}

std::optional<SearchRequest> SearchRequest::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeSearch))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    SearchRequest request;
    const auto keyword = in.text("keyword");
    const auto source = in.text("novel_source");
    if (!keyword || !source)
        return std::nullopt;
    request.keyword = *keyword;
    request.novelSource = *source;
    request.searchId = in.text(kSearchIdMember);
    request.allSites = in.text(kAllSitesMember);
    request.other = in.rest();
    return request;
}

JobMessage SearchResult::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeSearch);
    // An empty hit list is written as an empty array, which keeps a search that found nothing
    // distinct from one that failed.
    if (hits)
        out.put("data", *hits);
    else
        out.put("data", JobMessage(""));
    out.put(kSearchIdMember, searchId);
    return std::move(out).finish();
}

std::optional<SearchResult> SearchResult::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeSearch) || !json.contains("data"))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    SearchResult result;
    result.hits = in.hits("data");
    // Data that is not a list of hits is accepted only as the empty text. Any other text, or a
    // value of another type, for which text() gives nothing, rejects the message.
    if (!result.hits && in.text("data") != QString())
        return std::nullopt;
    result.searchId = in.text(kSearchIdMember);
    result.other = in.rest();
    return result;
}

JobMessage SiteSearchResult::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeSiteSearchResult);
    out.put("data", hits);
    out.put(kAllSitesMember, allSites);
    out.put("novel_source", novelSource);
    out.put("failure", failure);
    return std::move(out).finish();
}

std::optional<SiteSearchResult> SiteSearchResult::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeSiteSearchResult))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto hits = in.hits("data");
    const auto allSites = in.text(kAllSitesMember);
    const auto source = in.text("novel_source");
    const auto failure = in.text("failure");
    // All four must be present, even "failure" when it is empty and "data" when it lists no hits.
    if (!hits || !allSites || !source || !failure)
        return std::nullopt;
    return SiteSearchResult{*hits, *allSites, *source, *failure, in.rest()};
}

}  // namespace tomeloom::protocol
