// The window at every scale the desktops give it: registered once per scale (QT_SCALE_FACTOR for
// the whole window, QT_FONT_DPI for bigger fonts in a window of the same size), each run checks,
// at the size the window opens with, at its smallest and at a large one, that no text is cut, that
// the site list shows its arrow, that no two controls of a tab overlap or leave the window, and
// that the tables take the room a larger window gives.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <vector>

#include "tests/ui/window_fixture.h"
#include "ui/window_layout.h"

namespace tomeloom_test {
// Whether the offscreen platform measures with the desktop's own fonts: the Windows build's
// tests run under Wine, whose fonts are not those of a Windows desktop.
#ifdef _WIN32
constexpr bool kDesktopFonts = false;
#else
constexpr bool kDesktopFonts = true;
#endif

namespace {

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toStdString();
}

std::string nameOf(const QWidget* widget) {
    QString name = widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        name += QLatin1Char(' ') + button->text();
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += QLatin1Char(' ') + label->text();
    return QStringLiteral("%1 (%2)")
        .arg(name, QString::fromLatin1(widget->metaObject()->className()))
        .toStdString();
}

// The width a widget's text has to itself, after its style's margins, borders and padding.
int roomForText(const QWidget* widget) {
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(check);
        option.text = check->text();
        return check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
    }
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()
            ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
            .width();
    }
    const auto* label = qobject_cast<const QLabel*>(widget);
    const int indent = label && label->indent() > 0 ? label->indent() : 0;
    return widget->contentsRect().width() - 2 * (label ? label->margin() : 0) - indent;
}

QString shownText(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    return QString();
}

bool isControl(const QWidget* widget) {
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QTabBar*>(widget);
}

// Inside a table (its buttons, header, scroll bars) or inside another control (a combo box's
// line, a line edit's clear button): placed by that control, not by the window's layouts.
bool insideAControl(const QWidget* widget, const QWidget* window) {
    for (const QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
        if (isControl(up))
            return true;
    return false;
}

class WindowScaleTest : public WindowTest {
protected:
    void SetUp() override {
        // A desktop gives the window its own font, 9 points on Linux's and Windows' desktops
        // alike; the offscreen platform has none and would leave Qt's 12.
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
        QDir().mkpath(QStringLiteral("novels"));
        testing_support::writeFile(QStringLiteral("novels/有.txt"), QByteArray("x"));
        writeHistory(
            R"({"有": {"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "有", )"
            R"("novel_url": "u1", "novel_source": "笔趣阁_biz", )"
            R"("startTime": "2026-12-30 08:15:02", "endTime": "2026-12-30 18:15:02", )"
            R"("size": "1023.99 KB", "novel_path": "novels/有.txt"}, )"
            R"("没有了的一本很长很长的书名": {"type": "2", "row_num": 1, "download_flag": 2, )"
            R"("novel_name": "没有了的一本很长很长的书名", "novel_url": "u2", )"
            R"("novel_source": "全本小说网", "startTime": "2026-12-30 08:15:02", )"
            R"("endTime": "2026-12-30 08:15:02", "size": "12.34 MB", "novel_path": "--"}, )"
            R"("失败": {"type": "2", "row_num": 2, "download_flag": 3, "novel_name": "失败", )"
            R"("novel_url": "u3", "novel_source": "顶点小说", )"
            R"("startTime": "2026-12-30 08:15:02", "endTime": "--", "size": "--", )"
            R"("novel_path": "--"}})");
    }
    void TearDown() override { QApplication::setFont(QFont()); }

    // Every visible widget of the window that the user reads or uses, in window coordinates.
    std::vector<std::pair<QWidget*, QRect>> controls(QWidget& window, bool inTables) {
        std::vector<std::pair<QWidget*, QRect>> found;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&window) || !widget->isVisible() || !isControl(widget))
                continue;
            if (insideAControl(widget, &window) != inTables)
                continue;
            found.emplace_back(widget, QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
        }
        return found;
    }

    // What must hold for the tab on show, whatever the window's size.
    void checkTab(QWidget& window, const char* where) {
        SCOPED_TRACE(where);
        const QRect inside = window.rect();
        const auto laidOut = controls(window, false);
        ASSERT_GE(laidOut.size(), 3u);
        for (const auto& [widget, place] : laidOut)
            EXPECT_TRUE(inside.contains(place))
                << nameOf(widget) << " at " << text(place) << " outside " << text(inside);
        for (std::size_t a = 0; a < laidOut.size(); ++a)
            for (std::size_t b = a + 1; b < laidOut.size(); ++b)
                EXPECT_FALSE(laidOut[a].second.intersects(laidOut[b].second))
                    << nameOf(laidOut[a].first) << " at " << text(laidOut[a].second) << " and "
                    << nameOf(laidOut[b].first) << " at " << text(laidOut[b].second);
        // Texts whole, the tables' buttons too (those of rows scrolled out of sight aside).
        auto everything = laidOut;
        for (const auto& inTable : controls(window, true))
            if (qobject_cast<QAbstractButton*>(inTable.first) &&
                inTable.first->visibleRegion().boundingRect().width() == inTable.first->width())
                everything.push_back(inTable);
        for (const auto& [widget, place] : everything) {
            const QString shown = shownText(widget);
            if (shown.isEmpty())
                continue;
            EXPECT_LE(widget->fontMetrics().horizontalAdvance(shown), roomForText(widget))
                << nameOf(widget) << " is " << widget->width() << " wide";
        }
        for (auto* combo : window.findChildren<QComboBox*>()) {
            if (combo->isVisible()) {
                EXPECT_GE(combo->width(), combo->sizeHint().width()) << nameOf(combo);
            }
        }
    }

    void resizeTo(QWidget& window, QSize size) {
        window.resize(size);
        ASSERT_TRUE(waitUntil([&] {
            return window.size() == size.expandedTo(window.minimumSize());
        })) << window.width()
            << "x" << window.height();
        QCoreApplication::processEvents();
    }
};

