#pragma once
// Runs a book's export (TXT or EPUB from the store) on a thread of its own and tells the outcome
// back on the thread the runner lives on. The store is opened with a long busy timeout, and a
// download writing its chapters may hold the lock for a while: on the window's thread that froze
// the window until the lock came free.
//
//     ExportRunner* runner = new ExportRunner(window);
//     if (!runner->start(job, [](const ExportResult& result) { ... }))
//         ... the book is being exported already ...
//
// One export per book at a time: two would write the same temporary file. Destroying the runner
// waits for every export it started, without telling their outcomes; an export writes to a
// temporary file renamed at the end, so waiting is what keeps the book's file whole.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

#include "crawler/stored_book.h"
#include "jobs/export.h"

class QThread;

namespace tomeloom {

struct ExportJob {
    QString name;  // the history record's novel_name, novel_source and novel_url
    QString site;
    QString indexUrl;
    BookFormat format = BookFormat::Text;
    ExportOptions options;
};

struct ExportResult {
    QString path;   // the file written; empty when it failed
    QString error;  // why it failed
};

class ExportRunner : public QObject {
    Q_OBJECT
public:
    explicit ExportRunner(QObject* parent = nullptr);
    ~ExportRunner() override;

    // Starts the export and returns at once; `done` is called on this object's thread when it
    // has ended. False, and nothing started, while an export of the same book runs.
    bool start(const ExportJob& job, std::function<void(const ExportResult&)> done);

    // The books being exported, in the order their exports started.
    QStringList running() const;

    // Returns once every export has ended; their outcomes are told afterwards, by the event loop.
    void waitForAll();

signals:
    void runningChanged(const QStringList& names);

private:
    struct Running {
        QThread* thread = nullptr;
        int order = 0;
    };
    std::map<QString, Running> running_;
    int started_ = 0;
};

}  // namespace tomeloom
