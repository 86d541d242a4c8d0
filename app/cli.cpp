/*
 * Turns the program's arguments into one terminal command and its exit status. runCommandLine
 * looks the first argument up in a table and hands the rest to the matching function; search,
 * download, update and list check theirs before they touch the working files. Searches and
 * downloads run the jobs' own code in this process: a job gets a pair of queues to itself, works
 * on its own thread, and its answer is taken off the result queue. Results and progress go to
 * standard output, problems to standard error. A download's record then goes into the history
 * file, which update and list read back.
 */
#include "app/cli.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/check_sites.h"
#include "app/cli_text.h"
#include "app/main_run.h"
#include "common/clock.h"
#include "common/download_control.h"
#include "common/download_pace.h"
#include "common/history_file.h"
#include "common/job_message.h"
#include "common/log.h"
#include "common/novel_source_data.h"
#include "common/working_files.h"
#include "epub/epub_writer.h"
#include "platform/console.h"
#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/queue_transport.h"
#include "platform/terminal.h"
#include "store/book_store.h"
#include "store/record_names.h"

namespace tomeloom {
namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
// The novel file was written but its record counts missing chapters, so a script can tell this
// from a download that gave no file.
constexpr int kStatusGaps = 2;
// BSD's EX_USAGE, which scripts know as "called wrongly".
constexpr int kStatusUsage = 64;

// A relative path, so it is resolved against the working directory at the moment it is used.
const QString kHistoryPath = QStringLiteral("history.dat");

// How often a download's line is redrawn on a terminal, and written again when the output is a
// file or a pipe (where every line stays).
constexpr std::chrono::milliseconds kTerminalRedraw{250};
constexpr std::chrono::milliseconds kPlainLineEvery{2000};

// Writes UTF-8 whatever the locale, and flushes at once: a progress line ends without a newline,
// so a buffered stdout would hold it back.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

const char* const kUsage =
    "用法：tomeloom <命令> [参数]\n"
    "\n"
    "不带命令启动时打开窗口。命令在终端里运行，不需要窗口：\n"
    "  search <网站|all> <书名> [--json]         在一个网站（或全部网站）搜索小说\n"
    "  download <网站> <目录页地址> --name <书名> [--epub]\n"
    "                                             下载整本小说到 novels/<书名>.txt\n"
    "  update <书名>                              只下载下载记录中这本书新增的章节\n"
    "  list                                       列出下载记录和书库中的章节数\n"
    "  --check-sites [书名] [--json]              检查每个网站是否还能搜索和下载\n"
    "  --export-sources                           输出内置的网站规则（sources.json 的格式）\n"
    "\n"
    "每个命令的说明：tomeloom <命令> --help\n";

const char* const kSearchUsage =
    "用法：tomeloom search <网站|all> <书名> [--json]\n"
    "\n"
    "在一个网站搜索小说；网站写 all 时同时搜索全部网站。结果按列对齐列出：书名、作者、\n"
    "最新章节、更新时间和目录页地址（全部网站时还有网站）。\n"
    "  --json   每个结果一行 JSON，便于其他程序读取\n"
    "有结果时退出状态为 0，没有结果或搜索失败时为 1。\n";

const char* const kDownloadUsage =
    "用法：tomeloom download <网站> <目录页地址> --name <书名> [--epub]\n"
    "\n"
    "下载整本小说到 novels/<书名>.txt，记入 history.dat，和窗口里的下载一样。\n"
    "  --epub   下载完成后再导出 novels/<书名>.epub\n"
    "在终端里显示进度条（已完成/总章数、每秒页数、剩余时间）；输出不是终端时每两秒一行。\n"
    "按 Ctrl+C 取消：已下载的章节保存在书库里，再次 download 或 update 时接着下载。\n"
    "退出状态：0 完整下载，2 有缺失的章节，1 下载失败、已取消或 EPUB 导出失败。\n";

const char* const kUpdateUsage =
    "用法：tomeloom update <书名>\n"
    "\n"
    "按下载记录找到这本书，重新读取目录页，只下载新增的章节，再重新生成小说文件。\n"
    "退出状态同 download。\n";

const char* const kListUsage =
    "用法：tomeloom list\n"
    "\n"
    "列出 history.dat 中的下载记录：书名、网站、状态、大小、结束时间，以及书库中已下载的\n"
    "章节数和缺失的章节数；表格下面列出每本书缺少的章节和缺少的原因。\n";

// Puts the problem, an empty line and the command's usage on standard error. The status is the
// return value, so a command can reject its arguments in a single return statement.
int usageError(const QString& problem, const char* usage) {
    err(problem + QLatin1Char('\n') + QLatin1Char('\n') + QString::fromUtf8(usage));
    return kStatusUsage;
}

// Looks at every argument, so help wins over whatever else was typed: `search all -h` prints the
// usage and does not search for "-h".
bool asksForHelp(const std::vector<QString>& args) {
    for (const QString& arg : args)
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return true;
    return false;
}

// Called once the arguments are known to be right: wrong ones leave the folder as it was. The
// jobs' boxes become lines on standard error, since no one is at a desktop to close them.
void startWork() {
    prepareWorkingFiles();
    platform::setDroppedMessageHandler(
        [](const std::string& reason) { log(QString::fromStdString(reason)); });
    // The icon has no place in a line of text and is ignored; the caption goes in front of the
    // text.
    platform::setMessageBoxHandler(
        [](const std::string& text, const std::string& caption, platform::MessageBoxIcon) {
            err(QStringLiteral("%1：%2\n").arg(fromUtf8(caption), fromUtf8(text)));
        });
}

// ---- search ----

struct SiteHits {
    QString site;
    HitList hits;
    // Tells a search that gave no usable answer from one that found nothing, since hits is empty
    // in both cases.
    bool failed = false;
};

// One site's search with the search job's own code, in this process; its result comes on a
// queue of its own, like a job's to the window.
SiteHits searchSite(const platform::QueueFolder& folder, int index, const QString& site,
                    const QString& keyword) {
    SiteHits found{site, {}, false};
    // The searches of one command share a folder, so the index keeps their queues apart: site 0
    // uses "d0" and "r0", site 1 uses "d1" and "r1". With shared names one site's result could be
    // taken for another's.
    const std::string suffix = std::to_string(index);
    MainRun job = MainRun::attach(platform::MessageQueue(folder.endpoint("d" + suffix)),
                                  platform::MessageQueue(folder.endpoint("r" + suffix)));
    job.search(makeSearchRequest(keyword, site));
    // The wait starts only once search() has returned, so the ten seconds cover the delivery of
    // the result and not the time spent inside the search.
    const auto bytes = job.result_quequ.take(std::chrono::seconds(10));
    const auto result = bytes ? decodeMessage(*bytes) : std::nullopt;
    // No message in time, a message that does not decode and one whose data is not an array all
    // count as a failed search.
    if (!result || !(*result)["data"].is_array()) {
        found.failed = true;
        return found;
    }
    found.hits = hitsOf(*result);
    return found;
}

int search(const std::vector<QString>& args) {
    bool json = false;
    std::vector<QString> words;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--json"))
            json = true;
        else if (arg.startsWith(QLatin1String("--")))
            return usageError(QStringLiteral("未知的选项：%1").arg(arg), kSearchUsage);
        else
            words.push_back(arg);
    }
    // Exactly two words are accepted, so a title with spaces has to be quoted in the shell:
    // `search all a b` gives three words and ends in the usage.
    if (words.size() != 2)
        return usageError(QStringLiteral("search 需要网站和书名两个参数"), kSearchUsage);
    const QString& site = words[0];
    const QString& keyword = words[1];
    const QStringList known = novel_source().keys();
    const bool everySite = site == QLatin1String("all");
    if (!everySite && !known.contains(site))
        return usageError(QStringLiteral("未知的网站：%1（可用：%2，或 all）")
                              .arg(site, known.join(QStringLiteral("、"))),
                          kSearchUsage);
    if (keyword.trimmed().isEmpty())
        return usageError(QStringLiteral("书名不能为空"), kSearchUsage);

