#pragma once
// The stop message and the search's messages, typed. A search request of an all-sites search
// carries that search's id in allSites and is answered by a SiteSearchResult; any other is
// answered by a SearchResult, with the window's searchId when the request had one.
#include <QString>
#include <optional>

#include "protocol/job_message.h"
#include "protocol/members.h"

namespace tomeloom::protocol {

struct StopMessage {
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<StopMessage> fromJson(const JobMessage& json);
    bool operator==(const StopMessage&) const = default;
};

struct SearchRequest {
    QString keyword;
    QString novelSource;
    std::optional<QString> searchId;
    std::optional<QString> allSites;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<SearchRequest> fromJson(const JobMessage& json);
    bool operator==(const SearchRequest&) const = default;
};

struct SearchResult {
    // Nothing for a search whose first request failed (its data is the empty text).
    std::optional<HitList> hits;
    std::optional<QString> searchId;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<SearchResult> fromJson(const JobMessage& json);
    bool operator==(const SearchResult&) const = default;
};

struct SiteSearchResult {
    HitList hits;
    QString allSites;
    QString novelSource;
    QString failure;  // empty when the site was searched
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<SiteSearchResult> fromJson(const JobMessage& json);
    bool operator==(const SiteSearchResult&) const = default;
};

}  // namespace tomeloom::protocol
