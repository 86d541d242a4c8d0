#pragma once
// The program's only window: the search tab, the download manager and the history.
//
// The window never touches the network. A search becomes a request on `download_quequ`; a
// queued download becomes a record on `download_quequ` plus a copy on `result_quequ`, which comes
// back through the listener and shows the download's row. Every job result arrives through the
// listener as a queued call on the window thread, so the window's state needs no lock.
//
// The entry point builds the window, shows it, runs the event loop and then calls
// waitForListener(), so that the listener thread has ended before the window goes.
#include <QHash>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/download_pace.h"
#include "platform/message_queue.h"
#include "protocol/control_messages.h"
#include "protocol/download_record.h"
#include "protocol/job_message.h"
#include "protocol/library_update.h"
#include "protocol/search_messages.h"
#include "ui/chapter_count_reader.h"
#include "ui/download_list_view.h"
#include "ui/download_row.h"
#include "ui/listen_thread.h"
#include "ui/loading_mask.h"
#include "ui/outcome_boxes.h"
#include "ui/site_check_dialog.h"
#include "ui/ui_mainwindow.h"

class QCloseEvent;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tomeloom {

class MyMainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT
public:
    MyMainWindow(platform::MessageQueue download_quequ, platform::MessageQueue result_quequ,
                 QWidget* parent = nullptr);
    ~MyMainWindow() override;

    // Returns once the listener has ended. When the user never confirmed closing (the event loop
    // ended some other way) the stop message that ends it is sent here.
    void waitForListener();

    // How the window keeps a dispatcher running behind it: whether the current one has ended, and
    // starting a new one (false and the reason when that fails).
    struct DispatcherWatch {
        std::function<bool()> hasEnded;
        std::function<bool(QString* error)> restart;
    };
    // From now until the user confirms closing, a dispatcher that ends (whatever ended it) is
    // replaced by a new one; checked every `intervalMs` on the window thread.
    void watchDispatcher(DispatcherWatch watch, int intervalMs = 1000);

    // Search tab.
    void addSearchRows(const protocol::SearchResult& result);
    // The result table's column after the button: the hit's site, shown for a search over every
    // site.
    static constexpr int kHitSiteColumn = 6;
    // Download manager and history.
    void read_history();
    // Shows a loaded record in a new row at the top, or in `row` when loading has made it.
    void addRowHistoryData(const protocol::DownloadRecord& record, int row = -1);
    void addRowData(const protocol::DownloadRecord& data);
    void write_history();

