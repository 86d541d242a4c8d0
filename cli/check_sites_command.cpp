/*
 * Checks every site for one keyword and reports twice: a row on standard error as each site
 * finishes, then the whole result on standard output as a table or as JSON. Arguments are parsed
 * in full first, so a request for help or a parse problem returns before any check starts. The
 * exit status comes from the same rows that are printed.
 */
#include "cli/check_sites_command.h"

#include <cstdio>

#include "catalogue/novel_source_data.h"
#include "cli/command_support.h"
#include "cli/terminal_table.h"
#include "common/log.h"
#include "jobs/site_check.h"
#include "protocol/site_check.h"

namespace tomeloom::cli {
namespace {

// Flushes each line, because standard output is fully buffered when it is a pipe or a file and its
// lines would otherwise appear late.
void printLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

const char* const kUsage =
    "用法：tomeloom --check-sites [书名] [--json]\n"
    "检查每个网站：搜索书名（默认“斗破苍穹”），读取第一个结果的目录和第一章。\n"
    "全部网站通过时退出状态为 0，有网站未通过时为 1。";

}  // namespace

int checkSitesCommand(const std::vector<QString>& arguments) {
    QString keyword;
    bool json = false;
    bool help = false;
    CommandLineOptions options;
    options.flag(QStringLiteral("--json"), [&json] { json = true; });
    for (const QString& asking : {QStringLiteral("--help"), QStringLiteral("-h")})
        options.flag(
            asking, [&help] { help = true; }, true);
    // One keyword at most; the usage alone says what is wrong.
    options.words([&keyword](const QString& word) {
        if (!keyword.isEmpty())
            return QStringLiteral("多余的参数：%1").arg(word);
        keyword = word;
        return QString();
    });
    const ParsedArguments parsed = options.parse(arguments);
    // Help is tested before the problem: once it has been seen, the usage goes to standard output
    // with status 0 even if the parser also reports a fault.
    if (help) {
        printLine(stdout, QString::fromUtf8(kUsage));
        return 0;
    }
    if (!parsed.problem.isEmpty()) {
        printLine(stderr, QString::fromUtf8(kUsage));
        return kStatusUsage;
    }
    if (keyword.isEmpty())
        keyword = defaultCheckKeyword();
    // Standard output carries the table alone; each site's row goes to standard error as it is
    // done, with what the jobs' code says on the way.
    const std::vector<SiteCheckRow> rows =
        jobs::checkSites(keyword, novel_source(), crawl_source(), [](const SiteCheckRow& row) {
            printLine(stderr, siteCheckCells(row).join(QStringLiteral(" | ")));
        });
    // One failed row makes this false for good; with no rows at all it stays true and the status
    // is 0.
    bool passed = true;
    for (const SiteCheckRow& row : rows)
        passed = passed && row.passed;
    if (json) {
        // With `replace`, bytes that are not valid UTF-8 become U+FFFD; the default handler would
        // throw and lose the whole report.
        printLine(stdout, fromUtf8(siteCheckJson(rows).dump(2, ' ', false,
                                                            JobMessage::error_handler_t::replace)));
    } else {
        QList<QStringList> cells;
        for (const SiteCheckRow& row : rows)
            cells << siteCheckCells(row);
        QString table = alignedTable(siteCheckHeaders(), cells);
        table.chop(1);  // printLine ends the last line
        printLine(stdout, table);
        printLine(stdout, siteCheckSummary(rows));
    }
    log(siteCheckSummary(rows));
    return passed ? 0 : 1;
}

}  // namespace tomeloom::cli
