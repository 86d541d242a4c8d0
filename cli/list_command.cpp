/*
 * Lists the download history, joined with what the book store knows of each book. Each readable
 * record is looked up in the store by site and index address, then either written at once as a
 * JSON line or gathered as a table row, since column widths need all the rows. A second pass over
 * the records adds the missing chapters under the table. A store that is absent or fails costs
 * only its columns, while an unreadable history ends the command. Complaints go through err, apart
 * from the list itself.
 */
#include "cli/list_command.h"

#include <QFileInfo>
#include <memory>
#include <optional>

#include "cli/command_support.h"
#include "cli/json_lines.h"
#include "cli/terminal_table.h"
#include "protocol/download_control.h"
#include "protocol/download_record.h"
#include "store/book_store.h"
#include "store/history_file.h"
#include "store/record_names.h"

namespace tomeloom::cli {

const char* const kListUsage =
    "用法：tomeloom list [--json]\n"
    "\n"
    "列出 history.dat 中的下载记录：书名、作者、网站、状态、连载状态、大小、结束时间，以及\n"
    "书库中已下载的章节数和缺失的章节数；表格下面列出每本书缺少的章节和缺少的原因。\n"
    "作者和连载状态来自书库（目录页和搜索结果），不知道时为 --。\n"
    "  --json   每条记录一行 JSON：记录的全部字段，加上状态（state）和书库中的章节数\n"
    "           （chapters_fetched、chapters_total，书库里没有这本书时为 null），以及书库\n"
    "           知道的作者（author）、分类（category）、连载状态（book_status）和简介\n"
    "           （description）\n";

namespace {

// The store's view of one book: `fetched` counts the entries in state Fetched, `total` all
// entries, so 8 fetched of 10 shows as "8/10".
struct ChapterCount {
    int fetched = 0;
    int total = 0;
    store::BookDetails details;  // what its index page said of the book
};

// What the store holds of a record's book; nothing when it has not got the book.
std::optional<ChapterCount> chaptersInStore(store::BookStore* books,
                                            const protocol::DownloadRecord& record) {
    // The caller passes null when there is no store file or it could not be opened.
    if (!books)
        return std::nullopt;
    // A store error is told and then treated as a book the store has not got, so one failing
    // lookup does not end the list.
    try {
        const auto book = books->findBook(record.novelSource.value_or(QString()),
                                          record.novelUrl.value_or(QString()));
        if (!book)
            return std::nullopt;
        ChapterCount count;
        const auto entries = books->chapters(*book);
        for (const store::ChapterEntry& entry : entries)
            if (entry.state == store::ChapterState::Fetched)
                ++count.fetched;
        count.total = static_cast<int>(entries.size());
        count.details = books->details(*book);
        return count;
    } catch (const store::StoreError& error) {
        err(QString::fromUtf8(error.what()) + QLatin1Char('\n'));
        return std::nullopt;
    }
}

// A record without a flag counts as flag 0, and one without the cancelled member as not cancelled.
QString stateOf(const protocol::DownloadRecord& record) {
    return downloadStateText(static_cast<int>(record.downloadFlag.value_or(0)),
                             record.cancelled.value_or(false));
}

ListedRecordLine listedLine(const protocol::DownloadRecord& record,
                            const std::optional<ChapterCount>& chapters) {
    ListedRecordLine line;
    line.record = record;
    line.state = stateOf(record);
    // Without a store entry the optionals stay empty: the JSON line then has null for both counts
    // and no author, category, status or description.
    if (chapters) {
        line.chaptersFetched = chapters->fetched;
        line.chaptersTotal = chapters->total;
        line.author = chapters->details.author;
        line.category = chapters->details.category;
        line.bookStatus = chapters->details.status;
        line.description = chapters->details.description;
    }
    return line;
}

}  // namespace

int listCommand(const std::vector<QString>& args) {
    bool json = false;
    CommandLineOptions options;
    options.flag(QStringLiteral("--json"), [&json] { json = true; });
    options.words(
        [](const QString& word) { return QStringLiteral("list 不需要参数：%1").arg(word); });
    const ParsedArguments parsed = options.parse(args);
    // Bad arguments end here, before startWork and before any file is read.
    if (!parsed.problem.isEmpty())
        return usageError(parsed.problem, kListUsage);
    startWork();
    HistoryRead history = readHistoryFile(historyPath());
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    history.records = withOutsideNames(std::move(history.records));
    // The store is only read, and only when there is one: a list makes no files.
    std::unique_ptr<store::BookStore> books;
    // Tested before opening, and `books` stays null if the opening throws; the records are then
    // still listed, with "--" in the store's columns.
    if (QFileInfo::exists(store::BookStore::defaultPath())) {
        try {
            books = std::make_unique<store::BookStore>(store::BookStore::defaultPath());
        } catch (const store::StoreError& error) {
            err(QStringLiteral("无法打开书库：%1\n").arg(QString::fromUtf8(error.what())));
        }
    }
    // Counted apart from `rows`, which stays empty with --json; the test for an empty list below
    // needs a count that holds for both forms.
    int listed = 0;
    QList<QStringList> rows;
    // An explicit iterator, because the key is needed to name a record that cannot be read.
    for (auto entry = history.records.begin(); entry != history.records.end(); ++entry) {
        // One record that another tool or a hand spoiled costs its own line, not the list.
        const QString problem = historyRecordProblem(entry.value());
        if (!problem.isEmpty()) {
            // The name as JSON text: a control character in it cannot forge a line.
            const std::string name =
                JobMessage(entry.key()).dump(-1, ' ', false, JobMessage::error_handler_t::replace);
            // The `replace` handler in the dump above puts a replacement character for invalid
            // UTF-8, where the default handler would throw and end the list.
            err(QStringLiteral("跳过无法读取的下载记录 %1：%2\n").arg(fromUtf8(name), problem));
            continue;
        }
        // The fallback is an empty record, so the members below are read through value_or and give
        // blank cells instead of failing.
        const protocol::DownloadRecord record =
            protocol::DownloadRecord::fromJson(entry.value()).value_or(protocol::DownloadRecord());
        ++listed;
        const std::optional<ChapterCount> chapters = chaptersInStore(books.get(), record);
        if (json) {
            outJsonLine(listedLine(record, chapters).toJson());
            continue;
        }
        const std::int64_t missing = record.missing.value_or(0);
        // Picks one optional text of the details by member pointer; "--" covers both a book the
        // store lacks and a detail it does not know.
        const auto detail = [&](const std::optional<QString> store::BookDetails::*member) {
            return chapters && chapters->details.*member ? *(chapters->details.*member)
                                                         : QStringLiteral("--");
        };
        // Nine cells in the order of the header passed to alignedTable below; a column added or
        // moved here has to change there too.
        rows << QStringList{
            record.novelName.value_or(QString()),
            detail(&store::BookDetails::author),
            record.novelSource.value_or(QString()),
            stateOf(record),
            detail(&store::BookDetails::status),
            record.size.value_or(QString()),
            record.endTime.value_or(QString()),
            chapters ? QStringLiteral("%1/%2").arg(chapters->fetched).arg(chapters->total)
                     : QStringLiteral("--"),
            missing > 0 ? QString::number(missing) : QStringLiteral("--")};
    }
    // An empty history is no failure: the notice goes through err, so with --json standard output
    // stays empty and the status is still done.
    if (listed == 0) {
        err(QStringLiteral("没有下载记录\n"));
        return kStatusDone;
    }
    // The JSON lines were written inside the loop, so nothing is left to print.
    if (json)
        return kStatusDone;
    out(alignedTable({QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("网站"),
                      QStringLiteral("状态"), QStringLiteral("连载状态"), QStringLiteral("大小"),
                      QStringLiteral("结束时间"), QStringLiteral("章节"), QStringLiteral("缺章")},
                     rows));
    // Which chapters each book lacks, and why, under the table.
    for (const JobMessage& json : history.records) {
        const std::optional<protocol::DownloadRecord> record =
            protocol::DownloadRecord::fromJson(json);
        if (!record)
            continue;
        // A book that has no such lines gets no heading either.
        const QStringList lines = missingChapterLines(*record);
        if (lines.isEmpty())
            continue;
        out(QStringLiteral("\n《%1》缺少的章节：\n").arg(record->novelName.value_or(QString())));
        for (const QString& line : lines)
            out(QStringLiteral("  %1\n").arg(line));
        // Dots mark a list that is shorter than the record's count: 10 lines for 12 missing
        // chapters end with them, 12 lines do not.
        if (lines.size() < record->missing.value_or(0))
            out(QStringLiteral("  ……\n"));
    }
    return kStatusDone;
}

}  // namespace tomeloom::cli
