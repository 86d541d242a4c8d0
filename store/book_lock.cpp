#include "store/book_lock.h"

namespace tomeloom::store {
namespace {

constexpr int kPollMs = 100;

}  // namespace

BookLock::BookLock(const QString& storePath, qint64 book)
    : file_(storePath + QStringLiteral(".book-%1.lock").arg(book)) {
    // A download may hold a book for hours: only a holder that is gone frees it, never age.
    file_.setStaleLockTime(0);
}

BookLock::~BookLock() = default;

bool BookLock::tryLock() {
    return file_.tryLock(0);
}

bool BookLock::lock(const std::function<bool()>& giveUp) {
    for (;;) {
        if (file_.tryLock(kPollMs))
            return true;
        if (file_.error() != QLockFile::LockFailedError || (giveUp && giveUp()))
            return false;
    }
}

bool BookLock::locked() const {
    return file_.isLocked();
}

}  // namespace tomeloom::store
