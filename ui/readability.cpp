#include "ui/readability.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

namespace tomeloom {

namespace {

class StyleArrow : public QObject {
public:
    explicit StyleArrow(QComboBox* combo) : QObject(combo), combo_(combo) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != combo_ || event->type() != QEvent::Paint)
            return false;
        // The combo box paints first (filters come before the widget's own handler, so this
        // does not come back here), then the arrow goes on top.
        combo_->event(event);
        QStyleOptionComboBox option;
        option.initFrom(combo_);
        option.editable = combo_->isEditable();
        option.subControls = QStyle::SC_ComboBoxArrow;
        const QRect button = combo_->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxArrow, combo_);
        const int side = std::min({button.width() - 4, button.height() - 4, 9});
        if (side <= 0)
            return true;
        QStyleOption arrow;
        arrow.initFrom(combo_);
        arrow.rect = QRect(0, 0, side, side);
        arrow.rect.moveCenter(button.center());
        QPainter painter(combo_);
        // The application's style, not the style sheet's, which would draw nothing again.
        QApplication::style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter,
                                             combo_);
        return true;
    }

private:
    QComboBox* combo_;
};

}  // namespace

void showStyleArrow(QComboBox* combo) {
    combo->installEventFilter(new StyleArrow(combo));
}

int timeColumnWidth(const QTableWidget& table) {
    const QFontMetrics metrics(table.font());
    QChar widest = QLatin1Char('0');
    for (char digit = '0'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    const QString sample = QStringLiteral("%1%1%1%1-%1%1-%1%1 %1%1:%1%1:%1%1").arg(widest);
    // An item's text keeps this margin on either side, as the item views draw it.
    const int margin =
        table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
    // One more pixel for the fraction that the whole-pixel advance rounds away.
    return metrics.horizontalAdvance(sample) + 1 + 2 * margin + (table.showGrid() ? 1 : 0);
}

}  // namespace tomeloom