    startWork();
    const QStringList sites = everySite ? known : QStringList{site};
    platform::QueueFolder folder;
    // One slot per site, made before the threads start. Each thread writes only its own slot and
    // the vector does not grow meanwhile, so no lock is needed, and the output follows the order
    // of the site list whichever site answers first.
    std::vector<SiteHits> found(static_cast<std::size_t>(sites.size()));
    {
        std::vector<std::thread> searches;
        // The index is captured by value because the loop goes on changing it while earlier
        // threads run. The rest is captured by reference and outlives the joins below.
        for (int i = 0; i < sites.size(); ++i)
            searches.emplace_back([&, i] {
                found[static_cast<std::size_t>(i)] = searchSite(folder, i, sites[i], keyword);
            });
        for (std::thread& thread : searches)
            thread.join();
    }

    int hits = 0;
    QList<QStringList> rows;
    for (const SiteHits& one : found) {
        if (one.failed)
            err(QStringLiteral("%1：搜索失败\n").arg(one.site));
        for (const Hit& hit : one.hits) {
            ++hits;
            // name, url, author, latest chapter, update time
            const QString name = hit.value(0), url = hit.value(1), author = hit.value(2),
                          latest = hit.value(3), updated = hit.value(4);
            // A JSON line stands alone and is written right away; the table has to wait until all
            // rows are known, because they decide the column widths.
            if (json) {
                JobMessage line = JobMessage::object();
                line["site"] = toUtf8(one.site);
                line["name"] = toUtf8(name);
                line["author"] = toUtf8(author);
                line["latest"] = toUtf8(latest);
                line["updated"] = toUtf8(updated);
                line["url"] = toUtf8(url);
                // An indent of -1 keeps each object on one line. The replace handler puts U+FFFD
                // where a site sent invalid UTF-8; the default handler would throw there and cut
                // the output short.
                out(fromUtf8(line.dump(-1, ' ', false, JobMessage::error_handler_t::replace)) +
                    QLatin1Char('\n'));
                continue;
            }
            QStringList row;
            if (everySite)
                row << one.site;
            row << name << author << latest << updated << url;
            rows << row;
        }
    }
    if (!json && !rows.isEmpty()) {
        QStringList header;
        if (everySite)
            header << QStringLiteral("网站");
        header << QStringLiteral("书名") << QStringLiteral("作者") << QStringLiteral("最新章节")
               << QStringLiteral("更新时间") << QStringLiteral("目录页地址");
        out(cli::alignedTable(header, rows));
    }
    if (hits == 0)
        err(QStringLiteral("没有搜索到结果\n"));
    // One hit anywhere is a success: if one of three sites fails and another finds a book, the
    // failure is a line on standard error and the status is still 0.
    return hits > 0 ? kStatusDone : kStatusFailed;
}

