#pragma once
// The window's word on what came of something (a download, a search, a restart), told without
// standing in the way. A box never blocks the window and never takes the keyboard from whatever
// the user is typing in; boxes of one kind (icon and caption) that come within a moment of each
// other become one box that lists them all, each entry's lines as they would have stood in a box
// of their own. Buttons are Qt's standard ones, so they read in the language of the translation
// the program loads.
//
// Make one per window; tell() returns at once.
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>

class QTimer;
class QWidget;

namespace tomeloom {

class OutcomeBoxes : public QObject {
    Q_OBJECT
public:
    // Outcomes of one kind told within `gatherMs` of the first go into one box.
    explicit OutcomeBoxes(QWidget* window, int gatherMs = 300);

    // `text` is one entry: its first line the outcome, further lines what explains it.
    void tell(QMessageBox::Icon icon, const QString& caption, const QString& text);

    // The boxes shown and not yet closed.
    QList<QMessageBox*> openBoxes() const;

private:
    using Kind = std::pair<int, QString>;
    struct Gathering {
        QStringList entries;
        QTimer* timer = nullptr;
    };
    void show(const Kind& kind);

    QWidget* window_;
    int gatherMs_;
    std::map<Kind, Gathering> gathering_;
    QList<QPointer<QMessageBox>> open_;
};

}  // namespace tomeloom