    platform::MessageQueue download_quequ;
    platform::MessageQueue result_quequ;
    // The site of the last search; the site every download queued from its hits belongs to.
    QString novel_source;
    // The mask of the last search. A guarded pointer: the mask is released when the next search
    // replaces it.
    QPointer<LoadingMask> loading_mask;
    // Novel name -> download record, in insertion order (a JSON object keeps its members' order).
    JobMessage novelDatas = JobMessage::object();
    // The listener started by the constructor (the program's `thread`; a member of that name
    // would hide QObject::thread()).
    ListenThread* listenThread() const { return listenThread_.get(); }
    // "检查网站", in the search box beside the name row.
    QPushButton* checkSitesButton = nullptr;
    // The download tab's filter box, in the tab bar's corner, and what sorts and filters the list.
    QLineEdit* downloadFilter = nullptr;
    DownloadListView* downloadList = nullptr;
    // The table of the last site check; made by the first one.
    QPointer<SiteCheckDialog> siteCheckDialog;
    // Every box that tells an outcome ("提示") goes through here: none blocks the window.
    OutcomeBoxes* outcomes = nullptr;

public slots:
    void callbackQthread(const tomeloom::JobMessage& data);
    void showTip(int row, int column);
    void generateMenu(const QPoint& pos);
    void searchBtnClick();
    void download_click();
    void deleteRow();
    void thread_OpenFile();
    void checkDispatcher();
    // Sorts the hits by `column`, the other way round when it is sorted by it already.
    void sortHits(int column);
    // "全部检查更新": one update request per finished book, as each row's "检查更新" sends, and
    // one box when the last has answered. False, and nothing sent, while the last run goes on.
    bool updateAllBooks();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void checkSitesClick();
    void settingsClick();
    // The right-click menu of a download row.
    void downloadRowMenu(const QPoint& pos);
    // Gives up waiting for the pending search: its mask goes and its answer, should it still
    // come, is dropped.
    void cancelSearch();

private:
    // One site's answer to a search over every site: its hits go below those already shown.
    void addSiteSearchRows(const protocol::SiteSearchResult& result);
    // The site check job's word on one site, and that it has ended.
    void addSiteCheckRow(const protocol::SiteCheckRowMessage& message);
    void endSiteCheck(const protocol::SiteCheckDone& message);
    // The last entry of `source_list`: a search with it searches every site at once.
    static QString allSitesEntry() { return QStringLiteral("全部网站"); }
    // Where a hit of a search over every site keeps its site and its address, in the items of
    // its name and address cells.
    static constexpr int kHitSiteRole = Qt::UserRole + 1;
    static constexpr int kHitUrlRole = Qt::UserRole + 2;
    // The dispatcher's word that a queued download waits for its turn, or that its job started.
    void addDownloadTurn(const protocol::DownloadTurn& turn);
    // A running download's word of how many chapters it has: the bar in its row's status cell.
    void addDownloadProgress(const protocol::DownloadProgress& report);
    // The body of the open-file worker: touches no window state.
    static void openFile(const QString& path);
    // Every record the window has read from the file or deleted, by name, with the latest start
    // time: at close, a record of the file that is not one of these came from another process
    // (a command-line download) and is kept.
    std::map<std::string, std::string> seenRecords_;
    // "设置", under "检查网站".
    QPushButton* settingsButton_ = nullptr;
    // The proxy's password of this run: never written, handed to the dispatcher for its jobs.
    QString proxyPassword_;
    void setEvent();
    void listenResultQueue();
    void putStopMessages();
    // The row of `table` whose cell widget in `column` is `button`, or -1.
    static int rowOfButton(const QTableWidget* table, int column, const QObject* button);
    QPushButton* makeRowButton(const QString& text, void (MyMainWindow::*slot)());
    // Columns 0 to 4 of a download row; `centredEndTime` differs between loaded and job rows.
    void fillDownloadCells(int row, const protocol::DownloadRecord& record, const QString& state,
                           bool centredEndTime);
    void setOpenCell(int row, const protocol::DownloadRecord& record);
    // The steps of write_history after the in-progress records are dropped; false and the reason
    // when the history could not be written.
    bool saveHistory(QString* error);
    // The record a loaded entry shows, or none when it gets no row; throws where loading stops.
    // `storedUnder`, when given, is the name the entry is stored under in novelDatas.
    std::optional<protocol::DownloadRecord> historyRowRecord(
        const JobMessage& entry, const std::string* storedUnder = nullptr) const;
    // The row of a record historyRowRecord() chose: at the top, or in `row` when loading made it.
    void showHistoryRow(const protocol::DownloadRecord& shown, int row);
    // The progress bar and the right-click menu of the download table.
    void setDownloadRowActions();
    // The row of a download of this run still in progress, found by its record, or -1.
    int runningRow(const QString& name, const QString& startTime) const;
    // The row that shows the record now stored under its name (not an older row of that name),
    // found by name and start time, or -1.
    int rowShowing(const QString& name, const QString& startTime) const;
    // The row a job's final record updates: the one showing its download, found by its key.
    int finalRecordRow(const protocol::DownloadRecord& record) const;
    // The missing-chapter mark and tooltip of a finished row.
    void markMissingChapters(int row, const protocol::DownloadRecord& record);
    // Adds `by` to the row number of every record counted below row `above` (every record when
    // none is given): a row went in or came out there.
    void shiftRowNumbers(std::optional<std::int64_t> above, int by);
    // Sends the download of row `row` again in `mode`; the row shows the new download.
    void downloadAgain(int row, const char* mode);

