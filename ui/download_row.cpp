/*
 * Keeps two maps in step, key to row and row to key, through persistent column 0 indexes that Qt
 * moves with their rows.
 */
#include "ui/download_row.h"

#include <QTableWidget>

namespace tomeloom {

void DownloadRowIndex::place(const DownloadKey& key, int row) {
    // Comes before the lookup: placing a key on its own row again drops its old entry here.
    forgetRow(row);
    const auto held = rows_.find(key);
    if (held != rows_.end()) {
        // The key's older row (a download queued again within the same second) gives it up.
        keys_.remove(held.value());
        rows_.erase(held);
    }
    const QPersistentModelIndex index(table_->model()->index(row, 0));
    rows_.insert(key, index);
    keys_.insert(index, key);
}

int DownloadRowIndex::rowOf(const DownloadKey& key) const {
    const auto found = rows_.find(key);
    // A row removed without forgetRow leaves an invalid index behind.
    if (found == rows_.end() || !found->isValid())
        return -1;
    return found->row();
}

void DownloadRowIndex::forgetRow(int row) {
    const QPersistentModelIndex index(table_->model()->index(row, 0));
    const auto key = keys_.find(index);
    if (key == keys_.end())
        return;
    // Reads the key out of keys_, so that entry goes last.
    rows_.remove(key.value());
    keys_.erase(key);
}

}  // namespace tomeloom
