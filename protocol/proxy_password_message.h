#pragma once
// How the proxy's password reaches the processes that need it without a file or a command line,
// where other users could read it: the window puts it for the dispatcher in a message of its own,
// the dispatcher keeps it in memory and adds it to each job's start message, which travels on the
// job's standard input; the job takes it out before anything else reads the message, so no
// record it sends back, no history entry and no log line ever holds it.
#include <QString>
#include <optional>

#include "protocol/job_message.h"

namespace tomeloom {

inline constexpr const char* kTypeProxyPassword = "proxy_password";

// The window's message to the dispatcher; an empty password clears the one it keeps.
JobMessage makeProxyPasswordMessage(const QString& password);
// The password a message carries (the dispatcher's message, or a job's start message).
QString proxyPasswordOf(const JobMessage& message);
// Adds the password to a job's start message; nothing for an empty one.
void addProxyPassword(JobMessage& message, const QString& password);
// Takes the password out of a job's start message, which then holds none; nothing when it held
// none. The job makes it its process's (setProxyPassword()) before anything else reads the message.
std::optional<QString> takeProxyPassword(JobMessage& message);

}  // namespace tomeloom
