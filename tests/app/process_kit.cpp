/*
 * Reads a process's children, state and command line from the text files under /proc, and runs an
 * HTTP server whose answers wait for permits. Each request counts itself in, then sleeps until a
 * permit is there for it to use up. One mutex guards the counters, and one condition variable
 * wakes both the held requests and a test waiting for arrivals.
 */
#include "tests/app/process_kit.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <limits>

namespace app_test {
namespace {

// A file that can't be opened reads as empty, so a process that has gone shows no children and no
// state.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

std::vector<long long> childrenOf(long long pid) {
    std::vector<long long> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    // Each thread's file lists only the children that thread created, so all threads are gathered.
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray ids =
            readAll(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        for (const QByteArray& id : ids.split(' '))
            if (!id.trimmed().isEmpty())
                children.push_back(id.trimmed().toLongLong());
    }
    return children;
}

char processState(long long pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // "pid (name) S ...": the name may hold anything, so look after its last ')'.
    const int close = stat.lastIndexOf(')');
    // In "7 (a) b) S 1" the last ')' is at 7, so the state is at 9.
    if (close < 0 || close + 2 >= stat.size())
        return 0;
    return stat.at(close + 2);
}

bool processEnded(long long pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

std::string commandLineOf(long long pid) {
    QByteArray line = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
    line.replace('\0', ' ');
    return line.toStdString();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Checked only after `done` has failed, so `done` runs at least once even with a zero
        // timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

HoldingSite::HoldingSite() {
    server_.server.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
        std::unique_lock guard(lock_);
        ++arrived_;
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        changed_.notify_all();
        // Waiting gives up the lock, so further requests can arrive; a permit released early lets
        // a later request straight through.
        changed_.wait(guard, [this] { return permits_ > 0; });
        --permits_;
        --inFlight_;
        response.set_content("<html><body></body></html>", "text/html");
    });
    server_.start();
}

HoldingSite::~HoldingSite() {
    // Handlers still waiting for a permit could not return otherwise.
    releaseAll();
    server_.stop();
}

std::string HoldingSite::url(const std::string& path) const {
    return server_.url(QString::fromStdString(path)).toStdString();
}

bool HoldingSite::waitArrived(int count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return arrived_ >= count; });
}

void HoldingSite::release(int count) {
    std::lock_guard guard(lock_);
    permits_ += count;
    changed_.notify_all();
}

void HoldingSite::releaseAll() {
    std::lock_guard guard(lock_);
    // Half the maximum leaves room for a later release to add to it without overflow.
    permits_ = std::numeric_limits<int>::max() / 2;
    changed_.notify_all();
}

int HoldingSite::arrived() {
    std::lock_guard guard(lock_);
    return arrived_;
}

int HoldingSite::maxInFlight() {
    std::lock_guard guard(lock_);
    return maxInFlight_;
}

}  // namespace app_test
