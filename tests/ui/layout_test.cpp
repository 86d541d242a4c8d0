// The window as it first opens: the widget tree, its texts, the site list, the Enter shortcut and
// the two compiled-in images.
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTest>

#include "catalogue/novel_source_data.h"
#include "tests/ui/window_fixture.h"
#include "ui/window_resources.h"

namespace tomeloom_test {
namespace {

using LayoutTest = WindowTest;

struct Placed {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;  // null: placed by a layout or by the main window
};

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

TEST_F(LayoutTest, WidgetTreeHasItsNamesClassesParentsAndPlaces) {
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(w.size(), QSize(1062, 783));
    EXPECT_EQ(w.centralWidget(), w.centralwidget);
    EXPECT_EQ(w.menuBar(), w.menubar);
    EXPECT_EQ(w.statusBar(), w.statusbar);
    EXPECT_TRUE(w.menubar->actions().isEmpty());
    EXPECT_EQ(w.tabWidget->widget(0), w.tab);
    EXPECT_EQ(w.tabWidget->widget(1), w.tab_2);

    const Placed tree[] = {
        {"centralwidget", "QWidget", "MainWindow", {}},
        {"tabWidget", "QTabWidget", "centralwidget", {30, 20, 981, 671}},
        {"novel_frame", "QFrame", "tab", {20, 10, 941, 671}},
        {"groupBox", "QGroupBox", "novel_frame", {90, 20, 781, 91}},
        {"horizontalLayoutWidget", "QWidget", "groupBox", {90, 20, 206, 51}},
        {"label", "QLabel", "horizontalLayoutWidget", {}},
        {"source_list", "QComboBox", "horizontalLayoutWidget", {}},
        {"horizontalLayoutWidget_2", "QWidget", "groupBox", {370, 20, 341, 51}},
        {"label_2", "QLabel", "horizontalLayoutWidget_2", {}},
        {"name_input", "QLineEdit", "horizontalLayoutWidget_2", {}},
        {"search_btn", "QPushButton", "horizontalLayoutWidget_2", {}},
        {"groupBox_2", "QGroupBox", "novel_frame", {40, 160, 881, 461}},
        {"searchResultTable", "QTableWidget", "groupBox_2", {20, 30, 831, 411}},
        {"tableWidget", "QTableWidget", "tab_2", {}},  // laid out when its page shows, below
        {"menubar", "QMenuBar", "MainWindow", {}},
        {"statusbar", "QStatusBar", "MainWindow", {}},
    };
    for (const Placed& p : tree) {
        SCOPED_TRACE(p.name);
        auto* widget = w.findChild<QWidget*>(QString::fromLatin1(p.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), p.className);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(p.parent));
        // Fonts wider than those the window was drawn for widen the site row, and the search box
        // with it; its rows then keep their heights and order.
        const bool wider = w.horizontalLayout->sizeHint().width() > 206;
        if (wider && (widget == w.groupBox || widget == w.horizontalLayoutWidget ||
                      widget == w.horizontalLayoutWidget_2)) {
            EXPECT_EQ(widget->y(), p.geometry.y());
            EXPECT_EQ(widget->height(), p.geometry.height());
            EXPECT_GE(widget->width(), p.geometry.width());
        } else if (widget == w.novel_frame) {
            // The drawing's frame reaches below its page; a layout ends it there.
            EXPECT_EQ(widget->pos(), p.geometry.topLeft());
            EXPECT_EQ(widget->width(), p.geometry.width());
            EXPECT_LE(widget->height(), p.geometry.height());
        } else if (!p.geometry.isNull()) {
            EXPECT_EQ(text(widget->geometry()), text(p.geometry));
        }
    }

