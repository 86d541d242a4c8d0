#include "ui/window_layout.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/ui_mainwindow.h"

namespace tomeloom {

namespace {

// Where the drawing put "检查网站": its size, and its gap after the name row.
constexpr QSize kCheckSitesSize(58, 25);
constexpr int kCheckSitesGap = 5;

// Lays out `widget` and everything in it at their present sizes, shown or not: a hidden widget
// lays out its children only when it is shown, too late to measure the drawing's gaps.
void layOutNow(QWidget* widget) {
    if (QLayout* layout = widget->layout()) {
        layout->invalidate();
        layout->activate();
    } else {
        // A tab widget places its tab bar and pages on a resize of its own.
        QResizeEvent resize(widget->size(), widget->size());
        QCoreApplication::sendEvent(widget, &resize);
    }
    for (QObject* child : widget->children()) {
        auto* childWidget = qobject_cast<QWidget*>(child);
        if (childWidget && !childWidget->isWindow())
            layOutNow(childWidget);
    }
}

// At the window's first show, once every widget in it has been laid out (a hidden tab widget
// lays out nothing) and before anything is painted. The containers' sizes at the window's first
// size follow from their sizes now: each is the window's less margins that do not change.
class DesignFit : public QObject {
public:
    DesignFit(QMainWindow& window, Ui_MainWindow& ui)
        : QObject(&window), window_(window), ui_(ui) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) {
            window_.removeEventFilter(this);
            fit();
            deleteLater();
        }
        return false;
    }

private:
    // `widget`'s size had the window its first size.
    QSize atDesign(const QWidget* widget) const {
        return widget->size() - (window_.size() - kDesignWindowSize);
    }
    // `sizeOf`: whose size the container has, for a page not shown (a hidden page keeps the
    // size it was made with, but every page of a tab widget has the same).
    QMargins marginsAtDesign(const QWidget* container, const QRect& drawn,
                             const QWidget* sizeOf = nullptr) const {
        const QMargins own = container->contentsMargins();
        const QSize size = atDesign(sizeOf ? sizeOf : container);
        return QMargins(std::max(0, drawn.left() - own.left()),
                        std::max(0, drawn.top() - own.top()),
                        std::max(0, size.width() - drawn.right() - 1 - own.right()),
                        std::max(0, size.height() - drawn.bottom() - 1 - own.bottom()));
    }
    void fit() {
        // The two boxes have the drawing's sizes (the search box keeps the width its row asks
        // for), so only their frames and titles need measuring.
        const QMargins own = ui_.groupBox->contentsMargins();
        ui_.siteRowLead->changeSize(std::max(0, 90 - own.left()), 0, QSizePolicy::Expanding,
                                    QSizePolicy::Minimum);
        ui_.searchBoxLayout->setContentsMargins(0, std::max(0, 20 - own.top()),
                                                std::max(0, 7 - own.right()),
                                                std::max(0, 20 - own.bottom()));
        const QMargins result = ui_.groupBox_2->contentsMargins();
        ui_.resultBoxLayout->setContentsMargins(
            std::max(0, 20 - result.left()), std::max(0, 30 - result.top()),
            std::max(0, 30 - result.right()), std::max(0, 20 - result.bottom()));
        // From the outside in: each container's size depends on the margins fitted around it.
        ui_.centralLayout->setContentsMargins(
            marginsAtDesign(ui_.centralwidget, {30, 20, 981, 671}));
        layOutNow(&window_);
        // The drawing's frame reaches below its page, which a layout cannot do: it ends there.
        ui_.tabLayout->setContentsMargins(marginsAtDesign(ui_.tab, {20, 10, 941, 671}));
        ui_.downloadTabLayout->setContentsMargins(
            marginsAtDesign(ui_.tab_2, {20, 10, 941, 621}, ui_.tab));
        layOutNow(&window_);
        // From the search box's top to the result box's bottom.
        ui_.frameLayout->setContentsMargins(marginsAtDesign(ui_.novel_frame, {40, 20, 881, 601}));
        layOutNow(&window_);
    }

    QMainWindow& window_;
    Ui_MainWindow& ui_;
};

}  // namespace

void setUpWindowLayout(QMainWindow& window, Ui_MainWindow& ui, QPushButton* checkSitesButton,
                       QPushButton* settingsButton) {
    checkSitesButton->setMinimumSize(kCheckSitesSize);
    settingsButton->setMinimumSize(kCheckSitesSize);
    ui.searchBoxLayout->addSpacing(kCheckSitesGap);
    // "设置" under "检查网站": the row has no width to spare at the first size.
    // The two stand in the row's drawn height, which leaves one pixel between them.
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(1);
    buttons->addWidget(checkSitesButton);
    buttons->addWidget(settingsButton);
    ui.searchBoxLayout->addLayout(buttons);
    // A minimum width drawn for one font overrides what the layouts know of the text: at bigger
    // fonts they would squeeze the control below its text. Inner ones first, as the rows' own
    // hints count them.
    for (QWidget* widget :
         {static_cast<QWidget*>(ui.source_list), static_cast<QWidget*>(checkSitesButton),
          static_cast<QWidget*>(settingsButton), ui.horizontalLayoutWidget,
          ui.horizontalLayoutWidget_2}) {
        widget->ensurePolished();
        widget->setMinimumWidth(std::max(widget->minimumWidth(), widget->sizeHint().width()));
    }
    // The frame's own minimum width from the drawing would let its layout's rows overlap.
    ui.frameLayout->setSizeConstraint(QLayout::SetMinimumSize);
    // A time or an address cut short ends in "…" (its tooltip has it whole), never on a second
    // line that a row's height cuts again.
    ui.searchResultTable->setWordWrap(false);
    window.installEventFilter(new DesignFit(window, ui));
}

}  // namespace tomeloom
