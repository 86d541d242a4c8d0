/*
 * Strips control characters from the names in download records and picks the name a new download
 * is recorded under. Records stay untouched JSON until some name needs a change; only then is the
 * whole set rebuilt. The choice of a name asks the book store first when its file exists, passing
 * it a check against the records, and falls back on that check alone when the store is absent or
 * fails.
 */
#include "store/record_names.h"

#include <QFileInfo>

#include "common/log.h"
#include "protocol/download_record.h"
#include "store/book_names.h"
#include "store/book_store.h"
#include "web/text_codec.h"

namespace tomeloom {

QString outsideName(const QString& name) {
    return withoutControlCharacters(name);
}

JobMessage withOutsideNames(JobMessage records) {
    if (!records.is_object())
        return records;
    const auto needsChange = [](const std::string& name) {
        const QString text = fromUtf8(name);
        return outsideName(text) != text;
    };
    bool any = false;
    // Both the member name and the name inside the record count. The scan stops at the first hit.
    for (auto record = records.begin(); record != records.end() && !any; ++record) {
        const std::optional<std::string> name = protocol::recordName(*record);
        any = needsChange(record.key()) || (name && needsChange(*name));
    }
    if (!any)
        return records;
    JobMessage out = JobMessage::object();
    for (auto record = records.begin(); record != records.end(); ++record) {
        const std::string key = toUtf8(outsideName(fromUtf8(record.key())));
        std::optional<protocol::DownloadRecord> read = protocol::DownloadRecord::fromJson(*record);
        // A record that does not parse, or has no novel name, moves over unchanged under its
        // cleaned key.
        if (read && read->novelName) {
            read->novelName = outsideName(*read->novelName);
            out[key] = read->toJson();
        } else {
            out[key] = std::move(*record);
        }
    }
    return out;
}

QString nameForDownload(const JobMessage& records, const QString& wanted, const QString& site,
                        const QString& indexUrl) {
    // Older records (and records of books whose store was lost) are known only by their name.
    const auto anotherBooksRecord = [&](const QString& name) {
        if (!records.is_object())
            return false;
        const auto found = records.find(toUtf8(name));
        if (found == records.end())
            return false;
        const std::optional<protocol::DownloadRecord> record =
            protocol::DownloadRecord::fromJson(*found);
        // A missing source or address compares as an empty one, so with a non-empty site such a
        // record counts as another book's.
        return record && (record->novelSource.value_or(QString()) != site ||
                          record->novelUrl.value_or(QString()) != indexUrl);
    };
    const QString path = store::BookStore::defaultPath();
    if (QFileInfo::exists(path)) {
        try {
            store::BookStore books(path);
            return books.claimName(site, indexUrl, wanted, anotherBooksRecord);
        } catch (const store::StoreError& error) {
            log(QStringLiteral("书库无法确定《%1》的文件名：%2")
                    .arg(outsideName(wanted), QString::fromUtf8(error.what())));
        }
    }
    // Ends only at a free name, so the alternatives must differ from attempt to attempt.
    for (int attempt = 0;; ++attempt) {
        const QString name = alternativeNovelName(wanted, site, attempt);
        if (!anotherBooksRecord(name))
            return name;
    }
}

}  // namespace tomeloom