// ---- download ----

// Draws the progress of a running download: a line redrawn in place on a terminal, plain lines
// every few seconds elsewhere.
class ProgressView {
public:
    // On a terminal the echo handler captures this object, which is why the destructor takes the
    // handler out again and copying is ruled out. Elsewhere there is no line to redraw, and echoes
    // are left as they are.
    explicit ProgressView(bool terminal) : terminal_(terminal) {
        clock_.start();
        if (!terminal_)
            return;
        // A job's console line goes above the progress line, which is drawn again below it.
        setEchoHandler([this](const QString& text) {
            std::lock_guard guard(drawing_);
            err(QLatin1Char('\r') + QString(lastWidth_, QLatin1Char(' ')) + QLatin1Char('\r') +
                text + QLatin1Char('\n'));
            if (!lastLine_.isEmpty())
                out(QLatin1Char('\r') + lastLine_);
        });
    }
    // The handler must not outlive the object it points to. runDownload joins its worker while the
    // view is still in scope, so no echo from the download can arrive during or after this.
    ~ProgressView() {
        if (terminal_)
            setEchoHandler({});
    }
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;

    // Takes in one progress message. Each one feeds the pace estimate, drawn or not; only the
    // drawing is held to the interval.
    void show(const JobMessage& progress) {
        figures_.done = progress.value("done", 0);
        figures_.total = progress.value("total", 0);
        figures_.failed = progress.value("failed", 0);
        figures_.throttledSeconds = progress.value("throttled_seconds", 0);
        const DownloadPaceFigures pace =
            pace_.update(figures_.done, figures_.failed, figures_.total, clock_.elapsed() / 1000.0);
        figures_.pagesPerSecond = pace.pagesPerSecond;
        figures_.secondsLeft = pace.secondsLeft;
        const int left = figures_.total - figures_.done - figures_.failed;
        const auto every = terminal_ ? kTerminalRedraw : kPlainLineEvery;
        // The first message, and one that leaves no chapter open, are drawn whatever the interval.
        // With 10 chapters, 8 done and 2 failed, left is 0, so the closing figures appear even 5
        // ms after the previous line.
        if (shown_ && clock_.elapsed() - lastShown_ < every.count() && left > 0)
            return;
        shown_ = true;
        lastShown_ = clock_.elapsed();
        const QString line = cli::progressLine(figures_);
        if (terminal_) {
            std::lock_guard guard(drawing_);
            // The line is drawn over the last one; spaces wipe what a longer line left.
            const int width = cli::displayWidth(line);
            out(QLatin1Char('\r') + line +
                QString(std::max(0, lastWidth_ - width), QLatin1Char(' ')));
            // The echo handler reads both values and may run on the download's thread, so they
            // change only while the lock is held.
            lastWidth_ = width;
            lastLine_ = line;
        } else {
            out(line + QLatin1Char('\n'));
        }
    }
    // Leaves the last line standing and moves the cursor below it. With lastLine_ cleared, a
    // second call prints nothing, which runDownload relies on after a cancel, and later echoes do
    // not bring the old line back.
    void end() {
        std::lock_guard guard(drawing_);
        if (terminal_ && !lastLine_.isEmpty())
            out(QStringLiteral("\n"));
        lastLine_.clear();
        lastWidth_ = 0;
    }

private:
    bool terminal_;
    QElapsedTimer clock_;
    cli::ProgressFigures figures_;
    DownloadPace pace_;
    bool shown_ = false;
    qint64 lastShown_ = 0;
    std::mutex drawing_;  // the progress line and the jobs' echo lines share the terminal
    int lastWidth_ = 0;
    QString lastLine_;
};

