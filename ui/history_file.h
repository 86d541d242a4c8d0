#pragma once
// The history file: a JSON object of download records keyed by novel name, in the order of the
// window's map. It is read once when the window is built and rewritten once when it closes.
//
// The written form is fixed (other tools and older versions read it byte for byte): one line,
// ", " between members and elements, ": " after member names, every character outside printable
// ASCII escaped as \uXXXX with lower-case digits (UTF-16 surrogate pairs above U+FFFF), no
// newline at the end.
#include <QString>
#include <string>

#include "common/job_message.h"

namespace tomeloom {

// The written form of any JSON value, members in their own order.
std::string historyText(const JobMessage& value);

struct HistoryRead {
    // The records in file order; an empty object when the file could not be used.
    JobMessage records = JobMessage::object();
    // Empty on success, else the reason.
    QString error;
    // The file is there but could not be read or parsed: its content must not be lost when the
    // history is next written.
    bool unusable = false;
};

HistoryRead readHistoryFile(const QString& path);

// Writes the records to a temporary file beside `path` and puts it in place of `path` only once
// it is complete, so a failure part-way leaves the old history intact.
bool writeHistoryFile(const QString& path, const JobMessage& records, QString* error);

// Keeps the current content of `path` as `path` + ".bad", replacing an older copy only once the
// new one is complete.
bool keepUnusableHistory(const QString& path, QString* error);

}  // namespace tomeloom
