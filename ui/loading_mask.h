#pragma once
// The busy overlay of a running search: a frameless, translucent tool window laid over the main
// window's client area, with the turning animation (or a tip text) in its middle. The main window
// is its Qt parent and owner. Show it through show(), which places it over the parent; it keeps
// that place until it is hidden and is never shown again afterwards.
//
// A mask that offers a way out (offerCancel) has a "取消" button under the animation; it and the
// Escape key emit cancelRequested(), and the caller decides what giving up the wait means.
#include <QLabel>
#include <QMainWindow>
#include <QMovie>
#include <QString>

class QPushButton;

namespace tomeloom {

class LoadingMask : public QMainWindow {
    Q_OBJECT
public:
    // `gif` is a resource path of an animation, `tip` a text; an empty one means none.
    explicit LoadingMask(QWidget* parent, const QString& gif = QString(),
                         const QString& tip = QString());

    // Shows the mask, then lays it over the parent.
    void show();
    void moveWithParent();
    // Adds the "取消" button, and makes Escape give up the wait too.
    void offerCancel();

    QLabel* label = nullptr;
    QMovie* movie = nullptr;
    QPushButton* cancelButton = nullptr;

signals:
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // A hidden mask is done for good; its animation need not keep turning.
    void hideEvent(QHideEvent* event) override;

private:
    bool shown_ = false;
};

}  // namespace tomeloom
