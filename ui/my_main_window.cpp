#include "ui/my_main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidgetItem>
#include <QToolTip>
#include <exception>
#include <type_traits>
#include <variant>

#include "catalogue/novel_source_data.h"
#include "catalogue/search_keyword.h"
#include "common/clock.h"
#include "common/log.h"
#include "protocol/download_control.h"
#include "protocol/download_turn.h"
#include "protocol/proxy_password_message.h"
#include "protocol/site_check.h"
#include "protocol/site_search.h"
#include "store/record_names.h"
#include "store/user_settings.h"
#include "ui/readability.h"
#include "ui/settings_dialog.h"
#include "ui/window_layout.h"
#include "ui/window_message.h"
#include "ui/window_resources.h"
#include "ui/window_settings.h"
#include "ui/window_styles.h"

namespace tomeloom {

MyMainWindow::MyMainWindow(platform::MessageQueue download_quequ,
                           platform::MessageQueue result_quequ, QWidget* parent)
    : QMainWindow(parent),
      download_quequ(std::move(download_quequ)),
      result_quequ(std::move(result_quequ)) {
    initUiResources();
    setupUi(this);
    // Every row button lives in a table's viewport. One style sheet there styles them all as a
    // sheet of their own would, without a style object per button (which made showing a few
    // hundred rows take seconds). It is set before the history adds its rows, since buttons
    // made before it would keep the plain look.
    searchResultTable->viewport()->setStyleSheet(rowButtonStyle());
    tableWidget->viewport()->setStyleSheet(rowButtonStyle(kDownloadRowButtonSideMargin));
    rowIndex_ = std::make_unique<DownloadRowIndex>(tableWidget);
    // Beside the name row, in the search box's free right end.
    checkSitesButton = new QPushButton(QStringLiteral("检查网站"), groupBox);
    checkSitesButton->setObjectName(QStringLiteral("check_sites_btn"));
    checkSitesButton->setStyleSheet(search_btn->styleSheet());
    checkSitesButton->setToolTip(
        QStringLiteral("逐个网站试一次搜索、目录和第一章，看哪些网站还能用"));
    outcomes = new OutcomeBoxes(this);
    settingsButton_ = new QPushButton(QStringLiteral("设置"), groupBox);
    settingsButton_->setObjectName(QStringLiteral("settings_btn"));
    settingsButton_->setStyleSheet(search_btn->styleSheet());
    settingsButton_->setToolTip(
        QStringLiteral("保存位置、代理、下载速度、简繁转换、TXT 开头和 EPUB"));
    read_history();
    setEvent();
    scheduleLibraryUpdates();
    setUpWindowLayout(*this, *this, checkSitesButton, settingsButton_);
    showStyleArrow(source_list);
    restoreWindowSettings(*this, *this);
    // Results are handled only from here on, once the history is in place.
    listenResultQueue();
}

MyMainWindow::~MyMainWindow() {
    waitForListener();
}

void MyMainWindow::setEvent() {
    connect(search_btn, &QPushButton::clicked, this, &MyMainWindow::searchBtnClick);
    // The list is empty with no current entry, so the first site becomes the current one.
    source_list->addItems(tomeloom::novel_source().keys());
    source_list->addItem(allSitesEntry());
    connect(checkSitesButton, &QPushButton::clicked, this, &MyMainWindow::checkSitesClick);
    connect(settingsButton_, &QPushButton::clicked, this, &MyMainWindow::settingsClick);

    for (QTableWidget* table : {tableWidget, searchResultTable}) {
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    // Stretched columns cut long texts short: the tooltip and the copy menu give them whole.
    searchResultTable->setMouseTracking(true);
    connect(searchResultTable, &QTableWidget::cellEntered, this, &MyMainWindow::showTip);
    searchResultTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(searchResultTable, &QWidget::customContextMenuRequested, this,
            &MyMainWindow::generateMenu);
    // The site column is for a search over every site; a click on a header sorts the hits by it,
    // so that the same title from several sites stands together.
    searchResultTable->setColumnHidden(kHitSiteColumn, true);
    connect(searchResultTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MyMainWindow::sortHits);
    // The keypad's Enter is the button's own shortcut; the main Enter key searches as well, from
    // anywhere in the search tab.
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), tab, nullptr, nullptr,
                                Qt::WidgetWithChildrenShortcut);
    connect(enter, &QShortcut::activated, search_btn, &QPushButton::click);
    // The mask is a window of its own and may not have the keyboard: Escape in the main window
    // gives up the wait as well.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (loading_mask && loading_mask->isVisible())
            cancelSearch();
    });
    setDownloadRowActions();
}

