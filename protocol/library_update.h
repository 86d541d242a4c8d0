#pragma once
// "全部检查更新" and `tomeloom update --all` check every finished book at once and tell the
// outcome in one line, not a box or a paragraph per book:
//
//     3 本有新章节，共 57 章；1 本失败：大道（目录页无法读取：HTTP 404）
//     没有新章节
//     没有新章节；2 本失败：甲（…）、乙（…）
//
// The window and the command line read the same records the update jobs answer with, so both
// say the same.
#include <QString>
#include <vector>

#include "protocol/job_message.h"

namespace tomeloom {

struct BookUpdateOutcome {
    QString name;
    bool failed = false;
    int newChapters = 0;
    QString reason;  // why it failed
};

// The outcome of the record an update job answered with.
BookUpdateOutcome updateOutcomeOf(const JobMessage& record);

QString libraryUpdateSummary(const std::vector<BookUpdateOutcome>& outcomes);

}  // namespace tomeloom