    // The two input rows are the only layouts, with no margins, items in order.
    ASSERT_EQ(w.horizontalLayout->count(), 2);
    EXPECT_EQ(w.horizontalLayout->itemAt(0)->widget(), w.label);
    EXPECT_EQ(w.horizontalLayout->itemAt(1)->widget(), w.source_list);
    ASSERT_EQ(w.horizontalLayout_2->count(), 3);
    EXPECT_EQ(w.horizontalLayout_2->itemAt(0)->widget(), w.label_2);
    EXPECT_EQ(w.horizontalLayout_2->itemAt(1)->widget(), w.name_input);
    EXPECT_EQ(w.horizontalLayout_2->itemAt(2)->widget(), w.search_btn);
    EXPECT_EQ(w.horizontalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(w.horizontalLayout_2->contentsMargins(), QMargins(0, 0, 0, 0));

    // The drawn least width, or what the frame's rows need where that is more.
    EXPECT_GE(w.novel_frame->minimumWidth(), 100);
    EXPECT_GE(w.novel_frame->minimumWidth(), w.frameLayout->minimumSize().width());
    EXPECT_EQ(w.novel_frame->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(w.novel_frame->frameShadow(), QFrame::Raised);
    EXPECT_EQ(w.label->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(w.label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    // The style sheet's min-width takes the place of the form's minimum of 125 (it comes out
    // smaller with some fonts); the row still gives the list at least the form's width.
    EXPECT_GE(w.source_list->width(), 125);
    EXPECT_FALSE(w.source_list->isEditable());
    EXPECT_EQ(w.name_input->minimumSize(), QSize(100, 0));
    EXPECT_EQ(w.name_input->maximumSize(), QSize(200, QWIDGETSIZE_MAX));
    EXPECT_FALSE(w.search_btn->isFlat());
    EXPECT_EQ(w.tabWidget->tabPosition(), QTabWidget::North);
    EXPECT_EQ(w.tabWidget->currentIndex(), 0);
    EXPECT_FALSE(w.windowIcon().isNull());

    w.tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return w.tableWidget->isVisible(); }));
    EXPECT_EQ(text(w.tableWidget->geometry()), text(QRect(20, 10, 941, 621)));

    // The tables take the room a larger window gives; the style's 300px never widens the input.
    const QSize table = w.searchResultTable->size();
    w.resize(1400, 1000);
    ASSERT_TRUE(waitUntil([&] { return w.size() == QSize(1400, 1000); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(w.tabWidget->geometry()), text(QRect(30, 20, 981 + 338, 671 + 217)));
    EXPECT_EQ(w.tableWidget->size(), QSize(941 + 338, 621 + 217));
    w.tabWidget->setCurrentIndex(0);
    ASSERT_TRUE(waitUntil([&] { return w.searchResultTable->size() == table + QSize(338, 217); }));
    EXPECT_LE(w.name_input->width(), 200);
}

TEST_F(LayoutTest, TextsHeadersAndSiteList) {
    auto& w = open();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Tomeloom"));
    EXPECT_EQ(w.groupBox->title(), QStringLiteral("搜索"));
    EXPECT_EQ(w.groupBox_2->title(), QStringLiteral("搜索结果"));
    EXPECT_EQ(w.label->text(), QStringLiteral("小说来源："));
    EXPECT_EQ(w.label_2->text(), QStringLiteral("小说名称："));
    EXPECT_EQ(w.search_btn->text(), QStringLiteral("搜索"));
    EXPECT_EQ(w.search_btn->shortcut(), QKeySequence(Qt::Key_Enter));
    EXPECT_EQ(w.tabWidget->tabText(0), QStringLiteral("首页"));
    EXPECT_EQ(w.tabWidget->tabText(1), QStringLiteral("下载管理"));

    const QStringList searchHeaders = {QStringLiteral("名称"),     QStringLiteral("作者"),
                                       QStringLiteral("最新章节"), QStringLiteral("更新时间"),
                                       QStringLiteral("小说地址"), QStringLiteral("操作"),
                                       QStringLiteral("来源")};
    // The drawn seven, then the site and the chapters (shown beside name and size).
    const QStringList downloadHeaders = {
        QStringLiteral("名称"),     QStringLiteral("状态"),     QStringLiteral("开始时间"),
        QStringLiteral("结束时间"), QStringLiteral("文件大小"), QStringLiteral("打开"),
        QStringLiteral("删除"),     QStringLiteral("网站"),     QStringLiteral("章节")};
    const std::pair<QTableWidget*, QStringList> tables[] = {{w.searchResultTable, searchHeaders},
                                                            {w.tableWidget, downloadHeaders}};
    for (const auto& [table, headers] : tables) {
        ASSERT_EQ(table->columnCount(), headers.size());
        EXPECT_EQ(table->rowCount(), 0);
        for (int column = 0; column < headers.size(); ++column) {
            const QTableWidgetItem* header = table->horizontalHeaderItem(column);
            ASSERT_NE(header, nullptr);
            EXPECT_EQ(header->text(), headers[column]);
            EXPECT_EQ(header->textAlignment(), int(Qt::AlignCenter));
        }
        EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
        EXPECT_FALSE(table->wordWrap());
        EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    }
    // Both tables have a right-click menu of their own (the download rows' is in its own test).
    EXPECT_EQ(w.tableWidget->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(w.searchResultTable->contextMenuPolicy(), Qt::CustomContextMenu);

    const QStringList sites = tomeloom::novel_source().keys();
    ASSERT_FALSE(sites.isEmpty());
    QStringList listed;
    for (int i = 0; i < w.source_list->count(); ++i)
        listed << w.source_list->itemText(i);
    // The catalogue's sites, then the entry that searches all of them.
    EXPECT_EQ(listed, sites + QStringList{QStringLiteral("全部网站")});
    EXPECT_EQ(w.source_list->currentIndex(), 0);
    EXPECT_EQ(w.source_list->currentText(), sites.first());
}

TEST_F(LayoutTest, EnterAndKeypadEnterEachSearchOnceFromTheNameField) {
    auto& w = open();
    w.name_input->setText(QStringLiteral("三体"));
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.name_input->setFocus();
    QSignalSpy clicks(w.search_btn, &QPushButton::clicked);

    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Return, Qt::NoModifier},
                                                              {Qt::Key_Enter, Qt::KeypadModifier}};
    int expected = 0;
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(int(key));
        QTest::keyClick(w.name_input, key, modifiers);
        ++expected;
        ASSERT_TRUE(waitUntil([&] { return clicks.count() >= expected; }));
        QTest::qWait(100);
        EXPECT_EQ(clicks.count(), expected) << "one key, one search";
        const auto sent = takeDownloadMessages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["keyword"], "三体");
        // The mask of that search goes, so that the keyboard is the window's again.
        w.loading_mask->hide();
        w.name_input->setFocus();
    }
}

// Whether `table` shows the text of (row, column) whole: the width its delegate asks for, margins
// and the grid line included, fits the column.
bool showsWhole(const QTableWidget* table, int row, int column) {
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.font = table->font();
    option.fontMetrics = QFontMetrics(table->font());
    option.features = QStyleOptionViewItem::HasDisplay;
    const QModelIndex index = table->model()->index(row, column);
    const int wanted = table->itemDelegate()->sizeHint(option, index).width();
    return wanted + table->showGrid() <= table->columnWidth(column);
}

TEST_F(LayoutTest, TheSiteListShowsItsArrowAndDownloadTimesShowWhole) {
    writeHistory(R"({"A": {"type": "2", "row_num": 0, "download_flag": 3, "novel_name": "A", )"
                 R"("novel_url": "u", "novel_source": "s", "startTime": "2024-03-07 18:58:38", )"
                 R"("endTime": "2024-12-28 20:08:48", "size": "--", "novel_path": "--"}})");
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();

    // The combo box gets at least the width it asks for and lies wholly inside its row, so its
    // right edge with the drop-down arrow is not cut off.
    const QWidget* row = w.horizontalLayoutWidget;
    EXPECT_GE(w.source_list->width(), w.source_list->sizeHint().width());
    EXPECT_LE(w.source_list->geometry().right(), row->width() - 1)
        << "combo " << w.source_list->geometry().right() << " row " << row->width();
    EXPECT_LE(w.label->geometry().right(), w.source_list->x());
    // Never over the name row.
    EXPECT_GE(row->width(), 206);
    EXPECT_LT(row->geometry().right(), w.horizontalLayoutWidget_2->x());
    // And the arrow is drawn in it: dark pixels on the light drop-down button.
    {
        QStyleOptionComboBox option;
        option.initFrom(w.source_list);
        const QRect button = w.source_list->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, w.source_list);
        const QImage image = w.source_list->grab().toImage();
        int dark = 0;
        for (int x = button.left() + 2; x < button.right() - 1; ++x)
            for (int y = button.top() + 2; y < button.bottom() - 1; ++y)
                dark += qGray(image.pixel(x, y)) < 128;
        EXPECT_GT(dark, 0) << "drop-down button " << button.x() << "," << button.width();
    }

