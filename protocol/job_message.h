#pragma once
// The messages that cross process boundaries: stop message, search request, search result and
// download record. A message is a JSON object whose "type" is always a one-character string:
// "0" stop, "1" search request / search result, "2" download record. Download records keep their
// members in insertion order because the same object is the entry format of the history file.
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tomeloom {

using JobMessage = nlohmann::ordered_json;

// A hit: name, url, author, latest chapter, update time, in that order.
using Hit = QStringList;
using HitList = QList<Hit>;

inline constexpr const char* kTypeStop = "0";
inline constexpr const char* kTypeSearch = "1";
inline constexpr const char* kTypeDownload = "2";

enum DownloadFlag { InProgress = 1, Finished = 2, Failed = 3 };

JobMessage makeStopMessage();
JobMessage makeSearchRequest(const QString& keyword, const QString& novelSource);
JobMessage makeSearchResult(const HitList& hits);
// The bytes of a search result that every reader accepts: as many of the hits, from the first
// on, as keep the message within kMaxMessageBytes. `kept`, when given, says how many that is.
// `searchId`, when not empty, goes with it as "search_id": the window's id of the search.
std::string encodeSearchResult(const HitList& hits, int* kept = nullptr,
                               const QString& searchId = QString());
// The member by which the window tells the answer of its latest search from a late one of a
// search it gave up; a request without it gets an answer without it.
inline constexpr const char* kSearchIdMember = "search_id";
// The result of a search whose first request failed: `data` is the empty text.
JobMessage makeFailedSearchResult();
// A new download record: flag 1, row 0, "--" for end time, size and path.
JobMessage makeDownloadRecord(const QString& name, const QString& url, const QString& source,
                              const QString& startTime);

// The message's "type", or an empty text when it has none.
QString messageType(const JobMessage& message);
// A text member as QString; an empty text when the member is missing or not a string.
QString textField(const JobMessage& message, const char* key);
// The hits of a search result; none for the empty text or anything that is not a list of hits.
HitList hitsOf(const JobMessage& searchResult);
// The text form of a hit list in the log and on standard output (JSON, characters unescaped).
QString hitsText(const HitList& hits);
// One log line holding hitsText(hits).
void log(const HitList& hits);
// The same for a search result's `data` as it arrived: the empty text stays an empty line.
QString searchDataText(const JobMessage& searchResult);

std::string toUtf8(const QString& text);
QString fromUtf8(const std::string& text);

// The bytes on the queues. Encoding never throws (invalid UTF-8 is replaced).
std::string encodeMessage(const JobMessage& message);
// Every reader refuses a message beyond these bounds before building it. The program's own
// messages nest three levels deep at most (a search result's list of hits).
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = 64;

// A message is a JSON object with a string "type", at most kMaxMessageBytes long and nested at most
// kMaxMessageDepth levels deep (the message itself being the first); anything else gives nothing
// and the reason.
std::optional<JobMessage> decodeMessage(std::string_view bytes, std::string* error = nullptr);

}  // namespace tomeloom