// Runs one download with the download job's code in this process and waits for its record,
// showing its progress; Ctrl+C cancels it as the window's cancel does.
JobMessage runDownload(JobMessage request) {
    // Declared first and so destroyed last, after the job and the queue copy that use its
    // endpoints.
    platform::QueueFolder folder;
    MainRun job = MainRun::attach(platform::MessageQueue(folder.endpoint("download_quequ")),
                                  platform::MessageQueue(folder.endpoint("result_quequ")));
    job.reportProgress = true;
    job.cancelRequested = std::make_shared<std::atomic<bool>>(false);
    // The loop below works on its own copies of the flag and the queue, so it does not touch the
    // job object while the worker is running one of its methods.
    const std::shared_ptr<std::atomic<bool>> cancel = job.cancelRequested;
    const platform::MessageQueue results = job.result_quequ;
    const std::atomic<bool>& interrupted = platform::watchInterrupt();

    // The lambda holds its own copy of the request and is mutable so that it can move that copy
    // into download(). The job is held by reference and has to stay in scope until the join.
    std::thread worker([&job, request]() mutable { job.download(std::move(request)); });
    ProgressView view(platform::standardOutputIsTerminal());
    JobMessage record;
    bool told = false;
    try {
        for (;;) {
            // Happens once. Afterwards progress messages are still taken off the queue but not
            // shown, so no bar reappears under the notice, and the loop goes on waiting for the
            // record that the job sends at its end.
            if (interrupted && !told) {
                told = true;
                *cancel = true;
                view.end();
                err(QStringLiteral("正在取消下载，已下载的章节会保留……\n"));
            }
            // The time limit lets the loop look at the interrupt flag about four times a second
            // even when no message arrives.
            const auto bytes = results.take(kTerminalRedraw);
            if (!bytes)
                continue;
            const auto message = decodeMessage(*bytes);
            if (!message)
                continue;
            if (messageType(*message) == QLatin1String(kTypeDownloadProgress)) {
                if (!told)
                    view.show(*message);
                continue;
            }
            // Any message that decodes and is not progress is taken as the final record and ends
            // the wait.
            record = *message;
            break;
        }
    } catch (...) {
        // The download stops before the error goes on: its thread must not outlive this call.
        *cancel = true;
        worker.join();
        throw;
    }
    // The job queues its record before download() returns, so the worker may still be inside it
    // here. The job and the view have to stay alive until it is done.
    worker.join();
    view.end();
    return record;
}

