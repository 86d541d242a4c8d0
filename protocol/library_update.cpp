/*
 * Turns the record an update job answered with into an outcome, and a list of outcomes into one
 * line of text. updateOutcomeOf makes a record either a failure with a reason or a success with a
 * chapter count. libraryUpdateSummary then adds up the successes that grew and names the failures
 * with their reasons.
 */
#include "protocol/library_update.h"

#include <QStringList>

#include "protocol/download_control.h"
#include "protocol/download_record.h"

namespace tomeloom {

BookUpdateOutcome updateOutcomeOf(const JobMessage& record) {
    const auto read =
        protocol::DownloadRecord::fromJson(record).value_or(protocol::DownloadRecord{});
    BookUpdateOutcome outcome;
    outcome.name = read.novelName.value_or(QString());
    // Any flag but Finished counts as failed, InProgress included.
    outcome.failed = read.downloadFlag != static_cast<int>(Finished);
    if (!outcome.failed) {
        outcome.newChapters = static_cast<int>(read.newChapters.value_or(0));
        return outcome;
    }
    if (read.cancelled == true)
        outcome.reason = QStringLiteral("已取消");
    else
        outcome.reason = read.failureReason.value_or(QString());
    if (outcome.reason.isEmpty())
        outcome.reason = QStringLiteral("下载失败");
    return outcome;
}

QString libraryUpdateSummary(const std::vector<BookUpdateOutcome>& outcomes) {
    int grown = 0;
    int added = 0;
    QStringList failures;
    for (const BookUpdateOutcome& outcome : outcomes) {
        if (outcome.failed) {
            // Both values go in with a single arg call, so a book name that itself holds "%2" is
            // not filled in with the reason.
            failures << QStringLiteral("%1（%2）").arg(outcome.name, outcome.reason);
        } else if (outcome.newChapters > 0) {
            ++grown;
            added += outcome.newChapters;
        }
    }
    QString line = grown > 0 ? QStringLiteral("%1 本有新章节，共 %2 章").arg(grown).arg(added)
                             : QStringLiteral("没有新章节");
    if (!failures.isEmpty())
        line += QStringLiteral("；%1 本失败：%2")
                    .arg(failures.size())
                    .arg(failures.join(QStringLiteral("、")));
    return line;
}

}  // namespace tomeloom
