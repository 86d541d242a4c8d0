#include "ui/my_main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QToolTip>
#include <exception>

#include "common/clock.h"
#include "common/download_control.h"
#include "common/download_turn.h"
#include "common/log.h"
#include "common/novel_source_data.h"
#include "ui/readability.h"
#include "ui/window_resources.h"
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
    for (QTableWidget* table : {tableWidget, searchResultTable})
        table->viewport()->setStyleSheet(rowButtonStyle());
    read_history();
    setEvent();
    fitToFonts(*this);
    showStyleArrow(source_list);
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
    setDownloadRowActions();
}

void MyMainWindow::listenResultQueue() {
    thread = std::make_unique<ListenThread>(result_quequ);
    connect(thread.get(), &ListenThread::sinOut, this, &MyMainWindow::callbackQthread);
    thread->start();
}

void MyMainWindow::putStopMessages() {
    const std::string stop = encodeMessage(makeStopMessage());
    download_quequ.put(stop);
    result_quequ.put(stop);
    stopSent_ = true;
}

void MyMainWindow::waitForListener() {
    if (!thread)
        return;
    if (!stopSent_ && thread->isRunning()) {
        // Only the listener's own queue: the dispatcher belongs to whoever ended the loop.
        result_quequ.put(encodeMessage(makeStopMessage()));
        stopSent_ = true;
    }
    thread->wait();
}

void MyMainWindow::callbackQthread(const tomeloom::JobMessage& data) {
    const QString type = messageType(data);
    if (type == QLatin1String(kTypeSearch)) {
        const auto found = data.find("data");
        addSearchRows(found != data.end() ? *found : JobMessage(""));
        if (loading_mask)
            loading_mask->hide();
    } else if (type == QLatin1String(kTypeDownload)) {
        addRowData(data);
    } else if (type == QLatin1String(kTypeDownloadWaiting) ||
               type == QLatin1String(kTypeDownloadStarted)) {
        addDownloadTurn(data);
    } else if (type == QLatin1String(kTypeDownloadProgress)) {
        addDownloadProgress(data);
    }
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
    if (const QTableWidgetItem* item = searchResultTable->itemAt(pos))
        QApplication::clipboard()->setText(item->text());
}

void MyMainWindow::searchBtnClick() {
    echo(QStringLiteral("开始搜索....."));
    log(QStringLiteral("开始搜索..."));
    try {
        searchResultTable->setRowCount(0);
        if (loading_mask) {
            // An earlier search still pending would otherwise leave its mask up for good.
            loading_mask->hide();
            loading_mask->deleteLater();
        }
        loading_mask = new LoadingMask(this, QStringLiteral(":/loading/loading.gif"));
        loading_mask->show();
        novel_source = source_list->currentText();
        const QString name = name_input->text();
        // Characters, not UTF-16 units: one character above U+FFFF is still one character.
        if (name.toUcs4().size() < 2) {
            loading_mask->hide();
            QMessageBox::warning(this, QStringLiteral("提示"),
                                 QStringLiteral("未输入名称或输入长度小于2字符"));
            return;
        }
        download_quequ.put(encodeMessage(makeSearchRequest(name, novel_source)));
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

void MyMainWindow::addSearchRows(const JobMessage& data) {
    JobMessage result = JobMessage::object();
    result["data"] = data;
    const QString text = searchDataText(result);
    echo(text);
    log(text);

    const HitList hits = hitsOf(result);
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
        const QString url = urlItem->text();
        const QString name = nameItem->text();

        button->setEnabled(false);
        button->setText(QStringLiteral("已加入队列"));
        button->setStyleSheet(queuedButtonStyle());

        // The new record's row goes in at the top of the download table.
        for (JobMessage& record : novelDatas) {
            auto rowNum = record.find("row_num");
            if (rowNum != record.end() && rowNum->is_number_integer())
                *rowNum = rowNum->get<std::int64_t>() + 1;
        }
        const JobMessage record = makeDownloadRecord(name, url, novel_source, currentTimeText());
        // Replacing keeps the name's place in the map's order.
        novelDatas[toUtf8(name)] = record;

        const std::string bytes = encodeMessage(record);
        download_quequ.put(bytes);
        result_quequ.put(bytes);
        ++pendingRows_;
    } catch (const std::exception& error) {
        echo(QString::fromUtf8(error.what()));
    }
}

}  // namespace tomeloom
