#pragma once
// How the window knows a download row: by the download's key, its novel name and start time, as
// every message about a download names it. The download table's rows move whenever a row goes in
// above or comes out, and queued downloads show up a moment after they were counted, so a row
// number carried in a record was always a guess to correct; a key finds the row wherever it is.
//
//     DownloadRowIndex rows(tableWidget);
//     rows.place({name, startTime}, row);   // once the row shows that download
//     const int at = rows.rowOf({name, startTime});   // -1 when no row shows it
#include <QHash>
#include <QPersistentModelIndex>
#include <QString>

class QTableWidget;

namespace tomeloom {

struct DownloadKey {
    QString name;
    QString startTime;
    bool operator==(const DownloadKey& other) const {
        return name == other.name && startTime == other.startTime;
    }
};

inline uint qHash(const DownloadKey& key, uint seed = 0) {
    return ::qHash(key.name, seed) ^ ::qHash(key.startTime, seed + 1);
}

class DownloadRowIndex {
public:
    explicit DownloadRowIndex(QTableWidget* table) : table_(table) {}

    // `row` shows the download `key` from now on; whatever other download it showed, it no
    // longer does. The row keeps its key wherever rows go in or come out around it.
    void place(const DownloadKey& key, int row);
    // The row that shows `key`, or -1.
    int rowOf(const DownloadKey& key) const;
    // Before a row is removed, or when it shows no download any more.
    void forgetRow(int row);

private:
    QTableWidget* table_;
    QHash<DownloadKey, QPersistentModelIndex> rows_;
    // The key each placed row shows, for a row that is placed again under another key.
    QHash<QPersistentModelIndex, DownloadKey> keys_;
};

}  // namespace tomeloom