// The missing chapters a record names, each with why it is missing where that is known.
QStringList missingChapterLines(const JobMessage& record) {
    QStringList lines;
    const auto titles = record.find("missing_chapters");
    if (titles == record.end() || !titles->is_array())
        return lines;
    // Reasons are optional and belong to the titles by position, so both arrays are read with the
    // same index.
    const auto reasons = record.find("missing_reasons");
    const bool hasReasons = reasons != record.end() && reasons->is_array();
    // An entry that is not a string is skipped without shifting the others: titles [A, 5, C] with
    // reasons ["x", "", "z"] give A with x and C with z. A title beyond the end of the reasons is
    // listed without one.
    for (std::size_t i = 0; i < titles->size(); ++i) {
        const JobMessage& title = titles->at(i);
        if (!title.is_string())
            continue;
        QString line = fromUtf8(title.get<std::string>());
        if (hasReasons && i < reasons->size() && reasons->at(i).is_string() &&
            !reasons->at(i).get_ref<const std::string&>().empty())
            line += QStringLiteral("（%1）").arg(fromUtf8(reasons->at(i).get<std::string>()));
        lines << line;
    }
    return lines;
}

// Prints the outcome, puts the record into the history and gives the exit status.
int finishDownload(const JobMessage& record) {
    QString error;
    // Saved before the outcome is looked at, so failed and cancelled downloads enter the history
    // too. If saving fails, that is reported but the exit status still describes the download.
    if (!addHistoryRecord(kHistoryPath, record, &error))
        err(QStringLiteral("下载记录未能保存到 history.dat：%1\n").arg(error));
    const int flag = record.value("download_flag", 0);
    const QString name = textField(record, "novel_name");
    if (flag != Finished) {
        err(record.value("cancelled", false)
                ? QStringLiteral("下载已取消：%1（再次下载或 update 时接着下载）\n").arg(name)
                : QStringLiteral("下载失败：%1（详见 log 文件夹中的日志）\n").arg(name));
        return kStatusFailed;
    }
    out(QStringLiteral("%1\n大小：%2\n")
            .arg(QFileInfo(textField(record, "novel_path")).absoluteFilePath(),
                 textField(record, "size")));
    if (record.contains("new_chapters"))
        out(QStringLiteral("新章节：%1\n").arg(record.value("new_chapters", 0)));
    const int missing = record.value("missing", 0);
    if (missing == 0)
        return kStatusDone;
    out(QStringLiteral("缺少 %1 章：\n").arg(missing));
    const QStringList lines = missingChapterLines(record);
    for (const QString& line : lines)
        out(QStringLiteral("  %1\n").arg(line));
    // missing is a count, while lines holds the names that are known: 5 missing with 3 names
    // prints the three and then the dots. With no names at all, the count above stands alone.
    if (!lines.isEmpty() && lines.size() < missing)
        out(QStringLiteral("  ……\n"));
    return kStatusGaps;
}

