#pragma once
// The lines of the sub-commands' "--json" output. They are what a script reads, not messages
// between the program's processes: their members are named here, for the command line alone.
#include <QString>
#include <optional>

#include "protocol/download_record.h"
#include "protocol/job_message.h"

namespace tomeloom::cli {

// `search --json`: one hit.
struct SearchHitLine {
    QString site;
    QString name;
    QString author;
    QString latest;
    QString updated;
    QString url;

    JobMessage toJson() const;
};

// `update --all --json`: one book, as it ends.
struct UpdatedBookLine {
    QString name;
    QString site;
    bool ok = false;
    int newChapters = 0;
    std::int64_t missing = 0;
    std::optional<QString> failure;  // null when it did not fail

    JobMessage toJson() const;
};

// `update --all --json`: the last line.
struct UpdateSummaryLine {
    QString summary;
    int books = 0;
    int updated = 0;  // the books with new chapters
    int newChapters = 0;
    int failed = 0;

    JobMessage toJson() const;
};

// `list --json`: a record as history.dat holds it, then what the table shows besides.
struct ListedRecordLine {
    protocol::DownloadRecord record;
    QString state;  // the download's, in words
    // The store's chapters; null when the store has not got the book.
    std::optional<int> chaptersFetched;
    std::optional<int> chaptersTotal;
    // What the store knows of the book; "book_status" is the site's word for it ("连载", "完结").
    std::optional<QString> author;
    std::optional<QString> category;
    std::optional<QString> bookStatus;
    std::optional<QString> description;

    JobMessage toJson() const;
};

}  // namespace tomeloom::cli
