/*
 * Takes a book from its arguments to an exit status. downloadCommand() checks the arguments,
 * builds a record that serves as the request, and passes it to runDownload(), which runs the job
 * on a second thread while the calling one watches for Ctrl+C. The outcome is added to that same
 * message, and finishDownload() stores it in the history, prints the result and picks the status.
 * The two threads share the cancel flag, and under one lock the progress view and the mark that
 * cancelling was announced.
 */
#include "cli/download_command.h"

#include <QFileInfo>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "backend/download_record.h"
#include "catalogue/novel_source_data.h"
#include "cli/command_support.h"
#include "cli/download_progress.h"
#include "common/clock.h"
#include "jobs/download.h"
#include "platform/terminal.h"
#include "protocol/chapter_range.h"
#include "protocol/download_control.h"
#include "protocol/download_record.h"
#include "store/book_store.h"
#include "store/history_file.h"
#include "store/record_names.h"
#include "store/user_settings.h"

namespace tomeloom::cli {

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

namespace {

// How often a running download looks whether Ctrl+C was pressed.
constexpr std::chrono::milliseconds kInterruptLook{250};

bool storeHasBook(const QString& site, const QString& url) {
    // A missing file answers the question without a store being opened.
    if (!QFileInfo::exists(store::BookStore::defaultPath()))
        return false;
    try {
        store::BookStore books(store::BookStore::defaultPath());
        return books.findBook(site, url).has_value();
    } catch (const store::StoreError&) {
        return false;  // the download itself reports a store it cannot open
    }
}

}  // namespace

// The job's thread works on references to `job`, `events` and, through the callback, the view and
// its lock, all on this stack. They are declared before `outcome`, so even when an exception
// leaves this function the future is destroyed first, and its destructor waits for the thread.
JobMessage runDownload(JobMessage request, bool showProgress) {
    jobs::DownloadRequest job = takeDownloadRequest(request);
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    // The job and this thread hold the same flag; setting it here is how the running download is
    // asked to stop.
    const std::shared_ptr<std::atomic<bool>> cancel = job.cancel;
    const std::atomic<bool>& interrupted = platform::watchInterrupt();

    // The progress comes on the crawl's thread, the interrupt is noticed on this one.
    std::mutex viewLock;
    std::optional<ProgressView> view;
    if (showProgress)
        view.emplace(platform::standardOutputIsTerminal());
    // Read and written under viewLock only. Once it is true the callback draws nothing more, so no
    // progress line follows the cancel message.
    bool told = false;
    jobs::DownloadEvents events;
    events.progress = [&](const jobs::DownloadProgress& progress) {
        const std::lock_guard guard(viewLock);
        if (!told && view)
            view->show(progress);
    };
    std::future<jobs::DownloadOutcome> outcome =
        std::async(std::launch::async, [&job, &events] { return jobs::download(job, events); });
    // The wait ends as soon as the job does, and otherwise every 250 ms to look at the interrupt.
    // After a cancel the loop goes on, because the job still has to deliver its outcome for the
    // record.
    while (outcome.wait_for(kInterruptLook) != std::future_status::ready) {
        if (!interrupted)
            continue;
        const std::lock_guard guard(viewLock);
        // The interrupt is not reset here, so later rounds come by again; this keeps the message
        // to one.
        if (told)
            continue;
        told = true;
        *cancel = true;
        // The progress line is closed first, so that the message starts on a line of its own.
        if (view)
            view->end();
        err(QStringLiteral("正在取消下载，已下载的章节会保留……\n"));
    }
    // get() also throws on this thread whatever exception ended the job.
    addDownloadOutcome(request, outcome.get());
    // After a cancel this second end() writes nothing, since the first one cleared the line it
    // remembers.
    if (view)
        view->end();
    return request;
}

// A failed save is only reported: the caller is not told, and the exit status stays that of the
// download.
void keepRecord(const JobMessage& record) {
    QString error;
    if (!addHistoryRecord(historyPath(), record, &error))
        err(QStringLiteral("下载记录未能保存到 history.dat：%1\n").arg(error));
}

int finishDownload(const JobMessage& answer) {
    // Stored before the outcome is judged, so failed and cancelled downloads enter the history as
    // well.
    keepRecord(answer);
    const protocol::DownloadRecord record =
        protocol::DownloadRecord::fromJson(answer).value_or(protocol::DownloadRecord());
    const QString name = record.novelName.value_or(QString());
    if (record.downloadFlag.value_or(0) != Finished) {
        const QString failure = record.failureReason.value_or(QString());
        // Cancelling is asked about first, so a cancelled download is not worded as a failure even
        // when the record also gives a reason. The exit status is the same for all three wordings.
        err(record.cancelled.value_or(false)
                ? QStringLiteral("下载已取消：%1（再次下载或 update 时接着下载）\n").arg(name)
            : failure.isEmpty()
                ? QStringLiteral("下载失败：%1（详见 log 文件夹中的日志）\n").arg(name)
                : QStringLiteral("下载失败：%1：%2（详见 log 文件夹中的日志）\n")
                      .arg(name, failure));
        return kStatusFailed;
    }
    out(QStringLiteral("%1\n大小：%2\n")
            .arg(QFileInfo(record.novelPath.value_or(QString())).absoluteFilePath(),
                 record.size.value_or(QString())));
    if (record.newChapters)
        out(QStringLiteral("新章节：%1\n").arg(*record.newChapters));
    if (record.epubPath)
        out(QStringLiteral("EPUB：%1\n").arg(QFileInfo(*record.epubPath).absoluteFilePath()));
    // Comes before the missing chapters are looked at: a book with both gaps and a failed EPUB
    // ends with status 1, not 2, and its gaps are not listed.
    if (record.epubError) {
        err(QStringLiteral("EPUB 导出失败：%1\n").arg(*record.epubError));
        return kStatusFailed;
    }
    const std::int64_t missing = record.missing.value_or(0);
    if (missing == 0)
        return kStatusDone;
    out(QStringLiteral("缺少 %1 章：\n").arg(missing));
    const QStringList lines = missingChapterLines(record);
    for (const QString& line : lines)
        out(QStringLiteral("  %1\n").arg(line));
    // The record may count more missing chapters than it names: 120 missing with 100 named ends
    // the list with "……". With none named, the count above stands alone.
    if (!lines.isEmpty() && lines.size() < missing)
        out(QStringLiteral("  ……\n"));
    return kStatusGaps;
}

int downloadCommand(const std::vector<QString>& args) {
    QString name;
    std::optional<QString> conversion;
    std::optional<ChapterRange> range;
    CommandLineOptions options;
    addConversionOption(options, &conversion);
    options.value(QStringLiteral("--chapters"), QStringLiteral("--chapters 后面需要章节范围"),
                  [&range](const QString& value) {
                      QString problem;
                      range = ChapterRange::parse(value, &problem);
                      // The empty text tells parse() that the value was taken. When the option is
                      // given twice, the later range replaces the earlier one.
                      return range ? QString() : problem;
                  });
    options.value(QStringLiteral("--name"), QStringLiteral("--name 后面需要书名"),
                  [&name](const QString& value) {
                      name = outsideName(value);
                      return QString();
                  });
    const ParsedArguments parsed = options.parse(args);
    if (!parsed.problem.isEmpty())
        return usageError(parsed.problem, kDownloadUsage);
    const std::vector<QString>& words = parsed.words;
    if (words.size() != 2)
        return usageError(QStringLiteral("download 需要网站和目录页地址两个参数"), kDownloadUsage);
    // parse() has no notion of a required option, so a missing --name shows up only here, as the
    // empty text `name` started with. Trimming serves the test alone: a name of spaces is refused,
    // but other names keep theirs.
    if (name.trimmed().isEmpty())
        return usageError(QStringLiteral("需要 --name <书名>"), kDownloadUsage);
    const QString& site = words[0];
    // The message lists the same keys that the test goes through, so a site added to the source
    // data is accepted and named here without a change.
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
        nameForDownload(withOutsideNames(readHistoryFile(historyPath()).records), name, site, url);
    protocol::DownloadRecord request =
        protocol::DownloadRecord::started(name, url, site, currentTimeText());
    // For a book that is not in the store, the mode stays as started() set it.
    if (known)
        request.mode = QString::fromLatin1(kModeContinue);
    // The option wins over the user's setting, which is loaded either way because value_or()
    // evaluates its argument first.
    request.conversion = conversion.value_or(loadUserSettings().conversion);
    if (range)
        request.chapterRange = range->text();
    // The job itself writes the EPUB when --epub or the setting asks for it.
    return finishDownload(runDownload(request.toJson()));
}

}  // namespace tomeloom::cli
