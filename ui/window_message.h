#pragma once
// What the window makes of a message from its listener: the typed message of each type it
// routes, read once, so that no handler looks a member up by its name. A message of any other
// type reads as nothing (std::monostate) and is ignored.
#include <variant>

#include "protocol/control_messages.h"
#include "protocol/download_record.h"
#include "protocol/job_message.h"
#include "protocol/search_messages.h"

namespace tomeloom {

using WindowMessage =
    std::variant<std::monostate, protocol::SearchResult, protocol::SiteSearchResult,
                 protocol::DownloadRecord, protocol::DownloadTurn, protocol::DownloadProgress,
                 protocol::SiteCheckRowMessage, protocol::SiteCheckDone>;

// A search result that cannot be read still ends the wait for it: it reads as a search that
// found nothing. A message of another routed type that lacks what it needs reads as nothing.
WindowMessage readWindowMessage(const JobMessage& message);

}  // namespace tomeloom