TEST_F(WindowScaleTest, TextsWholeAndControlsApartAtEverySize) {
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    showHits({{QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("第一章"),
               QStringLiteral("2026-12-30 08:15:02"), QStringLiteral("http://x/1")}});
    // The fonts the window was drawn for: QT_FONT_DPI makes them bigger in a window that keeps
    // its size in pixels.
    const bool drawnFonts = w.logicalDpiX() <= 100;
    // Bigger fonts make the window open as large as its controls need.
    if (drawnFonts) {
        EXPECT_EQ(w.size(), tomeloom::kDesignWindowSize);
    } else {
        EXPECT_EQ(w.size(), w.size().expandedTo(tomeloom::kDesignWindowSize));
    }

    const QSize large(1700, 1200);
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        resizeTo(w, tomeloom::kDesignWindowSize);
        const QSize firstWindow = w.size();
        w.tabWidget->setCurrentIndex(tab);
        QTableWidget* table = tab == 0 ? w.searchResultTable : w.tableWidget;
        ASSERT_TRUE(waitUntil([&] { return table->isVisible(); }));
        QCoreApplication::processEvents();
        checkTab(w, "at the first size");
        // The fit is judged with a desktop's fonts; for Windows, by the smoke run's pictures.
        if (drawnFonts && table == w.tableWidget && kDesktopFonts) {
            // Nine columns fit beside one another, the name column taking what they leave.
            EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
            EXPECT_GE(table->columnWidth(0), 100);
        }
        const QSize first = table->size();

        resizeTo(w, QSize(0, 0));
        checkTab(w, "at the smallest size");

        resizeTo(w, large);
        checkTab(w, "at a large size");
        // The table has the room the window grew by (where it grew).
        const QSize grown = w.size() - firstWindow;
        EXPECT_EQ(table->width(), first.width() + grown.width());
        EXPECT_EQ(table->height(), first.height() + grown.height());
        if (table == w.tableWidget) {
            EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        }
    }
}

}  // namespace
}  // namespace tomeloom_test
