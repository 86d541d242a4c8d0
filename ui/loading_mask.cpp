/*
 * Lays a translucent sheet over the parent window's client area, with a tip or an animation in the
 * middle, while something is awaited. show() displays it and then fits it to the parent through
 * moveWithParent(). offerCancel() adds a button on demand, and from then on both the button and
 * Escape emit cancelRequested; the mask does not hide itself in response.
 */
#include "ui/loading_mask.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace tomeloom {

LoadingMask::LoadingMask(QWidget* parent, const QString& gif, const QString& tip)
    : QMainWindow(parent) {
    label = new QLabel();
    if (!tip.isEmpty()) {
        label->setText(tip);
        QFont font(QStringLiteral("Microsoft YaHei"), 10, QFont::Normal);
        label->setFont(font);
        const QFontMetrics metrics(font);
        // The margins leave room for the style sheet's padding: a tip measuring 120 by 17 pixels
        // gets a label of 130 by 22.
        label->setFixedSize(metrics.horizontalAdvance(tip) + 10, metrics.height() + 5);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(
            QStringLiteral("QLabel{background-color: rgba(0,0,0,70%);border-radius: 4px; color: "
                           "white; padding: 5px;}"));
    }
    if (!gif.isEmpty()) {
        movie = new QMovie(gif, QByteArray(), this);
        // A label shows one kind of content, so with both a tip and a gif the movie replaces the
        // text, and the 50 by 50 size below replaces the tip's.
        label->setMovie(movie);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setFixedSize(50, 50);
        label->setScaledContents(true);
        movie->start();
    }
    auto* background = new QWidget();
    background->setObjectName(QStringLiteral("background"));
    background->setStyleSheet(
        QStringLiteral("QWidget#background{background-color: rgba(255, 255, 255, 40%);}"));
    auto* layout = new QHBoxLayout(background);
    layout->addWidget(label);
    setCentralWidget(background);

    setAttribute(Qt::WA_TranslucentBackground);
    // Qt::Tool makes this a top-level window despite its parent, which is why moveWithParent()
    // positions it in screen coordinates.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool);
    hide();
}

void LoadingMask::show() {
    shown_ = true;
    QMainWindow::show();
    moveWithParent();
}

void LoadingMask::moveWithParent() {
    QWidget* parent = parentWidget();
    if (!parent || !parent->isVisible())
        return;
    // geometry() of a top-level window is its client area in screen coordinates, so the title
    // bar stays uncovered.
    const QRect area = parent->geometry();
    move(area.x(), area.y());
    // A fixed size keeps the mask from being resized on its own; each call sets it anew, so it can
    // follow a parent that grew or shrank.
    setFixedSize(area.width(), area.height());
}

void LoadingMask::offerCancel() {
    // The button's existence also marks the mask as cancellable, so a second call adds neither
    // another button nor another connection.
    if (cancelButton)
        return;
    // The animation keeps its place in the middle; the button goes right under it.
    auto* row = qobject_cast<QHBoxLayout*>(centralWidget()->layout());
    if (!row)
        return;
    // removeWidget() only takes the label out of the layout; it remains a child of the background
    // and can go into the column.
    row->removeWidget(label);
    auto* column = new QVBoxLayout();
    column->addStretch();
    column->addWidget(label, 0, Qt::AlignHCenter);
    cancelButton = new QPushButton(QStringLiteral("取消"));
    cancelButton->setObjectName(QStringLiteral("mask_cancel_btn"));
    cancelButton->setToolTip(QStringLiteral("不再等待这次搜索的结果"));
    column->addWidget(cancelButton, 0, Qt::AlignHCenter);
    column->addStretch();
    // Joining the row's layout gives the new button its parent, the background widget, which then
    // owns it.
    row->addLayout(column);
    connect(cancelButton, &QPushButton::clicked, this, &LoadingMask::cancelRequested);
}

void LoadingMask::keyPressEvent(QKeyEvent* event) {
    // Until offerCancel() has run, Escape is handled like any other key.
    if (cancelButton && event->key() == Qt::Key_Escape) {
        emit cancelRequested();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void LoadingMask::hideEvent(QHideEvent* event) {
    // Hiding during construction must not stop the animation that the first show will need.
    if (movie && shown_)
        movie->stop();
    QMainWindow::hideEvent(event);
}

}  // namespace tomeloom
