#include "ui/outcome_boxes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tomeloom {

namespace {

// Some window systems activate a new window all the same, and some only a moment after it was
// shown, when the event of it comes: an activation of the box that soon after its showing is the
// window system's, not the user's (nobody reads and clicks a box that fast), and the keyboard
// goes back to where it was.
class KeyboardKeeper : public QObject {
public:
    KeyboardKeeper(QMessageBox* box, QWidget* active, QWidget* focused)
        : QObject(box), active_(active), focused_(focused) {
        shown_.start();
        box->installEventFilter(this);
        QTimer::singleShot(kMoment, this, &QObject::deleteLater);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && shown_.elapsed() < kMoment)
            QTimer::singleShot(0, this, [this] { giveBack(); });
        return QObject::eventFilter(watched, event);
    }

    void giveBack() {
        if (!active_ || QApplication::activeWindow() == active_)
            return;
        active_->activateWindow();
        if (focused_)
            focused_->setFocus(Qt::OtherFocusReason);
    }

private:
    static constexpr int kMoment = 1000;
    QPointer<QWidget> active_;
    QPointer<QWidget> focused_;
    QElapsedTimer shown_;
};

}  // namespace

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
    auto* keeper = new KeyboardKeeper(box, active, QApplication::focusWidget());
    box->show();
    if (active && active != box)
        keeper->giveBack();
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