void MyMainWindow::tellOutcome(QMessageBox::Icon icon, const QString& text) {
    outcomes->tell(icon, QStringLiteral("提示"), text);
}

void MyMainWindow::listenResultQueue() {
    listenThread_ = std::make_unique<ListenThread>(result_quequ);
    connect(listenThread_.get(), &ListenThread::sinOut, this, &MyMainWindow::callbackQthread);
    listenThread_->start();
}

void MyMainWindow::putStopMessages() {
    const std::string stop = encodeMessage(makeStopMessage());
    download_quequ.put(stop);
    result_quequ.put(stop);
    stopSent_ = true;
}

void MyMainWindow::waitForListener() {
    if (!listenThread_)
        return;
    if (!stopSent_ && listenThread_->isRunning()) {
        // Only the listener's own queue: the dispatcher belongs to whoever ended the loop.
        result_quequ.put(encodeMessage(makeStopMessage()));
        stopSent_ = true;
    }
    listenThread_->wait();
}

void MyMainWindow::callbackQthread(const tomeloom::JobMessage& data) {
    std::visit(
        [this](const auto& message) {
            using Message = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<Message, protocol::SearchResult>) {
                if (!wantsSearchAnswer(message))
                    return;
                addSearchRows(message);
                if (loading_mask)
                    loading_mask->hide();
            } else if constexpr (std::is_same_v<Message, protocol::DownloadRecord>) {
                addRowData(message);
            } else if constexpr (std::is_same_v<Message, protocol::DownloadTurn>) {
                addDownloadTurn(message);
            } else if constexpr (std::is_same_v<Message, protocol::DownloadProgress>) {
                addDownloadProgress(message);
            } else if constexpr (std::is_same_v<Message, protocol::SiteSearchResult>) {
                addSiteSearchRows(message);
            } else if constexpr (std::is_same_v<Message, protocol::SiteCheckRowMessage>) {
                addSiteCheckRow(message);
            } else if constexpr (std::is_same_v<Message, protocol::SiteCheckDone>) {
                endSiteCheck(message);
            }
        },
        readWindowMessage(data));
}

int MyMainWindow::rowOfButton(const QTableWidget* table, int column, const QObject* button) {
    if (!button)
        return -1;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->cellWidget(row, column) == button)
            return row;
    return -1;
}

QPushButton* MyMainWindow::makeRowButton(const QString& text, void (MyMainWindow::*slot)()) {
    // The row button style reaches it from the table's viewport (see setEvent).
    auto* button = new QPushButton(text);
    connect(button, &QPushButton::clicked, this, slot);
    return button;
}

void MyMainWindow::showTip(int row, int column) {
    const QTableWidgetItem* item = searchResultTable->item(row, column);
    if (!item)
        return;
    // A hit of a search over every site names its site under its name.
    const QVariant site = item->data(kHitSiteRole);
    if (column == 0 && site.isValid()) {
        QToolTip::showText(QCursor::pos(),
                           item->text() + QStringLiteral("\n来源：") + site.toString());
        return;
    }
    QToolTip::showText(QCursor::pos(), item->text());
}

