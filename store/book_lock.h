#pragma once
// One download of a book at a time, across threads and processes: a lock file beside the store
// for each book. A second download of the same book waits for the first and then finds its
// chapters in the store, so no chapter is fetched twice. The lock goes with the process that
// holds it: one left behind by a process that died is taken over.
#include <QLockFile>
#include <QString>
#include <functional>

namespace tomeloom::store {

class BookLock {
public:
    BookLock(const QString& storePath, qint64 book);
    ~BookLock();
    BookLock(const BookLock&) = delete;
    BookLock& operator=(const BookLock&) = delete;

    // Takes the lock at once when it is free and returns true.
    bool tryLock();
    // Waits for the lock, asking `giveUp` a few times a second; false when it gave up, or when
    // the lock file cannot be made at all.
    bool lock(const std::function<bool()>& giveUp);
    bool locked() const;

private:
    QLockFile file_;
};

}  // namespace tomeloom::store
