#include "ui/export_runner.h"

#include <QThread>
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace tomeloom {

ExportRunner::ExportRunner(QObject* parent) : QObject(parent) {}

ExportRunner::~ExportRunner() {
    // Whoever would hear the outcomes is going away: the threads are waited for, nothing told.
    for (auto& [name, running] : running_) {
        disconnect(running.thread, nullptr, this, nullptr);
        running.thread->wait();
    }
}

bool ExportRunner::start(const ExportJob& job, std::function<void(const ExportResult&)> done) {
    if (running_.count(job.name))
        return false;
    auto result = std::make_shared<ExportResult>();
    QThread* thread = QThread::create([job, result] {
        // Nothing may leave a thread's body; a failure of any kind is the export's outcome.
        try {
            result->path = exportBook(job.name, job.site, job.indexUrl, job.format, &result->error,
                                      job.options);
        } catch (const std::exception& error) {
            result->path.clear();
            result->error = QString::fromUtf8(error.what());
        }
        if (result->path.isEmpty() && result->error.isEmpty())
            result->error = QStringLiteral("未知错误");
    });
    // A child, so that the runner's end deletes it once it has been waited for.
    thread->setParent(this);
    const QString name = job.name;
    // QThread::finished comes from the export's thread; the receiver makes it a queued call here.
    connect(thread, &QThread::finished, this, [this, thread, name, result, done = std::move(done)] {
        thread->wait();
        // Later: this call belongs to the thread's connection, which deleting it would end.
        thread->deleteLater();
        running_.erase(name);
        emit runningChanged(running());
        done(*result);
    });
    running_[name] = Running{thread, started_++};
    thread->start();
    emit runningChanged(running());
    return true;
}

QStringList ExportRunner::running() const {
    std::vector<std::pair<int, QString>> byStart;
    for (const auto& [name, running] : running_)
        byStart.emplace_back(running.order, name);
    std::sort(byStart.begin(), byStart.end());
    QStringList names;
    for (const auto& entry : byStart)
        names << entry.second;
    return names;
}

void ExportRunner::waitForAll() {
    for (auto& [name, running] : running_)
        running.thread->wait();
}

}  // namespace tomeloom