void MyMainWindow::generateMenu(const QPoint& pos) {
    if (!searchResultTable->itemAt(pos))
        return;
    QMenu menu;
    const QAction* copy = menu.addAction(QStringLiteral("复制"));
    const QAction* chosen = menu.exec(searchResultTable->mapToGlobal(pos + QPoint(40, 40)));
    if (chosen != copy)
        return;
    // The table may have changed while the menu was open.
    // The address cell of a hit of every site shows the site too; its address alone is copied.
    if (const QTableWidgetItem* item = searchResultTable->itemAt(pos)) {
        const QVariant url = item->data(kHitUrlRole);
        QApplication::clipboard()->setText(url.isValid() ? url.toString() : item->text());
    }
}

void MyMainWindow::searchBtnClick() {
    echo(QStringLiteral("开始搜索....."));
    log(QStringLiteral("开始搜索..."));
    try {
        const QString name = name_input->text();
        // A name refused leaves the hits of the last search, and their site, as they were.
        if (keywordTooShort(name)) {
            tellOutcome(QMessageBox::Warning, keywordTooShortText());
            return;
        }
        searchResultTable->setRowCount(0);
        hitSortColumn_ = -1;
        searchResultTable->horizontalHeader()->setSortIndicatorShown(false);
        if (loading_mask) {
            // An earlier search still pending would otherwise leave its mask up for good.
            loading_mask->hide();
            loading_mask->deleteLater();
        }
        loading_mask = new LoadingMask(this, QStringLiteral(":/loading/loading.gif"));
        loading_mask->offerCancel();
        connect(loading_mask, &LoadingMask::cancelRequested, this, &MyMainWindow::cancelSearch);
        loading_mask->show();
        // Whatever sites of an earlier search over every site still answer are not shown.
        allSites_ = AllSitesSearch();
        searchId_.clear();
        novel_source = source_list->currentText();
        const bool allSites = novel_source == allSitesEntry();
        searchResultTable->setColumnHidden(kHitSiteColumn, !allSites);
        if (allSites) {
            startAllSitesSearch(name);
            return;
        }
        searchId_ = QString::number(++searches_);
        protocol::SearchRequest request;
        request.keyword = name;
        request.novelSource = novel_source;
        request.searchId = searchId_;
        download_quequ.put(encodeMessage(request.toJson()));
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

bool MyMainWindow::wantsSearchAnswer(const protocol::SearchResult& result) {
    // An answer without an id is taken as it comes.
    const QString id = result.searchId.value_or(QString());
    if (id.isEmpty())
        return true;
    if (id != searchId_) {
        const QString text = QStringLiteral("搜索结果已放弃：不是正在等待的搜索");
        echo(text);
        log(text);
        return false;
    }
    searchId_.clear();
    return true;
}

void MyMainWindow::cancelSearch() {
    if (loading_mask)
        loading_mask->hide();
    // The late answer of the search given up is dropped; the hits already shown stay.
    searchId_.clear();
    allSites_ = AllSitesSearch();
    const QString text = QStringLiteral("已取消等待搜索结果");
    echo(text);
    log(text);
    statusbar->showMessage(text, 5000);
}

void MyMainWindow::sortHits(int column) {
    // The button column holds no text to sort by.
    if (column == 5)
        return;
    hitSortOrder_ = column == hitSortColumn_ && hitSortOrder_ == Qt::AscendingOrder
                        ? Qt::DescendingOrder
                        : Qt::AscendingOrder;
    hitSortColumn_ = column;
    QHeaderView* header = searchResultTable->horizontalHeader();
    header->setSortIndicator(column, hitSortOrder_);
    header->setSortIndicatorShown(true);
    keepHitsSorted();
}

void MyMainWindow::keepHitsSorted() {
    // A stable sort: hits of one title keep the order they came in, site by site.
    if (hitSortColumn_ >= 0)
        searchResultTable->sortItems(hitSortColumn_, hitSortOrder_);
}

void MyMainWindow::startAllSitesSearch(const QString& name) {
    allSites_.id = QString::number(++allSitesSearches_);
    allSites_.pending = tomeloom::novel_source().keys();
    if (allSites_.pending.isEmpty()) {
        loading_mask->hide();
        return;
    }
    // One job per site, all at once; each answers on its own.
    for (const QString& site : allSites_.pending)
        download_quequ.put(encodeMessage(
            protocol::SearchRequest{name, site, std::nullopt, allSites_.id, {}}.toJson()));
}

void MyMainWindow::addSiteSearchRows(const protocol::SiteSearchResult& result) {
    const QString& site = result.novelSource;
    // An answer of a search the user has left, or a second one from the same site.
    if (allSites_.id.isEmpty() || result.allSites != allSites_.id ||
        !allSites_.pending.removeOne(site))
        return;
    const QString& failure = result.failure;
    const HitList& hits = result.hits;
    const QString text =
        site + QStringLiteral("：") + (failure.isEmpty() ? hitsText(hits) : failure);
    echo(text);
    log(text);
    if (!failure.isEmpty())
        allSites_.failures << site + QStringLiteral("：") + failure;
    allSites_.hits += static_cast<int>(hits.size());

    // Below the hits of the sites that answered before, each site's hits in their own order,
    // so that nothing the user is looking at moves.
    const int first = searchResultTable->rowCount();
    searchResultTable->model()->insertRows(first, static_cast<int>(hits.size()));
    for (int i = 0; i < hits.size(); ++i) {
        const Hit& hit = hits[i];
        const int row = first + i;
        auto* name = new QTableWidgetItem(hit.value(0));
        name->setData(kHitSiteRole, site);
        searchResultTable->setItem(row, 0, name);
        searchResultTable->setItem(row, 1, new QTableWidgetItem(hit.value(2)));
        searchResultTable->setItem(row, 2, new QTableWidgetItem(hit.value(3)));
        auto* updateTime = new QTableWidgetItem(hit.value(4));
        updateTime->setTextAlignment(Qt::AlignCenter);
        searchResultTable->setItem(row, 3, updateTime);
        auto* url = new QTableWidgetItem(hit.value(1));
        url->setData(kHitSiteRole, site);
        url->setData(kHitUrlRole, hit.value(1));
        searchResultTable->setItem(row, 4, url);
        searchResultTable->setCellWidget(
            row, 5, makeRowButton(QStringLiteral("下载"), &MyMainWindow::download_click));
        auto* siteItem = new QTableWidgetItem(site);
        siteItem->setTextAlignment(Qt::AlignCenter);
        searchResultTable->setItem(row, kHitSiteColumn, siteItem);
    }
    keepHitsSorted();

    if (!allSites_.pending.isEmpty())
        return;
    if (loading_mask)
        loading_mask->hide();
    // One box for the whole search, in place of one per site.
    QStringList summary;
    if (allSites_.hits == 0)
        summary << QStringLiteral("未搜索到结果");
    if (!allSites_.failures.isEmpty())
        summary << QStringLiteral("以下网站搜索失败：") << allSites_.failures;
    if (!summary.isEmpty())
        // Nothing found, as the search job of one site says it, is no warning.
        tellOutcome(allSites_.failures.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                    summary.join(QLatin1Char('\n')));
}

void MyMainWindow::settingsClick() {
    QStringList warnings;
    SettingsDialog dialog(loadUserSettings(settingsFilePath(), &warnings), proxyPassword_, this);
    if (dialog.exec() != QDialog::Accepted || dialog.password() == proxyPassword_)
        return;
    proxyPassword_ = dialog.password();
    // The dispatcher hands it to every job it starts from now on.
    download_quequ.put(encodeMessage(makeProxyPasswordMessage(proxyPassword_)));
}

void MyMainWindow::checkSitesClick() {
    // The name being searched, when there is one; otherwise a book every site lists.
    QString keyword = name_input->text();
    if (keywordTooShort(keyword.trimmed()))
        keyword = defaultCheckKeyword();
    siteCheckId_ = QString::number(++siteChecks_);
    if (!siteCheckDialog)
        siteCheckDialog = new SiteCheckDialog(this);
    siteCheckDialog->start(tomeloom::novel_source().keys(), keyword);
    siteCheckDialog->show();
    siteCheckDialog->raise();
    const QString text = QStringLiteral("开始检查网站：") + keyword;
    echo(text);
    log(text);
    download_quequ.put(
        encodeMessage(protocol::SiteCheckRequest{siteCheckId_, keyword, {}}.toJson()));
}

void MyMainWindow::addSiteCheckRow(const protocol::SiteCheckRowMessage& message) {
    if (!siteCheckDialog || message.checkId != siteCheckId_)
        return;
    siteCheckDialog->addRow(message.row);
}

void MyMainWindow::endSiteCheck(const protocol::SiteCheckDone& message) {
    if (!siteCheckDialog || message.checkId != siteCheckId_)
        return;
    siteCheckDialog->finish();
}

void MyMainWindow::addSearchRows(const protocol::SearchResult& result) {
    // A search that failed at once says so with an empty line, as its empty data reads.
    static const HitList kNone;
    const HitList& hits = result.hits ? *result.hits : kNone;
    const QString text = result.hits ? hitsText(hits) : QString();
    echo(text);
    log(text);

    // Each hit goes in above the one before it, so the last hit ends on top. The rows are made
    // in one step: inserting them one by one at the top shifts every row button each time.
    const int count = static_cast<int>(hits.size());
    searchResultTable->model()->insertRows(0, count);
    for (int i = 0; i < count; ++i) {
        const Hit& hit = hits[i];
        const int row = count - 1 - i;
        searchResultTable->setItem(row, 0, new QTableWidgetItem(hit.value(0)));
        searchResultTable->setItem(row, 1, new QTableWidgetItem(hit.value(2)));
        searchResultTable->setItem(row, 2, new QTableWidgetItem(hit.value(3)));
        auto* updateTime = new QTableWidgetItem(hit.value(4));
        updateTime->setTextAlignment(Qt::AlignCenter);
        searchResultTable->setItem(row, 3, updateTime);
        searchResultTable->setItem(row, 4, new QTableWidgetItem(hit.value(1)));
        searchResultTable->setCellWidget(
            row, 5, makeRowButton(QStringLiteral("下载"), &MyMainWindow::download_click));
    }
}

void MyMainWindow::download_click() {
    try {
        auto* button = qobject_cast<QPushButton*>(sender());
        const int row = rowOfButton(searchResultTable, 5, button);
        if (row < 0)
            return;
        const QTableWidgetItem* urlItem = searchResultTable->item(row, 4);
        const QTableWidgetItem* nameItem = searchResultTable->item(row, 0);
        if (!urlItem || !nameItem)
            return;
        // A hit of a search over every site carries its own site and address.
        const QVariant hitUrl = urlItem->data(kHitUrlRole);
        const QVariant hitSite = urlItem->data(kHitSiteRole);
        const QString url = hitUrl.isValid() ? hitUrl.toString() : urlItem->text();
        const QString source = hitSite.isValid() ? hitSite.toString() : novel_source;
        // The same title from another site, or a name that makes another book's file, gets a
        // name of its own, which the row shows.
        const QString name = nameForDownload(novelDatas, nameItem->text(), source, url);

        button->setEnabled(false);
        button->setText(QStringLiteral("已加入队列"));
        button->setStyleSheet(queuedButtonStyle());

        // The new record's row goes in at the top of the download table.
        shiftRowNumbers(-1, 1);
        protocol::DownloadRecord record =
            protocol::DownloadRecord::started(name, url, source, currentTimeText());
        const JobMessage recordJson = record.toJson();
        // Replacing keeps the name's place in the map's order.
        novelDatas[toUtf8(name)] = recordJson;

        // The hit's author goes to the job alone, for the book store; the window's record, and
        // so history.dat, stays the download record it always was.
        const QTableWidgetItem* authorItem = searchResultTable->item(row, 1);
        const QString author = authorItem ? authorItem->text().trimmed() : QString();
        if (!author.isEmpty() && author != QLatin1String("--"))
            record.novelAuthor = author;
        download_quequ.put(encodeMessage(record.toJson()));
        result_quequ.put(encodeMessage(recordJson));
        ++pendingRows_;
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

}  // namespace tomeloom
