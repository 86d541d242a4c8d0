#include "cli/cli.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/download_record.h"
#include "backend/main_run.h"
#include "catalogue/novel_source_data.h"
#include "catalogue/search_keyword.h"
#include "cli/check_sites_command.h"
#include "cli/cli_settings.h"
#include "cli/cli_text.h"
#include "common/clock.h"
#include "common/download_pace.h"
#include "common/log.h"
#include "common/working_files.h"
#include "epub/book_export.h"
#include "epub/epub_writer.h"
#include "jobs/download.h"
#include "jobs/search.h"
#include "jobs/update_all.h"
#include "platform/console.h"
#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/queue_transport.h"
#include "platform/terminal.h"
#include "protocol/chapter_range.h"
#include "protocol/download_control.h"
#include "protocol/job_message.h"
#include "protocol/library_update.h"
#include "store/book_store.h"
#include "store/history_file.h"
#include "store/record_names.h"
#include "store/user_settings.h"

namespace tomeloom {
namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusGaps = 2;
// BSD's EX_USAGE, which scripts know as "called wrongly".
constexpr int kStatusUsage = 64;

const QString kHistoryPath = QStringLiteral("history.dat");

// How often a download's line is redrawn on a terminal, and written again when the output is a
// file or a pipe (where every line stays).
constexpr std::chrono::milliseconds kTerminalRedraw{250};
constexpr std::chrono::milliseconds kPlainLineEvery{2000};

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
    "  download <网站> <目录页地址> --name <书名> [--chapters 范围] [--epub] [--convert <转换>]\n"
    "                                             下载整本小说（或其中的章节）到 "
    "novels/<书名>.txt\n"
    "  update <书名> [--convert <转换>] | --all [--json]\n"
    "                                             只下载这本书（或全部已完成的书）新增的章节\n"
    "  export <书名> [--epub] [--chapters 范围] [--convert <转换>]\n"
    "                                             从书库导出 TXT 或 EPUB\n"
    "  list [--json]                              列出下载记录和书库中的章节数\n"
    "  --check-sites [书名] [--json]              检查每个网站是否还能搜索和下载\n"
    "  --export-sources                           输出内置的网站规则（sources.json 的格式）\n"
    "  settings                                   显示生效的设置（settings.ini 加上选项）\n"
    "  --version                                  显示版本\n"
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
    "用法：tomeloom download <网站> <目录页地址> --name <书名> [--chapters 范围] [--epub]\n"
    "                        [--convert <转换>]\n"
    "\n"
    "下载整本小说到 novels/<书名>.txt，记入 history.dat，和窗口里的下载一样。\n"
    "  --chapters 范围    只下载这些章节，按目录中的顺序从 1 数起，例如 1-100,250-\n"
    "                     （250- 指第 250 章到最后；之后 update 也只取范围内的新章节；\n"
    "                     不带 --chapters 再次 download 则补齐其余章节）\n"
    "  --epub             下载完成后同时导出 EPUB（带范围时只含这些章节；--no-epub：不导出，\n"
    "                     不管设置）\n"
    "  --convert <转换>   小说文件（和 EPUB）的简繁转换：none（不转换）、s2t（简→繁）、\n"
    "                     t2s（繁→简）、s2tw / tw2s（台湾正体）、s2hk / hk2s（香港繁体）、\n"
    "                     s2twp / tw2sp（台湾正体及常用词）；不写时用设置中的转换。\n"
    "                     书库里保存的始终是网站上的原文。\n"
    "在终端里显示进度条（已完成/总章数、每秒页数、剩余时间）；输出不是终端时每两秒一行。\n"
    "按 Ctrl+C 取消：已下载的章节保存在书库里，再次 download 或 update 时接着下载。\n"
    "退出状态：0 完整下载，2 有缺失的章节，1 下载失败、已取消或 EPUB 导出失败。\n";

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

const char* const kExportUsage =
    "用法：tomeloom export <书名> [--epub] [--chapters 范围] [--convert <转换>] [--out 文件]\n"
    "\n"
    "按下载记录找到这本书，从书库（novels/library.db）导出，不访问网站。\n"
    "  --epub             导出 EPUB（默认导出 TXT）\n"
    "  --chapters 范围    只导出这些章节，例如 1-100,250-；默认文件名后加上（第<范围>章）\n"
    "  --convert <转换>   简繁转换，同 download；不写时用设置中的转换\n"
    "  --out 文件         写到这个文件\n"
    "成功时退出状态为 0，书库中没有这本书或无法写入时为 1。\n";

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

const char* const kSettingsUsage =
    "用法：tomeloom settings [设置的选项]\n"
    "\n"
    "显示这次运行生效的设置：settings.ini 中的设置，加上命令行选项的改动；不显示代理密码。\n";

// One object a line, so that a script reads the output line by line.
void outJsonLine(const JobMessage& object) {
    out(fromUtf8(object.dump(-1, ' ', false, JobMessage::error_handler_t::replace)) +
        QLatin1Char('\n'));
}

int usageError(const QString& problem, const char* usage) {
    err(problem + QLatin1Char('\n') + QLatin1Char('\n') + QString::fromUtf8(usage));
    return kStatusUsage;
}

bool asksForHelp(const std::vector<QString>& args) {
    for (const QString& arg : args)
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return true;
    return false;
}

// `--convert NAME` or `--convert=NAME` at args[*i]: true when it is one, with the name checked
// (an empty *problem) or what is wrong with it.
bool conversionOption(const std::vector<QString>& args, std::size_t* i, QString* conversion,
                      QString* problem) {
    const QString& arg = args[*i];
    QString name;
    if (arg == QLatin1String("--convert")) {
        if (*i + 1 >= args.size()) {
            *problem = QStringLiteral("--convert 后面需要转换的名称（%1）")
                           .arg(conversionNames().join(QStringLiteral("、")));
            return true;
        }
        name = args[++*i];
    } else if (arg.startsWith(QLatin1String("--convert="))) {
        name = arg.mid(10);
    } else {
        return false;
    }
    if (!conversionNames().contains(name))
        *problem = QStringLiteral("未知的简繁转换：%1（可用：%2）")
                       .arg(name, conversionNames().join(QStringLiteral("、")));
    *conversion = name;
    return true;
}

// Called once the arguments are known to be right: wrong ones leave the folder as it was. The
// jobs' boxes become lines on standard error, since no one is at a desktop to close them.
void startWork() {
    prepareWorkingFiles();
    platform::setDroppedMessageHandler(
        [](const std::string& reason) { log(QString::fromStdString(reason)); });
    platform::setMessageBoxHandler(
        [](const std::string& text, const std::string& caption, platform::MessageBoxIcon) {
            err(QStringLiteral("%1：%2\n").arg(fromUtf8(caption), fromUtf8(text)));
        });
}

// ---- search ----

struct SiteHits {
    QString site;
    HitList hits;
    bool failed = false;
};

// One site's search with the search job's own code, in this process, telling what it met as a
// search of that site from the window does.
SiteHits searchSite(const QString& site, const QString& keyword) {
    SiteHits found{site, {}, false};
    jobs::SearchRequest request;
    request.site = site;
    request.keyword = keyword;
    std::mutex lock;
    jobs::HitSink hits(found.hits, lock);
    const std::optional<jobs::SearchFailure> failure = jobs::searchSite(request, hits);
    showSearchBox(failure, found.hits);
    if (failure) {
        found.hits.clear();
        found.failed = true;
    }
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
    // The window's rule and words; a title of spaces alone finds nothing either.
    if (keywordTooShort(keyword) || keyword.trimmed().isEmpty())
        return usageError(keywordTooShortText(), kSearchUsage);

    startWork();
    const QStringList sites = everySite ? known : QStringList{site};
    std::vector<SiteHits> found(static_cast<std::size_t>(sites.size()));
    {
        std::vector<std::thread> searches;
        for (int i = 0; i < sites.size(); ++i)
            searches.emplace_back(
                [&, i] { found[static_cast<std::size_t>(i)] = searchSite(sites[i], keyword); });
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
            if (json) {
                JobMessage line = JobMessage::object();
                line["site"] = toUtf8(one.site);
                line["name"] = toUtf8(name);
                line["author"] = toUtf8(author);
                line["latest"] = toUtf8(latest);
                line["updated"] = toUtf8(updated);
                line["url"] = toUtf8(url);
                outJsonLine(line);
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
    return hits > 0 ? kStatusDone : kStatusFailed;
}

// ---- download ----

// Draws the progress of a running download: a line redrawn in place on a terminal, plain lines
// every few seconds elsewhere.
class ProgressView {
public:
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
    ~ProgressView() {
        if (terminal_)
            setEchoHandler({});
    }
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;

    void show(const jobs::DownloadProgress& progress) {
        figures_.done = progress.done;
        figures_.total = progress.total;
        figures_.failed = progress.failed;
        figures_.throttledSeconds = progress.throttledSeconds;
        const DownloadPaceFigures pace =
            pace_.update(figures_.done, figures_.failed, figures_.total, clock_.elapsed() / 1000.0);
        figures_.pagesPerSecond = pace.pagesPerSecond;
        figures_.secondsLeft = pace.secondsLeft;
        const int left = figures_.total - figures_.done - figures_.failed;
        const auto every = terminal_ ? kTerminalRedraw : kPlainLineEvery;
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
            lastWidth_ = width;
            lastLine_ = line;
        } else {
            out(line + QLatin1Char('\n'));
        }
    }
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

// Runs one download with the download job's code in this process and gives its record,
// showing its progress; Ctrl+C cancels it as the window's cancel does.
JobMessage runDownload(JobMessage record, bool showProgress = true) {
    jobs::DownloadRequest request = takeDownloadRequest(record);
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancel = request.cancel;
    const std::atomic<bool>& interrupted = platform::watchInterrupt();

    // The progress comes on the crawl's thread, the interrupt is noticed on this one.
    std::mutex viewLock;
    std::optional<ProgressView> view;
    if (showProgress)
        view.emplace(platform::standardOutputIsTerminal());
    bool told = false;
    jobs::DownloadEvents events;
    events.progress = [&](const jobs::DownloadProgress& progress) {
        const std::lock_guard guard(viewLock);
        if (!told && view)
            view->show(progress);
    };
    std::future<jobs::DownloadOutcome> outcome = std::async(
        std::launch::async, [&request, &events] { return jobs::download(request, events); });
    while (outcome.wait_for(kTerminalRedraw) != std::future_status::ready) {
        if (!interrupted)
            continue;
        const std::lock_guard guard(viewLock);
        if (told)
            continue;
        told = true;
        *cancel = true;
        if (view)
            view->end();
        err(QStringLiteral("正在取消下载，已下载的章节会保留……\n"));
    }
    addDownloadOutcome(record, outcome.get());
    if (view)
        view->end();
    return record;
}

// The missing chapters a record names, each with why it is missing where that is known.
QStringList missingChapterLines(const JobMessage& record) {
    QStringList lines;
    const auto titles = record.find("missing_chapters");
    if (titles == record.end() || !titles->is_array())
        return lines;
    const auto reasons = record.find("missing_reasons");
    const bool hasReasons = reasons != record.end() && reasons->is_array();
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
void keepRecord(JobMessage record) {
    QString error;
    if (!addHistoryRecord(kHistoryPath, record, &error))
        err(QStringLiteral("下载记录未能保存到 history.dat：%1\n").arg(error));
}

int finishDownload(const JobMessage& record) {
    keepRecord(record);
    const int flag = record.value("download_flag", 0);
    const QString name = textField(record, "novel_name");
    if (flag != Finished) {
        const QString failure = textField(record, kFailureReasonMember);
        err(record.value("cancelled", false)
                ? QStringLiteral("下载已取消：%1（再次下载或 update 时接着下载）\n").arg(name)
            : failure.isEmpty()
                ? QStringLiteral("下载失败：%1（详见 log 文件夹中的日志）\n").arg(name)
                : QStringLiteral("下载失败：%1：%2（详见 log 文件夹中的日志）\n")
                      .arg(name, failure));
        return kStatusFailed;
    }
    out(QStringLiteral("%1\n大小：%2\n")
            .arg(QFileInfo(textField(record, "novel_path")).absoluteFilePath(),
                 textField(record, "size")));
    if (record.contains("new_chapters"))
        out(QStringLiteral("新章节：%1\n").arg(record.value("new_chapters", 0)));
    if (record.contains("epub_path"))
        out(QStringLiteral("EPUB：%1\n")
                .arg(QFileInfo(textField(record, "epub_path")).absoluteFilePath()));
    if (record.contains("epub_error")) {
        err(QStringLiteral("EPUB 导出失败：%1\n").arg(textField(record, "epub_error")));
        return kStatusFailed;
    }
    const int missing = record.value("missing", 0);
    if (missing == 0)
        return kStatusDone;
    out(QStringLiteral("缺少 %1 章：\n").arg(missing));
    const QStringList lines = missingChapterLines(record);
    for (const QString& line : lines)
        out(QStringLiteral("  %1\n").arg(line));
    if (!lines.isEmpty() && lines.size() < missing)
        out(QStringLiteral("  ……\n"));
    return kStatusGaps;
}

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

int download(const std::vector<QString>& args) {
    std::vector<QString> words;
    QString name;
    std::optional<QString> conversion;
    std::optional<ChapterRange> range;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString chosen, problem;
        if (conversionOption(args, &i, &chosen, &problem)) {
            if (!problem.isEmpty())
                return usageError(problem, kDownloadUsage);
            conversion = chosen;
        } else if (arg == QLatin1String("--chapters") ||
                   arg.startsWith(QLatin1String("--chapters="))) {
            if (arg == QLatin1String("--chapters") && i + 1 >= args.size())
                return usageError(QStringLiteral("--chapters 后面需要章节范围"), kDownloadUsage);
            range = ChapterRange::parse(arg.contains(QLatin1Char('=')) ? arg.mid(11) : args[++i],
                                        &problem);
            if (!range)
                return usageError(problem, kDownloadUsage);
        } else if (arg == QLatin1String("--name")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("--name 后面需要书名"), kDownloadUsage);
            name = outsideName(args[++i]);
        } else if (arg.startsWith(QLatin1String("--name="))) {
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
    const QString script = conversion.value_or(loadUserSettings().conversion);
    request["conversion"] = toUtf8(script);
    if (range)
        request[kMemberChapterRange] = toUtf8(range->text());
    // The job itself writes the EPUB when --epub or the setting asks for it.
    return finishDownload(runDownload(std::move(request)));
}

int updateAll(bool json, const QString& conversion);

int update(const std::vector<QString>& args) {
    bool all = false;
    bool json = false;
    std::vector<QString> names;
    std::optional<QString> conversion;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString chosen, problem;
        if (conversionOption(args, &i, &chosen, &problem)) {
            if (!problem.isEmpty())
                return usageError(problem, kUpdateUsage);
            conversion = chosen;
        } else if (arg == QLatin1String("--all")) {
            all = true;
        } else if (arg == QLatin1String("--json")) {
            json = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("未知的选项：%1").arg(arg), kUpdateUsage);
        } else {
            names.push_back(arg);
        }
    }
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
    HistoryRead history = readHistoryFile(kHistoryPath);
    history.records = withOutsideNames(std::move(history.records));
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    const auto found = history.records.find(toUtf8(name));
    if (found == history.records.end() || !found->is_object()) {
        err(QStringLiteral("下载记录中没有这本书：%1\n").arg(name));
        return kStatusFailed;
    }
    const QString site = textField(*found, "novel_source");
    const QString url = textField(*found, "novel_url");
    JobMessage request = makeDownloadRecord(name, url, site, currentTimeText());
    // A book downloaded as a range is updated within it: an open end takes what the site adds.
    if (found->contains(kMemberChapterRange))
        request[kMemberChapterRange] = (*found)[kMemberChapterRange];
    request["mode"] = kModeUpdate;
    request["conversion"] = toUtf8(conversion.value_or(loadUserSettings().conversion));
    return finishDownload(runDownload(std::move(request)));
}

// The requests of a history: one update per finished record (download_flag 2) that names a site
// and an index address, in the history's order; a book downloaded as a range keeps its range.
std::vector<JobMessage> libraryUpdateRequests(const JobMessage& records, const QString& startTime) {
    std::vector<JobMessage> requests;
    if (!records.is_object())
        return requests;
    for (const JobMessage& record : records) {
        if (!record.is_object() || record.value("download_flag", JobMessage()) != Finished)
            continue;
        const QString site = textField(record, "novel_source");
        const QString url = textField(record, "novel_url");
        const QString name = textField(record, "novel_name");
        if (site.isEmpty() || url.isEmpty() || name.isEmpty())
            continue;
        JobMessage request = makeDownloadRecord(name, url, site, startTime);
        if (record.contains(kMemberChapterRange))
            request[kMemberChapterRange] = record[kMemberChapterRange];
        request["mode"] = kModeUpdate;
        requests.push_back(std::move(request));
    }
    return requests;
}

// Books checked at once at most, as many as the dispatcher runs for the window.
constexpr int kBooksAtOnce = kMaxRunningDownloads;

int updateAll(bool json, const QString& conversion) {
    startWork();
    HistoryRead history = readHistoryFile(kHistoryPath);
    if (!history.error.isEmpty()) {
        err(QStringLiteral("无法读取下载记录：%1\n").arg(history.error));
        return kStatusFailed;
    }
    history.records = withOutsideNames(std::move(history.records));
    std::vector<JobMessage> requests = libraryUpdateRequests(history.records, currentTimeText());
    for (JobMessage& request : requests)
        request["conversion"] = toUtf8(conversion);
    std::vector<BookUpdateOutcome> outcomes;
    if (requests.empty()) {
        err(QStringLiteral("下载记录中没有已完成的书\n"));
    } else {
        // Each book is told as it ends, and its record kept at once: a long run that is stopped
        // keeps what it has done.
        const auto answered = [&](const JobMessage& record) {
            if (record.is_null())
                return;
            keepRecord(record);
            const BookUpdateOutcome outcome = updateOutcomeOf(record);
            outcomes.push_back(outcome);
            if (json) {
                JobMessage line = JobMessage::object();
                line["name"] = toUtf8(outcome.name);
                line["site"] = record.value("novel_source", "");
                line["ok"] = !outcome.failed;
                line["new_chapters"] = outcome.newChapters;
                line["missing"] = record.value("missing", 0);
                line["failure"] =
                    outcome.failed ? JobMessage(toUtf8(outcome.reason)) : JobMessage();
                outJsonLine(line);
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
        for (const JobMessage& request : requests)
            indexUrls.push_back(textField(request, "novel_url"));
        std::vector<JobMessage> records(requests.size());
        jobs::runLibraryUpdates(
            indexUrls, kBooksAtOnce,
            [&](std::size_t book) {
                // After Ctrl+C the books not yet begun are not begun at all, and their records
                // stay as they were.
                if (!platform::watchInterrupt())
                    records[book] = runDownload(requests[book], false);
            },
            [&](std::size_t book) { answered(records[book]); });
    }
    int failed = 0;
    int added = 0;
    for (const BookUpdateOutcome& outcome : outcomes) {
        failed += outcome.failed ? 1 : 0;
        added += outcome.newChapters;
    }
    const QString summary = libraryUpdateSummary(outcomes);
    if (json) {
        JobMessage line = JobMessage::object();
        line["summary"] = toUtf8(summary);
        line["books"] = static_cast<int>(outcomes.size());
        line["updated"] = static_cast<int>(std::count_if(
            outcomes.begin(), outcomes.end(),
            [](const BookUpdateOutcome& o) { return !o.failed && o.newChapters > 0; }));
        line["new_chapters"] = added;
        line["failed"] = failed;
        outJsonLine(line);
    } else {
        out(summary + QLatin1Char('\n'));
    }
    if (failed == 0)
        return kStatusDone;
    return failed == static_cast<int>(outcomes.size()) ? kStatusFailed : kStatusGaps;
}

struct ChapterCount {
    int fetched = 0;
    int total = 0;
    store::BookDetails details;  // what its index page said of the book
};

// What the store holds of a record's book; nothing when it has not got the book.
std::optional<ChapterCount> chaptersInStore(store::BookStore* books, const JobMessage& record) {
    if (!books)
        return std::nullopt;
    try {
        const auto book =
            books->findBook(textField(record, "novel_source"), textField(record, "novel_url"));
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

// The record as history.dat holds it, with what the table shows besides: its state in words,
// the store's chapters and the count of missing ones (0 for a book that lacks none).
JobMessage listedRecord(JobMessage record, const std::optional<ChapterCount>& chapters) {
    record["state"] = toUtf8(
        downloadStateText(record.value("download_flag", 0), record.value("cancelled", false)));
    record["chapters_fetched"] = chapters ? JobMessage(chapters->fetched) : JobMessage();
    record["chapters_total"] = chapters ? JobMessage(chapters->total) : JobMessage();
    if (!record.contains("missing"))
        record["missing"] = 0;
    // The book's details where the store knows them; "book_status" is the site's word for the
    // book ("连载", "完结"), "state" the download's.
    if (chapters) {
        const store::BookDetails& details = chapters->details;
        for (const auto& [key, value] :
             {std::pair{"author", details.author}, std::pair{"category", details.category},
              std::pair{"book_status", details.status},
              std::pair{"description", details.description}})
            if (value)
                record[key] = toUtf8(*value);
    }
    return record;
}

int list(const std::vector<QString>& args) {
    bool json = false;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--json"))
            json = true;
        else if (arg.startsWith(QLatin1String("--")))
            return usageError(QStringLiteral("未知的选项：%1").arg(arg), kListUsage);
        else
            return usageError(QStringLiteral("list 不需要参数：%1").arg(arg), kListUsage);
    }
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
        try {
            books = std::make_unique<store::BookStore>(store::BookStore::defaultPath());
        } catch (const store::StoreError& error) {
            err(QStringLiteral("无法打开书库：%1\n").arg(QString::fromUtf8(error.what())));
        }
    }
    int listed = 0;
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
        ++listed;
        const std::optional<ChapterCount> chapters = chaptersInStore(books.get(), record);
        if (json) {
            outJsonLine(listedRecord(record, chapters));
            continue;
        }
        const int missing = record.value("missing", 0);
        const auto detail = [&](const std::optional<QString> store::BookDetails::*member) {
            return chapters && chapters->details.*member ? *(chapters->details.*member)
                                                         : QStringLiteral("--");
        };
        rows << QStringList{
            textField(record, "novel_name"),
            detail(&store::BookDetails::author),
            textField(record, "novel_source"),
            downloadStateText(record.value("download_flag", 0), record.value("cancelled", false)),
            detail(&store::BookDetails::status),
            textField(record, "size"),
            textField(record, "endTime"),
            chapters ? QStringLiteral("%1/%2").arg(chapters->fetched).arg(chapters->total)
                     : QStringLiteral("--"),
            missing > 0 ? QString::number(missing) : QStringLiteral("--")};
    }
    if (listed == 0) {
        err(QStringLiteral("没有下载记录\n"));
        return kStatusDone;
    }
    if (json)
        return kStatusDone;
    out(cli::alignedTable(
        {QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("网站"),
         QStringLiteral("状态"), QStringLiteral("连载状态"), QStringLiteral("大小"),
         QStringLiteral("结束时间"), QStringLiteral("章节"), QStringLiteral("缺章")},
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

int exportCommand(const std::vector<QString>& args) {
    bool epub = false;
    ChapterRange range;
    QString path;
    std::vector<QString> names;
    std::optional<QString> conversion;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        QString chosen, problem;
        if (conversionOption(args, &i, &chosen, &problem)) {
            if (!problem.isEmpty())
                return usageError(problem, kExportUsage);
            conversion = chosen;
        } else if (arg == QLatin1String("--epub")) {
            epub = true;
        } else if (arg == QLatin1String("--chapters") || arg == QLatin1String("--out")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("%1 后面需要一个值").arg(arg), kExportUsage);
            if (arg == QLatin1String("--out")) {
                path = args[++i];
                continue;
            }
            const std::optional<ChapterRange> parsed = ChapterRange::parse(args[++i], &problem);
            if (!parsed)
                return usageError(problem, kExportUsage);
            range = *parsed;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("未知的选项：%1").arg(arg), kExportUsage);
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() != 1)
        return usageError(QStringLiteral("export 需要一个书名"), kExportUsage);
    const QString name = outsideName(names[0]);
    startWork();
    HistoryRead history = readHistoryFile(kHistoryPath);
    history.records = withOutsideNames(std::move(history.records));
    const auto found = history.records.find(toUtf8(name));
    if (!history.error.isEmpty() || found == history.records.end() || !found->is_object()) {
        err(QStringLiteral("下载记录中没有这本书：%1\n").arg(name));
        return kStatusFailed;
    }
    QString error;
    ExportOptions options;
    options.conversion = conversion.value_or(loadUserSettings().conversion);
    options.range = range;
    if (!path.isEmpty())
        options.path = QFileInfo(path).absoluteFilePath();
    const QString written =
        exportBook(name, textField(*found, "novel_source"), textField(*found, "novel_url"),
                   epub ? BookFormat::Epub : BookFormat::Text, &error, options);
    if (written.isEmpty()) {
        err(QStringLiteral("导出失败：%1\n").arg(error));
        return kStatusFailed;
    }
    out(QFileInfo(written).absoluteFilePath() + QLatin1Char('\n'));
    return kStatusDone;
}

struct Command {
    const char* name;
    int (*run)(const std::vector<QString>&);
    const char* usage;
};

// The site check reads its own arguments, help included.
int checkSites(const std::vector<QString>& args) {
    startWork();
    return cli::checkSitesCommand(args);
}

const Command kCommands[] = {
    {"search", search, kSearchUsage},
    {"download", download, kDownloadUsage},
    {"update", update, kUpdateUsage},
    {"list", list, kListUsage},
    {"export", exportCommand, kExportUsage},
    {"--check-sites", checkSites, nullptr},
    {"settings", printSettingsInForce, kSettingsUsage},
};

const Command* commandNamed(const char* name) {
    for (const Command& command : kCommands)
        if (std::string(name) == command.name)
            return &command;
    return nullptr;
}

// The sub-command the user most likely meant by a word that is none: the nearest by edits
// (a letter wrong, missing, extra or two swapped), when it is near at all.
QString nearestCommand(const QString& word) {
    const auto distance = [](const QString& a, const QString& b) {
        const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
        std::vector<std::vector<int>> d(static_cast<std::size_t>(n + 1),
                                        std::vector<int>(static_cast<std::size_t>(m + 1)));
        const auto at = [&d](int i, int j) -> int& {
            return d[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
        };
        for (int i = 0; i <= n; ++i)
            at(i, 0) = i;
        for (int j = 0; j <= m; ++j)
            at(0, j) = j;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= m; ++j) {
                at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1,
                                     at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        return at(n, m);
    };
    QString best;
    int bestDistance = 3;  // more than two edits away is another word, not a slip
    for (const Command& command : kCommands) {
        const QString name = QString::fromLatin1(command.name);
        if (name.startsWith(QLatin1Char('-')))
            continue;
        const int d = distance(word.toLower(), name);
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

int unknownCommand(const QString& word) {
    QString problem = QStringLiteral("未知的命令：%1").arg(word);
    const QString meant = nearestCommand(word);
    if (!meant.isEmpty())
        problem += QStringLiteral("（是否想输入 %1？）").arg(meant);
    return usageError(problem, kUsage);
}

// A first argument the command line takes as a sub-command, known or not: a word of letters,
// digits, "-" and "_" that does not start with "-". Qt's own options ("-platform offscreen",
// "-style fusion", "--platform") start with "-", and what a file manager hands over (a path, a
// file name with its extension) holds other characters: both still open the window.
bool isCommandWord(const QString& argument) {
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
        return false;
    for (const char32_t c : argument.toUcs4())
        if (!QChar::isLetterOrNumber(c) && !QChar::isMark(c) && c != U'-' && c != U'_')
            return false;
    return true;
}

}  // namespace

bool isCommandLine(int argc, char** argv) {
    if (argc < 2)
        return false;
    const std::string first = argv[1];
    return commandNamed(argv[1]) != nullptr || first == "--help" || first == "-h" ||
           first == "--version" || isCommandWord(QString::fromUtf8(argv[1]));
}

int runCommandLine(int argc, char** argv) {
    platform::useParentConsole();
    // `tomeloom download … | head -1` closes the output long before the book is done; the
    // download still finishes and records itself, its later lines just go nowhere.
    platform::ignoreBrokenPipes();
    echoToStandardError(true);
    const std::string first = argv[1];
    if (first == "--version") {
        out(QStringLiteral("tomeloom " TOMELOOM_VERSION "\n"));
        return kStatusDone;
    }
    const Command* command = commandNamed(argv[1]);
    if (command == nullptr) {
        if (first == "--help" || first == "-h" || first == "help") {
            out(QString::fromUtf8(kUsage));
            return kStatusDone;
        }
        return unknownCommand(QString::fromUtf8(argv[1]));
    }
    std::vector<QString> args;
    for (int i = 2; i < argc; ++i)
        args.push_back(QString::fromUtf8(argv[i]));
    if (command->usage != nullptr && asksForHelp(args)) {
        out(QString::fromUtf8(command->usage) + QLatin1Char('\n') + settingsFlagsUsage());
        return kStatusDone;
    }
    // To export, "--epub" chooses the file's format; it is no setting there.
    const bool epubIsFormat = first == "export";
    const auto format = std::find(args.begin(), args.end(), QStringLiteral("--epub"));
    const bool asksEpub = epubIsFormat && format != args.end();
    if (asksEpub)
        args.erase(format);
    SettingsFlags settingsFlags;
    QString settingsProblem;
    if (!takeSettingsFlags(args, &settingsFlags, &settingsProblem))
        return usageError(settingsProblem, command->usage != nullptr ? command->usage : kUsage);
    if (asksEpub)
        args.push_back(QStringLiteral("--epub"));
    const bool asksNetwork = first != "settings" && first != "list";
    if (!applySettingsFlags(settingsFlags, asksNetwork, &settingsProblem)) {
        err(settingsProblem + QLatin1Char('\n'));
        return kStatusFailed;
    }
    QCoreApplication app(argc, argv);
    int status = kStatusFailed;
    try {
        status = command->run(args);
    } catch (const std::exception& error) {
        err(QString::fromUtf8(error.what()) + QLatin1Char('\n'));
        log(error);
    }
    platform::shutdownQueues();
    return status;
}

}  // namespace tomeloom
