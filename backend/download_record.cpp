#include "backend/download_record.h"

#include "common/clock.h"
#include "protocol/chapter_range.h"
#include "protocol/download_control.h"
#include "protocol/novel_details.h"

namespace tomeloom {
namespace {

DownloadMode modeOf(const std::optional<QString>& mode) {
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
protocol::NovelDetails shownDetails(const store::BookDetails& details) {
    constexpr int kBlurbShown = 300;
    protocol::NovelDetails shown;
    shown.author = details.author;
    shown.category = details.category;
    shown.status = details.status;
    shown.updateTime = details.updateTime;
    shown.latestChapter = details.latestChapter;
    shown.description = details.description;
    if (details.description && details.description->size() > kBlurbShown)
        shown.description = details.description->left(kBlurbShown) + QStringLiteral("…");
    return shown;
}

// At most this many titles go with the record; the count says how many there are in all.
constexpr int kMissingTitles = 100;

// Whatever the record came as goes back as it was, but for what the download changed.
protocol::DownloadRecord typed(const JobMessage& record) {
    return protocol::DownloadRecord::fromJson(record).value_or(protocol::DownloadRecord{});
}

}  // namespace

jobs::DownloadRequest takeDownloadRequest(protocol::DownloadRecord& record) {
    jobs::DownloadRequest request;
    request.name = record.novelName.value_or(QString());
    request.site = record.novelSource.value_or(QString());
    request.url = record.novelUrl.value_or(QString());
    request.mode = modeOf(record.mode);
    request.author = record.novelAuthor.value_or(QString());
    request.conversion = record.conversion;
    record.mode.reset();
    record.conversion.reset();
    record.novelAuthor.reset();
    // The range stays with the record, so that a continue or an update keeps to it.
    if (record.chapterRange) {
        request.chapterRange = record.chapterRange;
        const std::optional<ChapterRange> range = ChapterRange::parse(*record.chapterRange);
        if (range && range->all())
            record.chapterRange.reset();
    }
    return request;
}

jobs::DownloadRequest takeDownloadRequest(JobMessage& record) {
    protocol::DownloadRecord read = typed(record);
    jobs::DownloadRequest request = takeDownloadRequest(read);
    record = read.toJson();
    return request;
}

void addDownloadOutcome(protocol::DownloadRecord& record, const jobs::DownloadOutcome& outcome) {
    if (outcome.finished) {
        record.size = outcome.size;
        record.novelPath = outcome.filePath;
        record.downloadFlag = static_cast<int>(Finished);
        if (const QStringList& missing = outcome.missing; !missing.isEmpty()) {
            record.missing = missing.size();
            record.missingChapters = missing.mid(0, kMissingTitles);
            // Why each of those is missing, in the same order (empty where none is known).
            record.missingReasons = outcome.missingReasons.mid(0, kMissingTitles);
        }
        if (outcome.newChapters)
            record.newChapters = *outcome.newChapters;
        if (outcome.epubPath)
            record.epubPath = *outcome.epubPath;
        if (outcome.epubError)
            record.epubError = *outcome.epubError;
    } else {
        record.downloadFlag = static_cast<int>(Failed);
        if (outcome.cancelled)
            record.cancelled = true;
        else
            record.failureReason = outcome.failureReason;
    }
    if (outcome.details)
        record.novelDetails = shownDetails(*outcome.details).toJson();
    record.endTime = currentTimeText();
}

void addDownloadOutcome(JobMessage& record, const jobs::DownloadOutcome& outcome) {
    protocol::DownloadRecord read = typed(record);
    addDownloadOutcome(read, outcome);
    record = read.toJson();
}

}  // namespace tomeloom
