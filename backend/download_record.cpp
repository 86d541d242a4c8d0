#include "backend/download_record.h"

#include "common/clock.h"
#include "protocol/chapter_range.h"
#include "protocol/download_control.h"

namespace tomeloom {
namespace {

DownloadMode modeOf(const QString& mode) {
    if (mode == QLatin1String(kModeContinue))
        return DownloadMode::Continue;
    if (mode == QLatin1String(kModeFill))
        return DownloadMode::Fill;
    if (mode == QLatin1String(kModeUpdate))
        return DownloadMode::Update;
    return DownloadMode::Fresh;
}

// What the window's tooltip shows of the book. The blurb is cut short: the store keeps it
// whole, and history.dat keeps this member with the record.
JobMessage detailsMember(const store::BookDetails& details) {
    constexpr int kBlurbShown = 300;
    JobMessage member = JobMessage::object();
    const auto add = [&](const char* key, const std::optional<QString>& value) {
        if (value)
            member[key] = toUtf8(*value);
    };
    add("author", details.author);
    add("category", details.category);
    add("status", details.status);
    add("update_time", details.updateTime);
    add("latest_chapter", details.latestChapter);
    if (details.description)
        add("description", details.description->size() > kBlurbShown
                               ? std::optional<QString>(details.description->left(kBlurbShown) +
                                                        QStringLiteral("…"))
                               : details.description);
    return member;
}

// At most this many titles go with the record; the count says how many there are in all.
constexpr int kMissingTitles = 100;

}  // namespace

jobs::DownloadRequest takeDownloadRequest(JobMessage& record) {
    jobs::DownloadRequest request;
    request.name = textField(record, "novel_name");
    request.site = textField(record, "novel_source");
    request.url = textField(record, "novel_url");
    request.mode = modeOf(textField(record, "mode"));
    request.author = textField(record, "novel_author");
    if (const auto given = record.find("conversion"); given != record.end() && given->is_string())
        request.conversion = fromUtf8(given->get<std::string>());
    record.erase("mode");
    record.erase("conversion");
    record.erase("novel_author");
    // The range stays with the record, so that a continue or an update keeps to it.
    if (record.contains(kMemberChapterRange)) {
        request.chapterRange = textField(record, kMemberChapterRange);
        const std::optional<ChapterRange> range = ChapterRange::parse(*request.chapterRange);
        if (range && range->all())
            record.erase(kMemberChapterRange);
    }
    return request;
}

void addDownloadOutcome(JobMessage& record, const jobs::DownloadOutcome& outcome) {
    if (outcome.finished) {
        record["size"] = toUtf8(outcome.size);
        record["novel_path"] = toUtf8(outcome.filePath);
        record["download_flag"] = static_cast<int>(Finished);
        if (const QStringList& missing = outcome.missing; !missing.isEmpty()) {
            record["missing"] = missing.size();
            JobMessage titles = JobMessage::array();
            for (int i = 0; i < missing.size() && i < kMissingTitles; ++i)
                titles.push_back(toUtf8(missing.at(i)));
            record["missing_chapters"] = titles;
            // Why each of those is missing, in the same order (empty where none is known).
            const QStringList& reasons = outcome.missingReasons;
            JobMessage why = JobMessage::array();
            for (int i = 0; i < reasons.size() && i < kMissingTitles; ++i)
                why.push_back(toUtf8(reasons.at(i)));
            record["missing_reasons"] = why;
        }
        if (outcome.newChapters)
            record["new_chapters"] = *outcome.newChapters;
        if (outcome.epubPath)
            record["epub_path"] = toUtf8(*outcome.epubPath);
        if (outcome.epubError)
            record["epub_error"] = toUtf8(*outcome.epubError);
    } else {
        record["download_flag"] = static_cast<int>(Failed);
        if (outcome.cancelled)
            record["cancelled"] = true;
        else
            record[kFailureReasonMember] = toUtf8(outcome.failureReason);
    }
    if (outcome.details)
        record["novel_details"] = detailsMember(*outcome.details);
    record["endTime"] = toUtf8(currentTimeText());
}

}  // namespace tomeloom
