#pragma once
// The reference crawl framework's side of a race: the job its spider (bench/crawl/
// reference_spider.py) is given, the command that runs it, and one round's files.
#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/novel_source_data.h"

namespace bench {

// What the reference spider reads: the site's chapter rules as our job's catalogue row has
// them, for the book at `indexUrl`.
QJsonObject referenceJob(const tomeloom::ChapterRule& rule, const QString& indexUrl);

// `python -m scrapy runspider <spider>` with each setting as "-s NAME=value".
std::vector<std::string> scrapyCommand(
    const std::string& python, const std::string& spider,
    const std::vector<std::pair<const char*, QString>>& settings);

// One round in `folder`: the book it writes, its job file and its log.
struct ReferenceRound {
    QString bookPath;
    QString jobPath;
    QString logPath;
    std::vector<std::string> command;
};
// Writes `job` (its output: the round's book) into `folder` and gives the round's command; nothing
// when the job file cannot be written.
std::optional<ReferenceRound> prepareReferenceRound(const std::vector<std::string>& scrapy,
                                                    QJsonObject job, const QString& folder);

}  // namespace bench
