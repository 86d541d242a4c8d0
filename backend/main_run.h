#pragma once
// The job back end. The window process makes one MainRun, whose run() starts the dispatcher
// process; the dispatcher starts one job process per search request and per download record,
// and each job process works on its own MainRun attached to the same two queues. The jobs' work
// itself lives in jobs/: here a message becomes a job's request, and its outcome a message.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/novel_source_data.h"
#include "jobs/search.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "protocol/job_message.h"

namespace tomeloom {

class MainRun {
public:
    // The window process's back end: logs the start line, keeps the queues, sets `header`.
    MainRun(platform::MessageQueue download_quequ, platform::MessageQueue result_quequ);

    // The copy that a dispatcher or job process works on: the same queues, no start line.
    static MainRun attach(platform::MessageQueue download_quequ,
                          platform::MessageQueue result_quequ);

    // Starts the dispatcher process, from the worker, and returns at once.
    void run();
    // The dispatcher loop; returns on the stop message, after the running jobs have ended, or
    // when the window process has gone.
    void listenDownloadQueue();

    // A search job's whole work: reads every result page and puts exactly one search result.
    // A request that is part of a search over every site shows no box: its result names the
    // site and says why it failed, and the window sums the failures up.
    void search(const JobMessage& request);
    using SearchFailure = jobs::SearchFailure;
    // The search itself, without boxes and without a result put: reads every result page of
    // `novel_source` for `keyword` into `search_result`.
    std::optional<SearchFailure> searchSite(const QString& keyword);
    // Reads one further result page (fetched here) and adds its hits to `search_result`.
    void par_page(const QString& pageUrl);
    // Reads the first result page from the answer already received; relative hit links are
    // resolved against `pageUrl`, the address it came from.
    void par_page(const QByteArray& firstAnswer, const QString& pageUrl = QString());

    // A site check job's whole work: checks every site and puts one row per site as it is
    // done, then the word that the check has ended.
    void checkSites(const JobMessage& request);

    // A download job's whole work: runs the crawl and puts the record back with its outcome.
    void download(const JobMessage& record);
    // "1.5 KB", "2.34 MB"; the empty text when the size cannot be read.
    static QString getFileSize(const QString& path);

    // In the dispatcher: the window process it watches (0: its parent as it finds it), and
    // whether it keeps a job process started ahead of the next message.
    void watchWindow(long long windowProcessId, bool spareJobs);
    // In a download job: whether it reports its progress on result_quequ, and the flag that
    // its dispatcher sets to cancel it (none: it cannot be cancelled).
    void followDownload(bool reportProgress, std::shared_ptr<std::atomic<bool>> cancel);

    platform::MessageQueue download_quequ;
    platform::MessageQueue result_quequ;
    QMap<QString, QString> header;
    platform::ChildProcess p;
    QString novel_source;
    HitList search_result;

    // The site rules the jobs read; the built-in catalogue unless a test points them elsewhere.
    // The tables must outlive the back end's jobs.
    void setSearchRules(const SearchRuleTable* rules) { searchRules_ = rules; }
    void setChapterRules(const ChapterRuleTable* rules) { chapterRules_ = rules; }

private:
    struct Attach {};
    MainRun(Attach, platform::MessageQueue download_quequ, platform::MessageQueue result_quequ);
    jobs::SearchRequest searchRequest(const QString& keyword) const;

    const SearchRuleTable* searchRules_ = nullptr;
    const ChapterRuleTable* chapterRules_ = nullptr;
    long long windowProcessId_ = 0;
    bool spareJobs_ = true;
    bool reportProgress_ = false;
    std::shared_ptr<std::atomic<bool>> cancelRequested_;
    // The page threads of a search add to `search_result` at once. Held by pointer so that the
    // back end moves as a whole to the process that works on it.
    std::unique_ptr<std::mutex> searchResultLock_ = std::make_unique<std::mutex>();
};

// The box a search of one site shows when it failed, or when it found nothing.
void showSearchBox(const std::optional<jobs::SearchFailure>& failure, const HitList& hits);

// How many download jobs the dispatcher runs at once; further downloads wait their turn.
inline constexpr int kMaxRunningDownloads = 4;

// The arguments that start a job process; the job reads its message from its standard input
// (never from an argument, which other users can read in the process list). The role arguments
// are internal and never typed by a user.
std::vector<std::string> jobArguments(const MainRun& backEnd);

}  // namespace tomeloom
