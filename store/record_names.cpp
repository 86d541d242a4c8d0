/*
 * Cleans names that come from outside and settles which name a new download goes by. The book
 * store decides when its file exists and can be used; otherwise the name is worked out from the
 * records alone.
 */
#include "store/record_names.h"

#include <QFileInfo>

#include "common/log.h"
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
    // This first pass only looks, and stops at the first name that needs a change, so records in
    // good order are returned without being rebuilt.
    bool any = false;
    for (auto record = records.begin(); record != records.end() && !any; ++record) {
        const auto field = record->is_object() ? record->find("novel_name") : record->end();
        any = needsChange(record.key()) ||
              (record->is_object() && field != record->end() && field->is_string() &&
               needsChange(field->get_ref<const std::string&>()));
    }
    if (!any)
        return records;
    JobMessage out = JobMessage::object();
    for (auto record = records.begin(); record != records.end(); ++record) {
        const std::string key = toUtf8(outsideName(fromUtf8(record.key())));
        // The key is worked out before the value is moved out, and the value's inner name is
        // cleaned before it is stored under the new key.
        JobMessage value = std::move(*record);
        if (value.is_object()) {
            const auto field = value.find("novel_name");
            if (field != value.end() && field->is_string())
                *field = toUtf8(outsideName(fromUtf8(field->get_ref<const std::string&>())));
        }
        out[key] = std::move(value);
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
        return found != records.end() && found->is_object() &&
               (textField(*found, "novel_source") != site ||
                textField(*found, "novel_url") != indexUrl);
    };
    const QString path = store::BookStore::defaultPath();
    // Opening a BookStore would create the file, so its existence is checked first. The claim is
    // lasting: it adds the book to the store if it is new there.
    if (QFileInfo::exists(path)) {
        try {
            store::BookStore books(path);
            return books.claimName(site, indexUrl, wanted, anotherBooksRecord);
        } catch (const store::StoreError& error) {
            log(QStringLiteral("书库无法确定《%1》的文件名：%2")
                    .arg(outsideName(wanted), QString::fromUtf8(error.what())));
        }
    }
    // Reached when there is no store or it threw a StoreError. Nothing is reserved here; the
    // choice rests on the records alone. They are finite and each attempt gives another name, so
    // the loop ends.
    for (int attempt = 0;; ++attempt) {
        const QString name = alternativeNovelName(wanted, site, attempt);
        if (!anotherBooksRecord(name))
            return name;
    }
}

}  // namespace tomeloom
