/*
 * Exports a book from the store as text or EPUB. The name given on the command line is looked up
 * in the download history, whose record supplies the source and the address that exportBook()
 * needs, so a book without a readable record is not exported. Options fill local variables first;
 * the work starts once they have passed. The path written goes to standard output, problems to
 * standard error.
 */
#include "cli/export_command.h"

#include <QFileInfo>
#include <optional>

#include "cli/command_support.h"
#include "jobs/export.h"
#include "protocol/chapter_range.h"
#include "protocol/download_record.h"
#include "store/history_file.h"
#include "store/record_names.h"
#include "store/user_settings.h"

namespace tomeloom::cli {

const char* const kExportUsage =
    "用法：tomeloom export <书名> [--epub] [--chapters 范围] [--convert <转换>] [--out 文件]\n"
    "\n"
    "按下载记录找到这本书，从书库（novels/library.db）导出，不访问网站。\n"
    "  --epub             导出 EPUB（默认导出 TXT）\n"
    "  --chapters 范围    只导出这些章节，例如 1-100,250-；默认文件名后加上（第<范围>章）\n"
    "  --convert <转换>   简繁转换，同 download；不写时用设置中的转换\n"
    "  --out 文件         写到这个文件\n"
    "成功时退出状态为 0，书库中没有这本书或无法写入时为 1。\n";

int exportCommand(const std::vector<QString>& args) {
    // These variables come before `options`, whose callbacks hold references to them and fill them
    // during parse().
    bool epub = false;
    ChapterRange range;
    QString path;
    std::optional<QString> conversion;
    CommandLineOptions options;
    addConversionOption(options, &conversion);
    options.flag(QStringLiteral("--epub"), [&epub] { epub = true; });
    // These two take no "--option=value": that stays an unknown option, as it always was.
    options.value(
        QStringLiteral("--chapters"), QStringLiteral("--chapters 后面需要一个值"),
        [&range](const QString& value) {
            QString problem;
            // Parsed into an optional of its own, so `range` changes only on success; without the
            // option its default value is handed to exportBook().
            const std::optional<ChapterRange> parsed = ChapterRange::parse(value, &problem);
            if (!parsed)
                return problem;
            range = *parsed;
            return QString();
        },
        false);
    options.value(
        QStringLiteral("--out"), QStringLiteral("--out 后面需要一个值"),
        [&path](const QString& value) {
            path = value;
            return QString();
        },
        false);
    const ParsedArguments parsed = options.parse(args);
    if (!parsed.problem.isEmpty())
        return usageError(parsed.problem, kExportUsage);
    // A title with spaces has to be quoted in the shell: two bare words count as two names and are
    // refused.
    if (parsed.words.size() != 1)
        return usageError(QStringLiteral("export 需要一个书名"), kExportUsage);
    const QString name = outsideName(parsed.words[0]);
    startWork();
    HistoryRead history = readHistoryFile(historyPath());
    // The converted records are put back before find(), because `found` points into
    // history.records and replacing them afterwards would invalidate it.
    history.records = withOutsideNames(std::move(history.records));
    const auto found = history.records.find(toUtf8(name));
    // An unreadable history, an unknown name and a record that cannot be read all end as no
    // record. The order matters: `found` is dereferenced only after it is known not to be end().
    const std::optional<protocol::DownloadRecord> record =
        !history.error.isEmpty() || found == history.records.end()
            ? std::nullopt
            : protocol::DownloadRecord::fromJson(*found);
    if (!record) {
        err(QStringLiteral("下载记录中没有这本书：%1\n").arg(name));
        return kStatusFailed;
    }
    QString error;
    ExportOptions exported;
    exported.conversion = conversion.value_or(loadUserSettings().conversion);
    exported.range = range;
    // A relative path is resolved against the current folder here; without --out, exported.path
    // keeps its default.
    if (!path.isEmpty())
        exported.path = QFileInfo(path).absoluteFilePath();
    const QString written = exportBook(
        name, record->novelSource.value_or(QString()), record->novelUrl.value_or(QString()),
        epub ? BookFormat::Epub : BookFormat::Text, &error, exported);
    // An empty path is the sign of failure, and only then is `error` read.
    if (written.isEmpty()) {
        err(QStringLiteral("导出失败：%1\n").arg(error));
        return kStatusFailed;
    }
    out(QFileInfo(written).absoluteFilePath() + QLatin1Char('\n'));
    return kStatusDone;
}

}  // namespace tomeloom::cli
