// "全部检查更新" in the download manager: every finished book checked for new chapters at once,
// by hand or on the schedule the settings give, told in one box when the last has answered.
//
// The window touches no network: it sends the update request of each finished row, as the row's
// own "检查更新" does, and the dispatcher runs them, at most four at once as ever.
#include <QMessageBox>
#include <QTableWidgetItem>
#include <QTimer>

#include "common/log.h"
#include "protocol/download_control.h"
#include "store/user_settings.h"
#include "ui/my_main_window.h"
#include "ui/row_record.h"

namespace tomeloom {

bool MyMainWindow::updateAllBooks() {
    if (!libraryUpdatePending_.empty())
        return false;
    // The rows first: sending one changes no other row, but the records must be those shown.
    std::vector<std::pair<QString, QString>> finished;
    for (const JobMessage& json : novelDatas) {
        const protocol::DownloadRecord record = recordOf(json);
        if (record.downloadFlag == static_cast<int>(Finished))
            finished.emplace_back(record.novelName.value_or(QString()),
                                  record.startTime.value_or(QString()));
    }
    libraryUpdateOutcomes_.clear();
    for (const auto& [name, startTime] : finished) {
        const int row = rowShowing(name, startTime);
        if (row < 0)
            continue;
        downloadAgain(row, kModeUpdate);
        libraryUpdatePending_[{
            name, fromUtf8(protocol::recordStartTime(novelDatas[toUtf8(name)]))}] = true;
    }
    if (libraryUpdatePending_.empty()) {
        tellOutcome(QMessageBox::Information, QStringLiteral("没有已完成的书可以检查更新"));
        return true;
    }
    log(QStringLiteral("全部检查更新：%1 本").arg(libraryUpdatePending_.size()));
    return true;
}

bool MyMainWindow::takeLibraryUpdateAnswer(const protocol::DownloadRecord& data) {
    const auto found = libraryUpdatePending_.find(
        {data.novelName.value_or(QString()), data.startTime.value_or(QString())});
    if (found == libraryUpdatePending_.end())
        return false;
    libraryUpdatePending_.erase(found);
    libraryUpdateOutcomes_.push_back(updateOutcomeOf(data.toJson()));
    return true;
}

void MyMainWindow::endLibraryUpdateIfDone() {
    if (!libraryUpdatePending_.empty())
        return;
    const QString summary = libraryUpdateSummary(libraryUpdateOutcomes_);
    libraryUpdateOutcomes_.clear();
    log(QStringLiteral("全部检查更新：") + summary);
    tellOutcome(QMessageBox::Information, summary);
}

void MyMainWindow::scheduleLibraryUpdates() {
    const int minutes = loadUserSettings(settingsFilePath()).updateEveryMinutes;
    if (minutes <= 0)
        return;
    libraryUpdateTimer_ = new QTimer(this);
    libraryUpdateTimer_->setObjectName(QStringLiteral("library_update_timer"));
    libraryUpdateTimer_->setInterval(minutes * 60 * 1000);
    // A run still going when the time comes again is left to finish; the next tick tries again.
    // A schedule with nothing finished to check says nothing.
    connect(libraryUpdateTimer_, &QTimer::timeout, this, [this] {
        const bool any = std::any_of(novelDatas.begin(), novelDatas.end(), [](const JobMessage& r) {
            return recordOf(r).downloadFlag == static_cast<int>(Finished);
        });
        if (any)
            updateAllBooks();
    });
    libraryUpdateTimer_->start();
}

}  // namespace tomeloom
