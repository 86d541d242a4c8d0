#pragma once
// Why a request failed, in the words the user reads: plain Chinese, naming the host, for the
// second line of a box, a row's tooltip or a site's line in a summary. The engine's own texts
// (libcurl's English, "HTTP status 503") stay in the logs; this is the one place that turns a
// failure into what the window and the command line show.
#include <QString>
#include <optional>

#include "engine/request.h"

namespace tomeloom {

// The engine's text for a request that ended on an HTTP status, and the status back from it.
QString statusFailureText(int status);
std::optional<int> statusOfFailureText(const QString& text);

// "HTTP 503（服务暂时不可用）": a status with what it means.
QString httpStatusMeaning(int status);

// A site answered `status` where a page was wanted; 429 (and 503 with a Retry-After, when
// `throttled`) is the site holding the program back.
QString statusReason(int status, const QString& host, bool throttled = false);

// A request to `host` that failed with `kind`; `engineText` is what the engine said (a status
// text, or a reason of the spider's own that is already Chinese).
QString failureReason(FailureKind kind, const QString& engineText, const QString& host);

}  // namespace tomeloom
