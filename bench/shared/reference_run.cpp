/*
 * Turns one site's chapter rules into the input of a Scrapy run. referenceJob gives the rules as a
 * JSON object and scrapyCommand the part of the command line that rounds can share.
 * prepareReferenceRound joins the two for one folder: it adds the output path to the job, writes
 * the job to disk and appends the argument that names it. Nothing here starts a process.
 */
#include "bench/shared/reference_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace bench {

QJsonObject referenceJob(const tomeloom::ChapterRule& rule, const QString& indexUrl) {
    QJsonObject job;
    job[QStringLiteral("index_url")] = indexUrl;
    job[QStringLiteral("url_xpath")] = rule.s_url_xpath;
    job[QStringLiteral("self_url")] = rule.s_self_url;
    job[QStringLiteral("base_url")] = rule.s_base_url;
    job[QStringLiteral("other_str")] = rule.s_other_str;
    job[QStringLiteral("name_xpath")] = rule.s_chapter_name_xpath;
    job[QStringLiteral("content_xpath")] = rule.s_chapter_content_xpath;
    job[QStringLiteral("replace")] = QJsonArray::fromStringList(rule.s_replace);
    return job;
}

std::vector<std::string> scrapyCommand(
    const std::string& python, const std::string& spider,
    const std::vector<std::pair<const char*, QString>>& settings) {
    std::vector<std::string> command = {python, "-m", "scrapy", "runspider", spider};
    // Adds two elements per setting: {"NAME", "5"} becomes "-s" and "NAME=5", in the order given.
    for (const auto& [name, value] : settings)
        command.insert(command.end(), {"-s", std::string(name) + "=" + value.toStdString()});
    return command;
}

std::optional<ReferenceRound> prepareReferenceRound(const std::vector<std::string>& scrapy,
                                                    QJsonObject job, const QString& folder) {
    ReferenceRound round;
    round.bookPath = QDir(folder).filePath(QStringLiteral("book.txt"));
    round.jobPath = QDir(folder).filePath(QStringLiteral("job.json"));
    round.logPath = QDir(folder).filePath(QStringLiteral("scrapy.log"));
    job[QStringLiteral("output")] = round.bookPath;
    QFile jobFile(round.jobPath);
    // A write may only reach the file's buffer, so a full disk can show first in flush; the
    // command is handed out only after both succeed.
    if (!jobFile.open(QIODevice::WriteOnly) || jobFile.write(QJsonDocument(job).toJson()) < 0 ||
        !jobFile.flush())
        return std::nullopt;
    round.command = scrapy;
    round.command.insert(round.command.end(), {"-a", "job=" + round.jobPath.toStdString()});
    return round;
}

}  // namespace bench