    // A "提示" box through `outcomes`.
    void tellOutcome(QMessageBox::Icon icon, const QString& text);
    // The tooltip of a failed row: the outcome and, on a second line, why.
    void markFailure(int row, const protocol::DownloadRecord& record);
    // Whether a search result is the answer of the search the table waits for; one of a search
    // given up or replaced since is not.
    bool wantsSearchAnswer(const protocol::SearchResult& result);
    // Sorts the hits again by the column the user chose, after rows were added.
    void keepHitsSorted();

    // Puts one search request per site for a search over every site.
    void startAllSitesSearch(const QString& name);
    // Starts "全部检查更新" as often as the settings say (none for 0).
    void scheduleLibraryUpdates();
    // Whether `data` answers a download of the running "全部检查更新"; if so, it is counted
    // and takes the place of the book's own box.
    bool takeLibraryUpdateAnswer(const protocol::DownloadRecord& data);
    // The one box of a run whose last book has answered.
    void endLibraryUpdateIfDone();
    // The running "全部检查更新": the downloads yet to answer, by name and start time, and the
    // outcomes so far.
    std::map<std::pair<QString, QString>, bool> libraryUpdatePending_;
    std::vector<BookUpdateOutcome> libraryUpdateOutcomes_;
    QTimer* libraryUpdateTimer_ = nullptr;

    std::unique_ptr<ListenThread> listenThread_;
    bool stopSent_ = false;
    // The id of the pending search of one site (empty when none is awaited), and how many
    // searches were made.
    QString searchId_;
    int searches_ = 0;
    // The column the hits are sorted by (-1: as they came) and in which order.
    int hitSortColumn_ = -1;
    Qt::SortOrder hitSortOrder_ = Qt::AscendingOrder;
    // The search over every site that the table shows: its id (empty when the last search was
    // of one site), the sites yet to answer, those that failed and why, and how many hits came.
    struct AllSitesSearch {
        QString id;
        QStringList pending;
        QStringList failures;
        int hits = 0;
    };
    AllSitesSearch allSites_;
    int allSitesSearches_ = 0;
    // The id of the last site check; results of earlier ones are not shown.
    QString siteCheckId_;
    int siteChecks_ = 0;
    // Downloads queued whose own copy has not come back through the listener yet. Their
    // records already count in every row number (which history.dat keeps), but their rows are not
    // in the table yet. Only the row number's value needs it: no row is found by it.
    int pendingRows_ = 0;
    // The download each row shows, by its key; made with the table.
    std::unique_ptr<DownloadRowIndex> rowIndex_;
    // Downloads the dispatcher holds back, by novel name, with their start time and the mode
    // they were asked in (to ask again should the dispatcher die). A download's word may arrive
    // before its row does (they come from different writers).
    struct WaitingDownload {
        QString startTime;
        QString mode;
    };
    QHash<QString, WaitingDownload> waitingDownloads_;
    // The pace of each running download, by name and start time; dropped with its final record.
    QHash<QString, DownloadPace> paces_;
    // The "章节" cells of these rows from the book store ("--" where it does not know the book),
    // read off the window's thread and shown when the counts come back.
    void setChapterCells(const std::vector<int>& rows);
    void showChapterCounts(const QVector<ChapterCountAnswer>& counts);
    ChapterCountReader* chapterCountReader_ = nullptr;
    // history.dat was there at start but could not be used; keep a copy before overwriting it.
    bool historyUnusable_ = false;
    DispatcherWatch dispatcherWatch_;
    QTimer* dispatcherTimer_ = nullptr;
    // Only the first restart is told in a box; every one is logged.
    bool restartTold_ = false;
    // The downloads a dead dispatcher held back: asked again of the new one, or failed with
    // `reason` when there is none.
    void requeueWaitingDownloads();
    void failWaitingDownloads(const QString& reason);
};

}  // namespace tomeloom
