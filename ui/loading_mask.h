#pragma once
// The busy overlay of a running search: a frameless, translucent tool window laid over the main
// window's client area, with the turning animation (or a tip text) in its middle. The main window
// is its Qt parent and owner. Show it through show(), which places it over the parent; it keeps
// that place until it is hidden and is never shown again afterwards.
#include <QLabel>
#include <QMainWindow>
#include <QMovie>
#include <QString>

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

    QLabel* label = nullptr;
    QMovie* movie = nullptr;

protected:
    // A hidden mask is done for good; its animation need not keep turning.
    void hideEvent(QHideEvent* event) override;

private:
    bool shown_ = false;
};

}  // namespace tomeloom
