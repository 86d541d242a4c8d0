#include "cli/update_command.h"

#include <algorithm>
#include <optional>

#include "backend/main_run.h"
#include "cli/command_support.h"
#include "cli/download_command.h"
#include "cli/json_lines.h"
#include "common/clock.h"
#include "jobs/update_all.h"
#include "platform/terminal.h"
#include "protocol/download_control.h"
#include "protocol/download_record.h"
#include "protocol/library_update.h"
#include "store/history_file.h"
#include "store/record_names.h"
#include "store/user_settings.h"

namespace tomeloom::cli {

const char* const kUpdateUsage =
    "用法：tomeloom update <书名> [--convert <转换>]\n"
    "      tomeloom update --all [--json] [--convert <转换>]\n"
    "\n"
    "按下载记录找到这本书，重新读取目录页，只下载新增的章节，再重新生成小说文件。\n"
    "退出状态同 download。\n"
    "  --convert <转换>   小说文件的简繁转换，同 download；不写时用设置中的转换。\n"
    "  --all    检查下载记录中每一本已完成的书：不同网站的书同时检查，同一网站的书一本接一本；\n"
    "           每本书完成时一行，最后一行总结，例如“3 本有新章节，共 57 章；1 本失败：…”。\n"
    "           退出状态：0 全部成功，2 有的失败，1 全部失败或无法开始\n"
    "  --json   每本书一行 JSON，最后一行是总结（与 --all 一起用）\n";

namespace {

// Books checked at once at most, as many as the dispatcher runs for the window.
constexpr int kBooksAtOnce = kMaxRunningDownloads;

// The update of a book the history holds. A book downloaded as a range is updated within it (an
// open end takes what the site adds); a range that cannot be read goes with it as it is, and
// fails the update as it failed the download.
protocol::DownloadRecord updateOf(const protocol::DownloadRecord& kept, const QString& startTime) {
    protocol::DownloadRecord request = protocol::DownloadRecord::started(
        kept.novelName.value_or(QString()), kept.novelUrl.value_or(QString()),
        kept.novelSource.value_or(QString()), startTime);
    request.chapterRange = kept.chapterRange;
    if (!kept.chapterRange && kept.other.extra.contains(kMemberChapterRange))
        request.other.extra[kMemberChapterRange] = kept.other.extra[kMemberChapterRange];
    request.mode = QString::fromLatin1(kModeUpdate);
    return request;
}

// The requests of a history: one update per finished record that names a site and an index
// address, in the history's order.
std::vector<protocol::DownloadRecord> libraryUpdateRequests(const JobMessage& records,
                                                            const QString& startTime) {
    std::vector<protocol::DownloadRecord> requests;
    if (!records.is_object())
        return requests;
    for (const JobMessage& json : records) {
        const std::optional<protocol::DownloadRecord> record =
            protocol::DownloadRecord::fromJson(json);
        if (!record || record->downloadFlag != static_cast<std::int64_t>(Finished))
            continue;
        if (record->novelSource.value_or(QString()).isEmpty() ||
            record->novelUrl.value_or(QString()).isEmpty() ||
            record->novelName.value_or(QString()).isEmpty())
            continue;
        requests.push_back(updateOf(*record, startTime));
    }
    return requests;
}

int updateAll(bool json, const QString& conversion) {
    startWork();
    HistoryRead history = readHistoryFile(historyPath());
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    history.records = withOutsideNames(std::move(history.records));
    std::vector<protocol::DownloadRecord> requests =
        libraryUpdateRequests(history.records, currentTimeText());
    for (protocol::DownloadRecord& request : requests)
        request.conversion = conversion;
    std::vector<BookUpdateOutcome> outcomes;
    if (requests.empty()) {
        err(QStringLiteral("下载记录中没有已完成的书\n"));
    } else {
        // Each book is told as it ends, and its record kept at once: a long run that is stopped
        // keeps what it has done.
        const auto answered = [&](const JobMessage& answer) {
            if (answer.is_null())
                return;
            keepRecord(answer);
            const BookUpdateOutcome outcome = updateOutcomeOf(answer);
            outcomes.push_back(outcome);
            if (json) {
                const protocol::DownloadRecord record =
                    protocol::DownloadRecord::fromJson(answer).value_or(protocol::DownloadRecord());
                UpdatedBookLine line;
                line.name = outcome.name;
                line.site = record.novelSource.value_or(QString());
                line.ok = !outcome.failed;
                line.newChapters = outcome.newChapters;
                line.missing = record.missing.value_or(0);
                if (outcome.failed)
                    line.failure = outcome.reason;
                outJsonLine(line.toJson());
            } else if (outcome.failed) {
                out(QStringLiteral("%1：失败（%2）\n").arg(outcome.name, outcome.reason));
            } else {
                out(QStringLiteral("%1：%2\n")
                        .arg(outcome.name,
                             outcome.newChapters > 0
                                 ? QStringLiteral("新章节 %1").arg(outcome.newChapters)
                                 : QStringLiteral("没有新章节")));
            }
        };
        std::vector<QString> indexUrls;
        for (const protocol::DownloadRecord& request : requests)
            indexUrls.push_back(request.novelUrl.value_or(QString()));
        std::vector<JobMessage> records(requests.size());
        jobs::runLibraryUpdates(
            indexUrls, kBooksAtOnce,
            [&](std::size_t book) {
                // After Ctrl+C the books not yet begun are not begun at all, and their records
                // stay as they were.
                if (!platform::watchInterrupt())
                    records[book] = runDownload(requests[book].toJson(), false);
            },
            [&](std::size_t book) { answered(records[book]); });
    }
    UpdateSummaryLine summary;
    summary.summary = libraryUpdateSummary(outcomes);
    summary.books = static_cast<int>(outcomes.size());
    for (const BookUpdateOutcome& outcome : outcomes) {
        summary.failed += outcome.failed ? 1 : 0;
        summary.newChapters += outcome.newChapters;
        summary.updated += !outcome.failed && outcome.newChapters > 0 ? 1 : 0;
    }
    if (json)
        outJsonLine(summary.toJson());
    else
        out(summary.summary + QLatin1Char('\n'));
    if (summary.failed == 0)
        return kStatusDone;
    return summary.failed == summary.books ? kStatusFailed : kStatusGaps;
}

}  // namespace

int updateCommand(const std::vector<QString>& args) {
    bool all = false;
    bool json = false;
    std::optional<QString> conversion;
    CommandLineOptions options;
    addConversionOption(options, &conversion);
    options.flag(QStringLiteral("--all"), [&all] { all = true; });
    options.flag(QStringLiteral("--json"), [&json] { json = true; });
    const ParsedArguments parsed = options.parse(args);
    if (!parsed.problem.isEmpty())
        return usageError(parsed.problem, kUpdateUsage);
    const std::vector<QString>& names = parsed.words;
    if (all && !names.empty())
        return usageError(QStringLiteral("update --all 不需要书名"), kUpdateUsage);
    if (json && !all)
        return usageError(QStringLiteral("--json 只能和 --all 一起用"), kUpdateUsage);
    if (all)
        return updateAll(json, conversion.value_or(loadUserSettings().conversion));
    if (names.size() != 1)
        return usageError(QStringLiteral("update 需要一个书名"), kUpdateUsage);
    const QString name = outsideName(names[0]);
    startWork();
    HistoryRead history = readHistoryFile(historyPath());
    history.records = withOutsideNames(std::move(history.records));
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    const auto found = history.records.find(toUtf8(name));
    const std::optional<protocol::DownloadRecord> kept =
        found == history.records.end() ? std::nullopt : protocol::DownloadRecord::fromJson(*found);
    if (!kept) {
        err(QStringLiteral("下载记录中没有这本书：%1\n").arg(name));
        return kStatusFailed;
    }
    // The record's own name may differ from the key it is kept under; the update goes by the key.
    protocol::DownloadRecord request = updateOf(*kept, currentTimeText());
    request.novelName = name;
    request.conversion = conversion.value_or(loadUserSettings().conversion);
    return finishDownload(runDownload(request.toJson()));
}

}  // namespace tomeloom::cli