    // Start and end time whole, and whole in a tooltip; no column narrower than the layout's
    // even share.
    w.tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return w.tableWidget->isVisible(); }));
    const int share = w.tableWidget->viewport()->width() / w.tableWidget->columnCount();
    for (int column : {2, 3}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(showsWhole(w.tableWidget, 0, column))
            << "column " << w.tableWidget->columnWidth(column);
        EXPECT_EQ(w.tableWidget->item(0, column)->toolTip(),
                  w.tableWidget->item(0, column)->text());
    }
    for (int column = 0; column < w.tableWidget->columnCount(); ++column) {
        if (column == 2 || column == 3) {
            EXPECT_GE(w.tableWidget->columnWidth(column), share - 1);
        }
    }
    // The columns fill the table; where the fonts ask for more than it has, a scroll bar reaches
    // the rest.
    EXPECT_TRUE(waitUntil([&] {
        int total = 0;
        for (int column = 0; column < w.tableWidget->columnCount(); ++column)
            total += w.tableWidget->columnWidth(column);
        return total >= w.tableWidget->viewport()->width();
    })) << w.tableWidget->viewport()->width()
        << " " << [&] {
               std::string widths;
               for (int column = 0; column < w.tableWidget->columnCount(); ++column)
                   widths += std::to_string(w.tableWidget->columnWidth(column)) + " ";
               return widths;
           }();
}