// Answers no when there is no store file or the store fails to open or to be read; the request
// then goes out without the continue mode.
bool storeHasBook(const QString& site, const QString& url) {
    if (!QFileInfo::exists(store::BookStore::defaultPath()))
        return false;
    try {
        store::BookStore books(store::BookStore::defaultPath());
        return books.findBook(site, url).has_value();
    } catch (const store::StoreError&) {
        return false;  // the download itself reports a store it cannot open
    }
}

// Checks the whole command line first, then settles the name, runs the download, records it and
// exports the EPUB if asked. Options may stand before, between or after the two words, and of
// several names the last one counts.
int download(const std::vector<QString>& args) {
    std::vector<QString> words;
    QString name;
    bool epub = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--epub")) {
            epub = true;
        } else if (arg == QLatin1String("--name")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("--name 后面需要书名"), kDownloadUsage);
            // The increment takes the next argument as the value and keeps the loop from counting
            // it as one of the two words.
            name = outsideName(args[++i]);
        } else if (arg.startsWith(QLatin1String("--name="))) {
            // Seven is the length of "--name=", so "--name=abc" gives "abc".
            name = outsideName(arg.mid(7));
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("未知的选项：%1").arg(arg), kDownloadUsage);
        } else {
            words.push_back(arg);
        }
    }
    if (words.size() != 2)
        return usageError(QStringLiteral("download 需要网站和目录页地址两个参数"), kDownloadUsage);
    if (name.trimmed().isEmpty())
        return usageError(QStringLiteral("需要 --name <书名>"), kDownloadUsage);
    const QString& site = words[0];
    if (!crawl_source().keys().contains(site))
        return usageError(QStringLiteral("未知的网站：%1（可用：%2）")
                              .arg(site, crawl_source().keys().join(QStringLiteral("、"))),
                          kDownloadUsage);
    const QString& url = words[1];
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return usageError(QStringLiteral("目录页地址应以 http:// 或 https:// 开头：%1").arg(url),
                          kDownloadUsage);
    startWork();
    // A book the store has (a download cancelled with Ctrl+C, say) goes on where it stopped.
    const bool known = storeHasBook(site, url);
    // Another book's name (the same title from another site, say) would cost it its record and
    // its file: this book goes by a name of its own then, as it does in the window.
    name =
        nameForDownload(withOutsideNames(readHistoryFile(kHistoryPath).records), name, site, url);
    JobMessage request = makeDownloadRecord(name, url, site, currentTimeText());
    if (known)
        request["mode"] = kModeContinue;
    const JobMessage record = runDownload(std::move(request));
    const int status = finishDownload(record);
    // A book with gaps is Finished as well: it is exported and the command still ends with status
    // 2. Any other outcome keeps its status and makes no EPUB.
    if (!epub || record.value("download_flag", 0) != Finished)
        return status;
    QString error;
    // This is the name settled before the download, which may differ from the one typed.
    const QString written = exportEpub(name, site, url, &error);
    if (written.isEmpty()) {
        err(QStringLiteral("EPUB 导出失败：%1\n").arg(error));
        // Replaces the download's 0 or 2, although the novel file itself was written.
        return kStatusFailed;
    }
    out(QStringLiteral("EPUB：%1\n").arg(QFileInfo(written).absoluteFilePath()));
    return status;
}

