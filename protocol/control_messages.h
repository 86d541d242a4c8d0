#pragma once
// The messages around the downloads, the queues, the proxy's password and the site check,
// typed. A download's progress, cancel and turn name it as the window's row does: by its novel
// name and start time.
#include <QString>
#include <optional>
#include <string>

#include "protocol/job_message.h"
#include "protocol/members.h"
#include "protocol/site_check.h"

namespace tomeloom::protocol {

struct DownloadProgress {
    QString novelName;
    QString startTime;
    int done = 0;
    int total = 0;
    int failed = 0;
    int throttledSeconds = 0;  // 0: the site does not hold the download back
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<DownloadProgress> fromJson(const JobMessage& json);
    bool operator==(const DownloadProgress&) const = default;
};

struct DownloadCancel {
    QString novelName;
    QString startTime;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<DownloadCancel> fromJson(const JobMessage& json);
    bool operator==(const DownloadCancel&) const = default;
};

// A download waits its turn (started false) or its job starts after waiting (started true).
struct DownloadTurn {
    bool started = false;
    QString novelName;
    QString startTime;
    // Of a waiting download, as it was asked.
    std::optional<QString> mode;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<DownloadTurn> fromJson(const JobMessage& json);
    bool operator==(const DownloadTurn&) const = default;
};

struct QueueReader {
    std::string queue;   // the endpoint the window made
    std::string reader;  // where the dispatcher bound it
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<QueueReader> fromJson(const JobMessage& json);
    bool operator==(const QueueReader&) const = default;
};

struct ProxyPassword {
    QString password;  // empty clears the one the dispatcher keeps
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<ProxyPassword> fromJson(const JobMessage& json);
    bool operator==(const ProxyPassword&) const = default;
};

struct SiteCheckRequest {
    QString checkId;
    QString keyword;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<SiteCheckRequest> fromJson(const JobMessage& json);
    bool operator==(const SiteCheckRequest&) const = default;
};

struct SiteCheckRowMessage {
    QString checkId;
    SiteCheckRow row;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<SiteCheckRowMessage> fromJson(const JobMessage& json);
    bool operator==(const SiteCheckRowMessage& o) const;
};

struct SiteCheckDone {
    QString checkId;
    bool passed = false;
    OtherMembers other;

    JobMessage toJson() const;
    static std::optional<SiteCheckDone> fromJson(const JobMessage& json);
    bool operator==(const SiteCheckDone&) const = default;
};

// The members of a row without its message's type and check id, as the check's JSON for
// scripts lists them.
JobMessage siteCheckRowJson(const SiteCheckRow& row);
// The name of the member in which a job's start message carries the proxy's password.
inline constexpr const char* kProxyPasswordMember = "proxy_password";

}  // namespace tomeloom::protocol
