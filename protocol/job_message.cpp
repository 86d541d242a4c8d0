/*
 * Builds the program's JSON messages, turns them into bytes and back, and reads single fields out
 * of them. The make functions fill a typed message and return its JSON, encodeMessage() serializes
 * it, and decodeMessage() checks size and nesting before it parses. The field readers accept JSON
 * of any shape and answer with something empty where a member is missing or of the wrong kind, so
 * their callers need no checks of their own.
 */
#include "protocol/job_message.h"

#include "common/log.h"
#include "protocol/download_record.h"
#include "protocol/search_messages.h"

namespace tomeloom {

// The length is passed on, so a NUL inside the text does not cut it short.
std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

JobMessage makeStopMessage() {
    return protocol::StopMessage{}.toJson();
}

JobMessage makeSearchRequest(const QString& keyword, const QString& novelSource) {
    protocol::SearchRequest request;
    request.keyword = keyword;
    request.novelSource = novelSource;
    return request.toJson();
}

JobMessage makeSearchResult(const HitList& hits) {
    protocol::SearchResult result;
    result.hits = hits;
    return result.toJson();
}

// Encodes as many hits, from the front, as fit into one message, and reports that number in *kept.
// The limit itself is allowed, as in decodeMessage(). If even the first hit is too large, the
// result is an empty list and *kept is 0.
std::string encodeSearchResult(const HitList& hits, int* kept, const QString& searchId) {
    const auto result = [&searchId](const HitList& some) {
        protocol::SearchResult message;
        message.hits = some;
        // Set before anything is measured, so the id's bytes are part of the frame below.
        if (!searchId.isEmpty())
            message.searchId = searchId;
        return message.toJson();
    };
    std::string bytes = encodeMessage(result(hits));
    int count = static_cast<int>(hits.size());
    if (bytes.size() > kMaxMessageBytes) {
        // Each hit costs what it adds to an empty result, and one comma between hits.
        const std::size_t frame = encodeMessage(result({})).size();
        std::size_t size = frame;
        count = 0;
        for (const Hit& hit : hits) {
            // With an empty result of 60 bytes and two hits that encode alone to 100 and 90, the
            // sizes run 60 + 40 = 100, then 100 + 30 + 1 = 131, the 1 being the comma.
            size += encodeMessage(result({hit})).size() - frame + (count > 0 ? 1 : 0);
            if (size > kMaxMessageBytes)
                break;
            ++count;
        }
        bytes = encodeMessage(result(hits.mid(0, count)));
    }
    if (kept)
        *kept = count;
    return bytes;
}

// Leaves hits untouched, whereas makeSearchResult() assigns them even when the list is empty.
JobMessage makeFailedSearchResult() {
    return protocol::SearchResult{}.toJson();
}

JobMessage makeDownloadRecord(const QString& name, const QString& url, const QString& source,
                              const QString& startTime) {
    return protocol::DownloadRecord::started(name, url, source, startTime).toJson();
}

QString messageType(const JobMessage& message) {
    return textField(message, "type");
}

QString textField(const JobMessage& message, const char* key) {
    if (!message.is_object())
        return {};
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return {};
    return fromUtf8(it->get_ref<const std::string&>());
}

// Entries that are not arrays are skipped, but a field that is not text becomes an empty one, so
// the fields after it keep their places: ["A",7,"B"] gives "A", "", "B".
HitList hitsOf(const JobMessage& searchResult) {
    HitList hits;
    if (!searchResult.is_object())
        return hits;
    const auto data = searchResult.find("data");
    if (data == searchResult.end() || !data->is_array())
        return hits;
    for (const auto& entry : *data) {
        if (!entry.is_array())
            continue;
        Hit hit;
        for (const auto& field : entry)
            hit << (field.is_string() ? fromUtf8(field.get_ref<const std::string&>()) : QString());
        hits << hit;
    }
    return hits;
}

QString hitsText(const HitList& hits) {
    return fromUtf8(
        makeSearchResult(hits)["data"].dump(-1, ' ', false, JobMessage::error_handler_t::replace));
}

// Data that is itself a text is returned as it stands, without JSON quotes; otherwise the hits are
// listed as JSON, an empty list when there are none.
QString searchDataText(const JobMessage& searchResult) {
    if (searchResult.is_object()) {
        const auto data = searchResult.find("data");
        if (data != searchResult.end() && data->is_string())
            return fromUtf8(data->get_ref<const std::string&>());
    }
    return hitsText(hitsOf(searchResult));
}

// Writes one compact line and leaves non-ASCII text as UTF-8. Invalid UTF-8 is replaced by the
// replacement character; the default handler would throw instead.
std::string encodeMessage(const JobMessage& message) {
    return message.dump(-1, ' ', false, JobMessage::error_handler_t::replace);
}

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in `bytes`, counted over the raw
// text so that no parser, serializer or copy ever recurses over a hostile message. Brackets inside
// strings do not count; what is not valid JSON is left to the parser to refuse.
bool nestsDeeperThan(std::string_view bytes, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    // Going byte by byte is sound for UTF-8, where no byte of a multi-byte character equals a
    // quote, backslash or bracket.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit)
                    return true;
                break;
            case ']':
            case '}':
                // The depth is unsigned: without this test, stray closing brackets would wrap it
                // around, and "]][" would be reported as too deep instead of reaching the parser.
                if (depth > 0)
                    --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

// Returns only an object with a text member "type", so callers can dispatch on it directly. *error
// is written on failure and left alone on success.
std::optional<JobMessage> decodeMessage(std::string_view bytes, std::string* error) {
    // Checked before anything is built: re-encoding, copying or showing a value nested a hundred
    // thousand levels deep overflows the stack of whichever process reads it.
    if (bytes.size() > kMaxMessageBytes) {
        if (error)
            *error = "larger than 1 MiB (" + std::to_string(bytes.size()) + " bytes)";
        return std::nullopt;
    }
    if (nestsDeeperThan(bytes, kMaxMessageDepth)) {
        if (error)
            *error = "nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
        return std::nullopt;
    }
    // The last argument turns exceptions off; broken input yields a discarded value, which is
    // tested next.
    JobMessage message = JobMessage::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (message.is_discarded()) {
        if (error)
            *error = "not valid JSON";
        return std::nullopt;
    }
    if (!message.is_object()) {
        if (error)
            *error = "not a JSON object";
        return std::nullopt;
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        if (error)
            *error = "no text member \"type\"";
        return std::nullopt;
    }
    return message;
}

void log(const HitList& hits) {
    // hitsText() returns a QString, so this calls another overload and does not recurse.
    log(hitsText(hits));
}

}  // namespace tomeloom
