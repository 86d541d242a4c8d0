/*
 * Carries out one message at a time, be it a search, a site check or a download, and puts the
 * answer on the result queue; it also starts the dispatcher process. Searches gather their hits in
 * `search_result`, shared with the result page readers under one lock, and take the site from
 * `novel_source`, which has to be set first. A download takes the cancel flag and the progress
 * setting left by `followDownload`, so that call comes before it. Messages that cannot be read are
 * handled as empty requests, so an answer still goes out.
 */
#include "backend/main_run.h"

#include <stdexcept>

#include "backend/download_record.h"
#include "common/log.h"
#include "jobs/download.h"
#include "jobs/site_check.h"
#include "platform/message_box.h"
#include "platform/programs.h"
#include "protocol/control_messages.h"
#include "protocol/download_record.h"
#include "protocol/search_messages.h"
#include "protocol/site_check.h"
#include "protocol/site_search.h"
#include "store/settings_in_force.h"

namespace tomeloom {

MainRun::MainRun(platform::MessageQueue download_quequ, platform::MessageQueue result_quequ)
    : MainRun(Attach{}, std::move(download_quequ), std::move(result_quequ)) {
    // The line is logged only here; an object made through `attach` starts without it.
    log(QStringLiteral("******************MainRun开始运行************************"));
}

// The `Attach` argument only selects this overload, which does the set-up common to both ways of
// making a MainRun.
MainRun::MainRun(Attach, platform::MessageQueue download_quequ, platform::MessageQueue result_quequ)
    : download_quequ(std::move(download_quequ)),
      result_quequ(std::move(result_quequ)),
      header(jobs::searchHeaders()) {}

MainRun MainRun::attach(platform::MessageQueue download_quequ,
                        platform::MessageQueue result_quequ) {
    return MainRun(Attach{}, std::move(download_quequ), std::move(result_quequ));
}

// Must come before `listenDownloadQueue`, which reads both values once at its start: the process
// to watch, and whether to keep a spare job.
void MainRun::watchWindow(long long windowProcessId, bool spareJobs) {
    windowProcessId_ = windowProcessId;
    spareJobs_ = spareJobs;
}

void MainRun::followDownload(bool reportProgress, std::shared_ptr<std::atomic<bool>> cancel) {
    reportProgress_ = reportProgress;
    // The flag is shared, so whoever keeps the other pointer can ask for the cancel while
    // `download` is running.
    cancelRequested_ = std::move(cancel);
}

// Returns as soon as the dispatcher has been started, without waiting for it. A failed start
// throws, and `p` then keeps its earlier value.
void MainRun::run() {
    std::string error;
    auto child = platform::startProgram(
        platform::workerExecutable(),
        {"--tomeloom-role=dispatcher", "--tomeloom-download-queue=" + download_quequ.endpoint(),
         // The dispatcher and its jobs write to the window's result queue: they are given
         // where it is bound.
         "--tomeloom-result-queue=" + result_quequ.bindReader().endpoint(),
         "--tomeloom-window=" + std::to_string(platform::currentProcessId())},
        &error);
    if (!child)
        throw std::runtime_error("cannot start the dispatcher: " + error);
    p = *child;
}

// Reads `novel_source` as it stands at the call, so a caller sets the site before asking for a
// request.
jobs::SearchRequest MainRun::searchRequest(const QString& keyword) const {
    jobs::SearchRequest request;
    request.site = novel_source;
    request.keyword = keyword;
    request.headers = header;
    request.searchRules = searchRules_;
    request.chapterRules = chapterRules_;
    return request;
}

std::optional<MainRun::SearchFailure> MainRun::searchSite(const QString& keyword) {
    jobs::HitSink hits(search_result, *searchResultLock_);
    jobs::SearchRequest request = searchRequest(keyword);
    // Only the search itself sets this from the settings; requests for single result pages leave
    // it at its default.
    request.alsoOtherScript = settingsInForce().searchBothScripts;
    return jobs::searchSite(request, hits);
}

// The keyword is empty because the page is given by its address. This overload fetches the page,
// while the next one is handed an answer already received.
void MainRun::par_page(const QString& pageUrl) {
    jobs::HitSink hits(search_result, *searchResultLock_);
    jobs::fetchResultPage(searchRequest(QString()), pageUrl, hits);
}

void MainRun::par_page(const QByteArray& firstAnswer, const QString& pageUrl) {
    jobs::HitSink hits(search_result, *searchResultLock_);
    jobs::readResultPage(searchRequest(QString()), firstAnswer, pageUrl, hits);
}

namespace {

void showBox(const QString& text, platform::MessageBoxIcon icon) {
    platform::showMessageBox(toUtf8(text), toUtf8(QStringLiteral("信息")), icon);
}

// Says so when the result message could not take every hit.
void reportDropped(int kept, qsizetype found) {
    // With 500 hits found and 480 kept, the text says that the first 480 were sent and the other
    // 20 dropped. Equal counts say nothing.
    if (kept >= found)
        return;
    // The window refuses a message over the queues' limit; it gets the first hits instead of
    // none.
    const QString text =
        QStringLiteral("搜索结果过多,只发送前%1条,其余%2条已舍弃").arg(kept).arg(found - kept);
    echo(text);
    log(text);
}

}  // namespace

// A failure takes precedence over an empty list, so a failed search shows its own text and not
// that nothing was found. With hits, no box appears.
void showSearchBox(const std::optional<jobs::SearchFailure>& failure, const HitList& hits) {
    if (failure)
        showBox(failure->boxText, platform::MessageBoxIcon::Warning);
    else if (hits.isEmpty())
        showBox(QStringLiteral("未搜索到结果"), platform::MessageBoxIcon::Information);
}

void MainRun::search(const JobMessage& message) {
    // A request that lacks its keyword or its site is a search for nothing, and says so.
    const protocol::SearchRequest request =
        protocol::SearchRequest::fromJson(message).value_or(protocol::SearchRequest{});
    // Has to be set before `searchSite`, which builds its request from this member.
    novel_source = request.novelSource;
    const std::optional<SearchFailure> failure = searchSite(request.keyword);

    // One site's part of a search over all sites shows no box: its failure travels as the reason
    // in the message. The hit list is then sent empty, even if some hits had come in before the
    // failure.
    if (request.allSites) {
        int kept = 0;
        const std::string result = encodeSiteSearchResult(
            *request.allSites, novel_source, failure ? HitList() : search_result,
            failure ? failure->reason : QString(), &kept);
        // After a failure an empty list was encoded, so comparing its count with `search_result`
        // could report hits as dropped for size when they were held back on purpose.
        if (!failure)
            reportDropped(kept, search_result.size());
        result_quequ.put(result);
        return;
    }

    const QString searchId = request.searchId.value_or(QString());
    showSearchBox(failure, search_result);
    if (failure) {
        // A failed search still answers, with a result that carries no hits, only the id of the
        // search if it had one.
        protocol::SearchResult failed;
        if (!searchId.isEmpty())
            failed.searchId = searchId;
        result_quequ.put(encodeMessage(failed.toJson()));
        return;
    }
    int kept = 0;
    // Encoding sets `kept` to the number of hits that fitted, which the next call compares with
    // the number found.
    const std::string result = encodeSearchResult(search_result, &kept, searchId);
    reportDropped(kept, search_result.size());
    result_quequ.put(result);
}

void MainRun::checkSites(const JobMessage& message) {
    const protocol::SiteCheckRequest request =
        protocol::SiteCheckRequest::fromJson(message).value_or(protocol::SiteCheckRequest{});
    const QString& checkId = request.checkId;
    const QString keyword = request.keyword.isEmpty() ? defaultCheckKeyword() : request.keyword;
    // Rule tables set on this object take the place of the program's own. The namespace is spelled
    // out because the member `novel_source` would otherwise hide the function of that name.
    const SearchRuleTable& search = searchRules_ ? *searchRules_ : tomeloom::novel_source();
    const ChapterRuleTable& chapters = chapterRules_ ? *chapterRules_ : tomeloom::crawl_source();
    // Each row is sent from the callback while the check goes on, and the same rows come back
    // together for the verdict and summary below.
    const std::vector<SiteCheckRow> rows =
        jobs::checkSites(keyword, search, chapters, [&](const SiteCheckRow& row) {
            result_quequ.put(
                encodeMessage(protocol::SiteCheckRowMessage{checkId, row, {}}.toJson()));
        });
    // One failed row makes the whole check fail; a check with no rows counts as passed.
    bool passed = true;
    for (const SiteCheckRow& row : rows)
        passed = passed && row.passed;
    const QString summary = siteCheckSummary(rows);
    echo(summary);
    log(summary);
    // Put after the check has returned, so it follows the rows on the queue.
    result_quequ.put(encodeMessage(protocol::SiteCheckDone{checkId, passed, {}}.toJson()));
}

void MainRun::download(const JobMessage& message) {
    protocol::DownloadRecord record =
        protocol::DownloadRecord::fromJson(message).value_or(protocol::DownloadRecord{});
    // Also strips from `record` what must not go back, such as the mode, so the record sent at the
    // end is already without it.
    jobs::DownloadRequest request = takeDownloadRequest(record);
    request.chapterRules = chapterRules_;
    request.cancel = cancelRequested_;
    jobs::DownloadEvents events;
    // Without progress reporting the callback stays unset. It refers to `record` directly, which
    // outlives the download call below.
    if (reportProgress_)
        events.progress = [this, &record](const jobs::DownloadProgress& progress) {
            // The name and start time are the pair by which the dispatcher also identifies a
            // download, so they are sent with every progress message.
            const protocol::DownloadProgress told{record.novelName.value_or(QString()),
                                                  record.startTime.value_or(QString()),
                                                  progress.done,
                                                  progress.total,
                                                  progress.failed,
                                                  progress.throttledSeconds,
                                                  {}};
            result_quequ.put(encodeMessage(told.toJson()));
        };
    const jobs::DownloadOutcome outcome = jobs::download(request, events);
    // Finished, failed and cancelled downloads all pass through here, so each ends with one final
    // record on the queue.
    addDownloadOutcome(record, outcome);
    result_quequ.put(encodeMessage(record.toJson()));
}

QString MainRun::getFileSize(const QString& path) {
    return jobs::fileSizeText(path);
}

// The dispatcher adds its own progress switch to these arguments. The endpoints are passed on as
// this object holds them, without binding a reader as `run` does.
std::vector<std::string> jobArguments(const MainRun& backEnd) {
    return {"--tomeloom-role=job", "--tomeloom-download-queue=" + backEnd.download_quequ.endpoint(),
            "--tomeloom-result-queue=" + backEnd.result_quequ.endpoint()};
}

}  // namespace tomeloom
