#pragma once
// The names of download records. A new download's record takes the name the book store gives its
// book, so two books never share a record (the records are kept by name) or a file.
//
// Names that come from outside the program (a command line, a history file anyone can edit) go
// into log lines and records; a line break or other control character in one would let it
// write a line of its own into the log. They lose those characters where they come in.
#include <QString>

#include "protocol/job_message.h"

namespace tomeloom {

// The name without control characters and line separators.
QString outsideName(const QString& name);

// The records with every name (the member names and each record's "novel_name") made an
// outside name; a record whose name comes out as that of an earlier record takes its place, as
// a later download of a name does. The records come back as they are when no name needs a change.
JobMessage withOutsideNames(JobMessage records);

// The name a download of the book of this site and index address goes by, when `wanted` is the
// name it was asked under: the one the store gave the book, else `wanted` unless a book the store
// has or another book's record among `records` has that name (and so its file), else the first
// alternative that is free. A store that cannot be used is logged and left to the download
// itself; one that is not there yet is not made.
QString nameForDownload(const JobMessage& records, const QString& wanted, const QString& site,
                        const QString& indexUrl);

}  // namespace tomeloom
