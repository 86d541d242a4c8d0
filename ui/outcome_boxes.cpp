#include "ui/outcome_boxes.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace tomeloom {

OutcomeBoxes::OutcomeBoxes(QWidget* window, int gatherMs)
    : QObject(window), window_(window), gatherMs_(gatherMs) {}

void OutcomeBoxes::tell(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    const Kind kind{static_cast<int>(icon), caption};
    Gathering& gathering = gathering_[kind];
    gathering.entries << text;
    if (gathering.timer)
        return;
    gathering.timer = new QTimer(this);
    gathering.timer->setSingleShot(true);
    connect(gathering.timer, &QTimer::timeout, this, [this, kind] { show(kind); });
    gathering.timer->start(gatherMs_);
}

void OutcomeBoxes::show(const Kind& kind) {
    const auto found = gathering_.find(kind);
    if (found == gathering_.end())
        return;
    const QStringList entries = found->second.entries;
    found->second.timer->deleteLater();
    gathering_.erase(found);

    // Entries of more than one line stand apart, so that each explanation stays with its line.
    bool severalLines = false;
    for (const QString& entry : entries)
        severalLines = severalLines || entry.contains(QLatin1Char('\n'));
    const QString text = entries.join(severalLines ? QStringLiteral("\n\n") : QStringLiteral("\n"));

    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(kind.first), kind.second, text,
                                QMessageBox::Ok, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // The user may be typing the next title: the box waits beside the window to be read.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    QWidget* active = QApplication::activeWindow();
    QWidget* focused = QApplication::focusWidget();
    box->show();
    // Some window systems activate a new window all the same; the keyboard goes back to where it
    // was.
    if (active && active != box && QApplication::activeWindow() != active) {
        active->activateWindow();
        if (focused)
            focused->setFocus(Qt::OtherFocusReason);
    }
    open_.removeAll(nullptr);
    open_ << box;
}

QList<QMessageBox*> OutcomeBoxes::openBoxes() const {
    QList<QMessageBox*> boxes;
    for (const QPointer<QMessageBox>& box : open_)
        if (box && box->isVisible())
            boxes << box.data();
    return boxes;
}

}  // namespace tomeloom
