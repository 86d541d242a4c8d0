/*
 * Reads a job message's type string and hands the message to the one parser for that type. A type
 * outside the chain, or a parse that fails, ends as std::monostate, except for a search, which
 * falls back to an empty result.
 */
#include "ui/window_message.h"

#include "protocol/download_control.h"
#include "protocol/download_turn.h"
#include "protocol/site_check.h"
#include "protocol/site_search.h"

namespace tomeloom {

namespace {

template <typename Message>
WindowMessage readOr(const JobMessage& message) {
    // The parsed value is moved into the variant, so a large record is not copied.
    if (auto read = Message::fromJson(message))
        return std::move(*read);
    return std::monostate();
}

}  // namespace

WindowMessage readWindowMessage(const JobMessage& message) {
    const QString type = messageType(message);
    if (type == QLatin1String(kTypeSearch))
        return protocol::SearchResult::fromJson(message).value_or(protocol::SearchResult{});
    if (type == QLatin1String(kTypeDownload))
        return readOr<protocol::DownloadRecord>(message);
    // Both types give the same alternative, so the variant's index alone does not tell waiting
    // from started.
    if (type == QLatin1String(kTypeDownloadWaiting) || type == QLatin1String(kTypeDownloadStarted))
        return readOr<protocol::DownloadTurn>(message);
    if (type == QLatin1String(kTypeDownloadProgress))
        return readOr<protocol::DownloadProgress>(message);
    if (type == QLatin1String(kTypeSiteSearchResult))
        return readOr<protocol::SiteSearchResult>(message);
    if (type == QLatin1String(kTypeSiteCheckRow))
        return readOr<protocol::SiteCheckRowMessage>(message);
    if (type == QLatin1String(kTypeSiteCheckDone))
        return readOr<protocol::SiteCheckDone>(message);
    return std::monostate();
}

}  // namespace tomeloom
