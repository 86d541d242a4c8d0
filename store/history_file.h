#pragma once
// The history file: a JSON object of download records keyed by novel name, in the order of the
// window's map. It is read once when the window is built and rewritten once when it closes; a
// command-line download of the same folder adds its record when it ends, and the window keeps it.
//
// The written form is fixed (other tools and older versions read it byte for byte): one line,
// ", " between members and elements, ": " after member names, every character outside printable
// ASCII escaped as \uXXXX with lower-case digits (UTF-16 surrogate pairs above U+FFFF), no
// newline at the end.
#include <QLockFile>
#include <QString>
#include <cstddef>
#include <map>
#include <string>

#include "protocol/job_message.h"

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

// A file nested deeper than this is refused as unusable: the program's records nest three
// levels, and no process should have its stack overrun by what it reads.
inline constexpr std::size_t kMaxHistoryDepth = 64;

HistoryRead readHistoryFile(const QString& path);

// Why one record cannot be read as a download record (a member of the wrong type, say), or the
// empty text when it can. Members it does not know are left to whoever added them.
QString historyRecordProblem(const JobMessage& record);

// Writes the records to a temporary file beside `path` and puts it in place of `path` only once
// it is complete, so a failure part-way leaves the old history intact.
bool writeHistoryFile(const QString& path, const JobMessage& records, QString* error);

// Keeps the current content of `path` as `path` + ".bad", replacing an older copy only once the
// new one is complete.
bool keepUnusableHistory(const QString& path, QString* error);

// Held around every read, change and write of the history by a process that shares the folder
// with others (a window closing, a command-line download ending), so no one's records are lost.
class HistoryFileLock {
public:
    explicit HistoryFileLock(const QString& path);
    // False when another process held the lock for too long (or it could not be made).
    bool locked() const { return locked_; }

private:
    QLockFile lock_;
    bool locked_ = false;
};

// Writes the records in place of `path` as history.dat is kept: its hidden attribute is taken
// off for the write and put back after; a file that is not there is not made. `notice` gets a
// problem with the attribute that came after the records were safely written.
bool saveHistoryFile(const QString& path, const JobMessage& records, QString* error,
                     QString* notice);

// The window's records at its close, with what other processes wrote to the file meanwhile: a
// record of a name the window does not have, unless the window has seen that download (by start
// time) or a later one of the name, and so decided about it (removed it, say); and a later
// download of a name the window has, in that record's place. `seen` maps each name the window
// read from the file or removed to the latest start time it saw.
JobMessage mergeHistory(JobMessage ours, const JobMessage& onDisk,
                        const std::map<std::string, std::string>& seen);

// Puts one record into the history file under the lock: in place of a record of the same name,
// else last. An unreadable file is kept aside as the window keeps it.
bool addHistoryRecord(const QString& path, const JobMessage& record, QString* error);

}  // namespace tomeloom
