#include "protocol/library_update.h"

#include <QStringList>

#include "protocol/download_control.h"

namespace tomeloom {

BookUpdateOutcome updateOutcomeOf(const JobMessage& record) {
    BookUpdateOutcome outcome;
    outcome.name = textField(record, "novel_name");
    const auto flag = record.find("download_flag");
    outcome.failed = flag == record.end() || *flag != static_cast<int>(Finished);
    if (!outcome.failed) {
        const auto added = record.find("new_chapters");
        if (added != record.end() && added->is_number_integer())
            outcome.newChapters = added->get<int>();
        return outcome;
    }
    const auto cancelled = record.find("cancelled");
    if (cancelled != record.end() && *cancelled == true)
        outcome.reason = QStringLiteral("已取消");
    else
        outcome.reason = textField(record, kFailureReasonMember);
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
