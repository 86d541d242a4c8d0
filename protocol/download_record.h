#pragma once
// A download record: what the window asks a download job for, what the job answers with, and,
// keyed by its novel name, an entry of the history file. Every member is optional, since a
// history entry written by another version may lack any of them; a record made here has the
// first ten. A request's "mode", "conversion" and "novel_author" travel with it to the job,
// which takes them off before it answers.
//
//     DownloadRecord record = DownloadRecord::started(name, url, site, now);
//     record.mode = QString::fromLatin1(kModeUpdate);
//     queue.put(encodeMessage(record.toJson()));
//     ...
//     if (const auto answer = DownloadRecord::fromJson(message)) ... answer->downloadFlag ...
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "protocol/job_message.h"
#include "protocol/members.h"

namespace tomeloom::protocol {

struct DownloadRecord {
    std::optional<QString> type;
    std::optional<std::int64_t> rowNum;
    std::optional<std::int64_t> downloadFlag;  // DownloadFlag
    std::optional<QString> novelName;
    std::optional<QString> novelUrl;
    std::optional<QString> novelSource;
    std::optional<QString> startTime;
    std::optional<QString> endTime;  // "--" until it ends
    std::optional<QString> size;
    std::optional<QString> novelPath;
    // Of a request.
    std::optional<QString> novelAuthor;
    std::optional<QString> mode;
    std::optional<QString> conversion;
    std::optional<QString> chapterRange;
    // Of an answer.
    std::optional<std::int64_t> missing;
    std::optional<QStringList> missingChapters;
    std::optional<QStringList> missingReasons;
    std::optional<std::int64_t> newChapters;
    std::optional<QString> epubPath;
    std::optional<QString> epubError;
    std::optional<bool> cancelled;
    std::optional<QString> failureReason;
    // What the index page said of the book: "author", "category", ... as texts.
    std::optional<JobMessage> novelDetails;
    OtherMembers other;

    // A new download's record: flag 1, row 0, "--" for end time, size and path.
    static DownloadRecord started(const QString& name, const QString& url, const QString& source,
                                  const QString& startTime);

    JobMessage toJson() const;
    // Any JSON object reads as a record (a history entry need not say its type); nothing for
    // anything else.
    static std::optional<DownloadRecord> fromJson(const JobMessage& json);

    bool operator==(const DownloadRecord&) const = default;
};

// The first member of a history entry whose type no version of the program writes it with, and
// its value; nothing when there is none. Only the members that every reader relies on count.
std::optional<std::pair<std::string, JobMessage>> mistypedRecordMember(const JobMessage& json);

// Two members of a history entry that the history's own bookkeeping reads for every entry,
// without the cost of reading the whole record: its name (nothing when it has no text name)
// and its start time (empty when it has none).
std::optional<std::string> recordName(const JobMessage& json);
std::string recordStartTime(const JobMessage& json);

}  // namespace tomeloom::protocol