// The user gives only the name; the site and the index address come from the history record. From
// there the request takes the same path as a download, with the same exit statuses.
int update(const std::vector<QString>& args) {
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1String("--")))
            return usageError(QStringLiteral("未知的选项：%1").arg(arg), kUpdateUsage);
    if (args.size() != 1)
        return usageError(QStringLiteral("update 需要一个书名"), kUpdateUsage);
    const QString name = outsideName(args[0]);
    startWork();
    HistoryRead history = readHistoryFile(kHistoryPath);
    history.records = withOutsideNames(std::move(history.records));
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    // Records are keyed by the name in UTF-8. On JSON that is not an object find() gives end(), so
    // that case ends in the same message.
    const auto found = history.records.find(toUtf8(name));
    if (found == history.records.end() || !found->is_object()) {
        err(QStringLiteral("下载记录中没有这本书：%1\n").arg(name));
        return kStatusFailed;
    }
    const QString site = textField(*found, "novel_source");
    const QString url = textField(*found, "novel_url");
    // A new record is made instead of reusing the stored one, so the size, the missing chapters
    // and the outcome of the earlier run do not carry over.
    JobMessage request = makeDownloadRecord(name, url, site, currentTimeText());
    request["mode"] = kModeUpdate;
    return finishDownload(runDownload(std::move(request)));
}

QString stateText(const JobMessage& record) {
    switch (record.value("download_flag", 0)) {
        case InProgress:
            return QStringLiteral("下载中");
        case Finished:
            return QStringLiteral("已完成");
        case Failed:
            // A cancelled download shares the Failed flag with a broken one; only the separate
            // cancelled field tells them apart.
            return record.value("cancelled", false) ? QStringLiteral("已取消")
                                                    : QStringLiteral("下载失败");
        default:
            return QStringLiteral("--");
    }
}

// Builds the table from the history and adds chapter counts from the store where it can. Problems
// with single records or with the store go to standard error and do not change the status; only an
// unreadable history does.
int list(const std::vector<QString>& args) {
    if (!args.empty())
        return usageError(QStringLiteral("list 不需要参数：%1").arg(args.front()), kListUsage);
    startWork();
    HistoryRead history = readHistoryFile(kHistoryPath);
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    history.records = withOutsideNames(std::move(history.records));
    // The store is only read, and only when there is one: a list makes no files.
    std::unique_ptr<store::BookStore> books;
    if (QFileInfo::exists(store::BookStore::defaultPath())) {
        // A store that does not open costs only the chapter column: books stays null and the rows
        // show "--" there.
        try {
            books = std::make_unique<store::BookStore>(store::BookStore::defaultPath());
        } catch (const store::StoreError& error) {
            err(QStringLiteral("无法打开书库：%1\n").arg(QString::fromUtf8(error.what())));
        }
    }
    QList<QStringList> rows;
    for (auto entry = history.records.begin(); entry != history.records.end(); ++entry) {
        const JobMessage& record = entry.value();
        // One record that another tool or a hand spoiled costs its own line, not the list.
        const QString problem = historyRecordProblem(record);
        if (!problem.isEmpty()) {
            // The name as JSON text: a control character in it cannot forge a line.
            const std::string name =
                JobMessage(entry.key()).dump(-1, ' ', false, JobMessage::error_handler_t::replace);
            err(QStringLiteral("跳过无法读取的下载记录 %1：%2\n").arg(fromUtf8(name), problem));
            continue;
        }
        QString chapters = QStringLiteral("--");
        if (books) {
            try {
                if (const auto book = books->findBook(textField(record, "novel_source"),
                                                      textField(record, "novel_url"))) {
                    const auto count = books->chapterCount(*book);
                    // Fetched over total, as in 120/125. The "--" set above stays when there is no
                    // store, the book is not in it or the lookup fails.
                    chapters = QStringLiteral("%1/%2").arg(count.fetched).arg(count.total);
                }
            } catch (const store::StoreError& error) {
                err(QString::fromUtf8(error.what()) + QLatin1Char('\n'));
            }
        }
        const int missing = record.value("missing", 0);
        rows << QStringList{textField(record, "novel_name"),
                            textField(record, "novel_source"),
                            stateText(record),
                            textField(record, "size"),
                            textField(record, "endTime"),
                            chapters,
                            missing > 0 ? QString::number(missing) : QStringLiteral("--")};
    }
    if (rows.isEmpty()) {
        err(QStringLiteral("没有下载记录\n"));
        // Having nothing to list is not a failure.
        return kStatusDone;
    }
    out(cli::alignedTable({QStringLiteral("书名"), QStringLiteral("网站"), QStringLiteral("状态"),
                           QStringLiteral("大小"), QStringLiteral("结束时间"),
                           QStringLiteral("章节"), QStringLiteral("缺章")},
                          rows));
    // Which chapters each book lacks, and why, under the table.
    for (const JobMessage& record : history.records) {
        if (!record.is_object())
            continue;
        const QStringList lines = missingChapterLines(record);
        if (lines.isEmpty())
            continue;
        out(QStringLiteral("\n《%1》缺少的章节：\n").arg(textField(record, "novel_name")));
        for (const QString& line : lines)
            out(QStringLiteral("  %1\n").arg(line));
        if (lines.size() < record.value("missing", 0))
            out(QStringLiteral("  ……\n"));
    }
    return kStatusDone;
}