TEST(Resources, FaviconIsA128By198RgbaPng) {
    tomeloom::initUiResources();
    QFile file(QStringLiteral(":/favicon/favicon.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GE(bytes.size(), 33);
    EXPECT_EQ(bytes.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.mid(12, 4), QByteArray("IHDR"));
    // Width, height, bit depth 8, colour type 6 (RGBA), compression, filter, no interlace.
    EXPECT_EQ(bytes.mid(16, 13), QByteArray("\0\0\0\x80\0\0\0\xc6\x08\x06\0\0\0", 13));
    const QImage image(QStringLiteral(":/favicon/favicon.png"));
    EXPECT_EQ(image.size(), QSize(128, 198));
    EXPECT_TRUE(image.hasAlphaChannel());
}

TEST(Resources, LoadingAnimationFillsAndEmptiesARingClockwise) {
    tomeloom::initUiResources();
    QFile file(QStringLiteral(":/loading/loading.gif"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.left(6), QByteArray("GIF89a"));
    // Global table of four colours, transparent index 2 in every frame.
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]) & 0x87, 0x81);
    EXPECT_EQ(bytes.mid(13, 12),
              QByteArray("\xBD\xCB\xD8\x06\x2B\x4E\xFF\xFF\xFF\x00\x00\x00", 12));
    EXPECT_EQ(bytes.count(QByteArray("\x21\xF9\x04\x05\x0A\x00\x02\x00", 8)), 16);

    QImageReader reader(QStringLiteral(":/loading/loading.gif"));
    EXPECT_EQ(reader.size(), QSize(37, 37));
    EXPECT_EQ(reader.imageCount(), 16);
    EXPECT_EQ(reader.loopCount(), -1);  // forever
    const QRgb dark = qRgb(0x06, 0x2B, 0x4E);
    const QRgb light = qRgb(0xBD, 0xCB, 0xD8);
    // Mark centres, clockwise from the top, ring radius 12.5 around (18.5, 18.5).
    const QPoint marks[] = {{18, 6},  {27, 9}, {31, 18}, {27, 27},
                            {18, 31}, {9, 27}, {6, 18},  {9, 9}};
    std::vector<QImage> frames;
    for (int i = 0; i < 16; ++i) {
        QImage frame = reader.read();
        ASSERT_FALSE(frame.isNull()) << "frame " << i;
        EXPECT_EQ(reader.nextImageDelay(), 100);
        frames.push_back(frame.convertToFormat(QImage::Format_ARGB32));
    }
    for (int i = 0; i < 16; ++i) {
        // Frames 0..7 have marks 0..i dark; frames 8..15 have marks 0..i-8 light again.
        for (int m = 0; m < 8; ++m) {
            const bool isDark = i < 8 ? m <= i : m > i - 8;
            EXPECT_EQ(frames[i].pixel(marks[m]), isDark ? dark : light)
                << "frame " << i << " mark " << m;
        }
        EXPECT_EQ(qAlpha(frames[i].pixel(18, 18)), 0) << "centre of frame " << i;
    }
}

}  // namespace
}  // namespace tomeloom_test
