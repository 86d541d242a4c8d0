#pragma once
// The program's log: one line per call appended to log/tomeloom_{Y}_{M}_{D}.log (day of the call,
// no leading zeros), UTF-8, CR LF. The file is opened, appended in one write and closed on every
// call, so any thread of any process may log and a line after midnight goes to the new day's file.
// Its lines speak Chinese, the words the user is shown; how a crawl went, request by request, is
// the crawl log's (engine/crawl_log.h), in English.
#include <QString>
#include <exception>
#include <functional>

namespace tomeloom {

void log(const QString& message);
void log(const std::exception& error);

// From now on a message that one of this process's queues drops, because it lacks the run's
// secret, is said in the log.
void logDroppedQueueMessages();

// The path of today's log file, relative to the current directory.
QString logFilePath();

// Writes a line to standard output (UTF-8), the console echo that callers add to most log lines.
void echo(const QString& text);
// From now on the echo goes to standard error instead, for a command whose standard output
// carries what a script reads.
void echoToStandardError(bool toStandardError);
// From now on every echo line goes to `handler` instead (one call at a time, from any thread); an
// empty handler restores the console. A terminal that shows a progress line puts the echo above it.
using EchoHandler = std::function<void(const QString& text)>;
void setEchoHandler(EchoHandler handler);

}  // namespace tomeloom