// One row of the command table. A null usage means that the command answers --help itself, so
// runCommandLine passes the arguments on untouched.
struct Command {
    const char* name;
    int (*run)(const std::vector<QString>&);
    const char* usage;
};

// The site check reads its own arguments, help included.
int checkSites(const std::vector<QString>& args) {
    startWork();
    return runCheckSitesCommand(QStringList(args.begin(), args.end()));
}

const Command kCommands[] = {
    {"search", search, kSearchUsage},       {"download", download, kDownloadUsage},
    {"update", update, kUpdateUsage},       {"list", list, kListUsage},
    {"--check-sites", checkSites, nullptr},
};

// Compares whole names with their case: "Search" is not a command. The std::string makes this a
// comparison of characters and not of two pointers.
const Command* commandNamed(const char* name) {
    for (const Command& command : kCommands)
        if (std::string(name) == command.name)
            return &command;
    return nullptr;
}

}  // namespace

// Has to be true before runCommandLine is called, since that function reads argv[1] without
// looking at argc.
bool isCommandLine(int argc, char** argv) {
    if (argc < 2)
        return false;
    const std::string first = argv[1];
    return commandNamed(argv[1]) != nullptr || first == "--help" || first == "-h" ||
           first == "help";
}

int runCommandLine(int argc, char** argv) {
    platform::useParentConsole();
    // `tomeloom download … | head -1` closes the output long before the book is done; the
    // download still finishes and records itself, its later lines just go nowhere.
    platform::ignoreBrokenPipes();
    echoToStandardError(true);
    const Command* command = commandNamed(argv[1]);
    // After isCommandLine, a first argument without a row in the table can only be one of the help
    // words. The usage is then the answer asked for, so it goes to standard output with status 0.
    if (command == nullptr) {
        out(QString::fromUtf8(kUsage));
        return kStatusDone;
    }
    // Copied before the application object exists, because QCoreApplication takes argc by
    // reference and may remove options it recognises.
    std::vector<QString> args;
    for (int i = 2; i < argc; ++i)
        args.push_back(QString::fromUtf8(argv[i]));
    if (command->usage != nullptr && asksForHelp(args)) {
        out(QString::fromUtf8(command->usage));
        return kStatusDone;
    }
    QCoreApplication app(argc, argv);
    // This value stands if the command throws, so an exception ends in status 1.
    int status = kStatusFailed;
    try {
        status = command->run(args);
    } catch (const std::exception& error) {
        err(QString::fromUtf8(error.what()) + QLatin1Char('\n'));
        log(error);
    }
    // Reached after a caught exception as well as after a normal end.
    platform::shutdownQueues();
    return status;
}

}  // namespace tomeloom
