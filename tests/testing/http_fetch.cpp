/*
 * Performs one blocking HTTP transfer and turns whatever happened into a response value. httpFetch
 * sets up the easy handle and hands one Sink on its stack to three callbacks: readHeader notes the
 * encoding, writeBody unpacks and stores the body, and watchData stops a silent transfer. A
 * callback can only make libcurl stop with a general code, so it also leaves the exact reason as a
 * flag in the Sink. After the transfer, httpFetch reads those flags before it trusts what classify
 * makes of the code.
 */
#include "http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "engine/curl_global.h"
#include "web/content_decoder.h"

namespace tomeloom {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

using SteadyClock = std::chrono::steady_clock;

// What the callbacks share during one transfer. It borrows the response's body and the easy
// handle, so both must outlive curl_easy_perform. No lock is needed, because libcurl runs the
// callbacks on the thread that performs the transfer.
struct Sink {
    QByteArray* body;
    qint64 limit;
    bool overLimit = false;
    bool corrupt = false;
    // The Content-Encoding of the answer being received (the last of a redirect chain).
    QByteArray encoding;
    std::unique_ptr<ContentDecoder> decoder;
    // The data time-out: the last moment anything arrived, and whether a wait ran out.
    std::chrono::milliseconds timeout{0};
    SteadyClock::time_point lastData = SteadyClock::now();
    curl_off_t lastBytes = 0;
    bool dataTimedOut = false;
    CURL* handle = nullptr;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // The decoder is built at the first body bytes, not at set-up, because the encoding is known
    // only once the headers are in. An answer without a body therefore leaves it null.
    if (!sink->decoder)
        sink->decoder = std::make_unique<ContentDecoder>(sink->encoding);
    QByteArray unpacked;
    if (!sink->decoder->feed(data, bytes, unpacked)) {
        sink->corrupt = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    // The limit counts unpacked bytes and is checked before appending, so the body cannot grow
    // past it. With a limit of 10 and 8 bytes stored, a chunk that unpacks to 2 still fits, while
    // one that unpacks to 3 stops the transfer.
    if (sink->body->size() + unpacked.size() > sink->limit) {
        sink->overLimit = true;
        return 0;
    }
    sink->body->append(unpacked);
    return bytes;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    // A header line counts as an arrival by itself, so a slow header section restarts the clock
    // without waiting for the byte totals in watchData to change.
    sink->lastData = SteadyClock::now();
    if (line.startsWith("HTTP/"))
        sink->encoding.clear();  // a new answer of the redirect chain begins
    else if (line.toLower().startsWith("content-encoding:"))
        // Repeated lines make one list in their order ("gzip" then "br": "gzip, br").
        sink->encoding +=
            (sink->encoding.isEmpty() ? "" : ", ") + line.mid(line.indexOf(':') + 1).trimmed();
    // Returning anything but the full count would make libcurl treat the header as a write failure
    // and stop.
    return bytes;
}

// A time-out counts as "could not connect" when the connection (the TLS handshake too, for an
// https address) never completed, as a data time-out otherwise.
bool wasConnected(CURL* handle) {
    curl_off_t connectTime = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connectTime);
    if (connectTime <= 0)
        return false;
    char* scheme = nullptr;
    curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme);
    // The handshake time stays zero for plain http, so it may be asked for only under https;
    // otherwise every http time-out would look like a failed connection.
    if (scheme != nullptr && QByteArray(scheme).toLower() == "https") {
        curl_off_t handshakeTime = 0;
        curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &handshakeTime);
        return handshakeTime > 0;
    }
    return true;
}

// No wait for data may outlast the time-out. libcurl's own low-speed limit averages over several
// seconds, so a page that drips a few bytes after long pauses would pass it; this looks at the
// last arrival instead. The clock starts once the connection stands (connecting has its own
// time-out).
int watchData(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* sink = static_cast<Sink*>(user);
    const auto now = SteadyClock::now();
    // The totals are compared with != because they can also fall, for instance when a redirect
    // starts a new transfer. With a time-out of 10000 ms, a total that stands at 500 for 10001 ms
    // ends the transfer, while one more byte at 9900 ms starts the wait afresh.
    if (!wasConnected(sink->handle) || downloaded + uploaded != sink->lastBytes) {
        sink->lastBytes = downloaded + uploaded;
        sink->lastData = now;
    }
    if (now - sink->lastData > sink->timeout) {
        sink->dataTimedOut = true;
        return 1;  // makes libcurl stop with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Sorts libcurl's codes by how far the connection got. The codes caused by the callbacks,
// CURLE_WRITE_ERROR and CURLE_ABORTED_BY_CALLBACK, land in the default branch, and httpFetch then
// replaces that result from the Sink's flags. The handle must still be alive, since a time-out is
// judged by its recorded connect times.
HttpFailure classify(CURLcode code, CURL* handle) {
    switch (code) {
        case CURLE_OK:
            return HttpFailure::None;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFailure::CouldNotConnect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return HttpFailure::BrokeOff;
        case CURLE_OPERATION_TIMEDOUT:
            return wasConnected(handle) ? HttpFailure::TimedOut : HttpFailure::CouldNotConnect;
        default:
            return HttpFailure::Other;
    }
}

}  // namespace

HttpResponse httpFetch(const HttpRequest& request) {
    initCurlGlobally();
    HttpResponse response;
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        response.failure = HttpFailure::Other;
        response.error = QStringLiteral("curl_easy_init failed");
        return response;
    }
    CURL* h = handle.get();

    const QByteArray url = request.url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Keeps libcurl from using signals for its time-outs, which would be unsound in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
    // Compressed answers are unpacked here, not by libcurl, which cannot tell a cut-off stream.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

    const long timeoutMs = long(request.timeout.count());
    // Limits connecting only. No limit is set for the whole transfer; once connected, watchData is
    // what ends a wait.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);

    // Lets libcurl refuse an answer by its announced length before the body is read. That length
    // is the compressed one and may be absent, so writeBody still has to count the unpacked bytes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBodyBytes));
    Sink sink;
    sink.body = &response.body;
    sink.limit = request.maxBodyBytes;
    sink.timeout = request.timeout;
    sink.handle = h;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    // Progress reporting is off by default, and while it is off libcurl does not call watchData,
    // so no data time-out would fire.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watchData);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);

    SlistHandle headers;
    QMap<QString, QString> requestHeaders = request.headers;
    // The map's keys are case-sensitive but header names are not. A caller's "accept-encoding" has
    // to be found by this search, or a second line would be sent beside it.
    bool announcesEncodings = false;
    for (auto it = requestHeaders.cbegin(); it != requestHeaders.cend(); ++it)
        announcesEncodings |=
            it.key().compare(QStringLiteral("Accept-Encoding"), Qt::CaseInsensitive) == 0;
    if (!announcesEncodings)
        requestHeaders.insert(QStringLiteral("Accept-Encoding"),
                              QString::fromLatin1(kAcceptEncoding));
    for (auto it = requestHeaders.cbegin(); it != requestHeaders.cend(); ++it) {
        const QByteArray line = it.key().toUtf8() + ": " + it.value().toUtf8();
        // Appending to a non-empty list returns the same head. The old pointer must be released
        // before the reset, or the reset would free the list it is about to hold. On failure the
        // result is null and the list built so far stays owned by the handle.
        curl_slist* extended = curl_slist_append(headers.get(), line.constData());
        if (extended == nullptr)
            break;
        (void)headers.release();
        headers.reset(extended);
    }
    // libcurl keeps only the pointer, so the list must live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == HttpRequest::Method::Post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size has to be set before the copy is made: without it libcurl would measure the
        // body as a C string and stop at the first zero byte.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.formBody.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.formBody.constData());
    }

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* finalUrl = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &finalUrl);
    if (finalUrl != nullptr)
        response.finalUrl = QString::fromUtf8(finalUrl);

    response.failure = classify(code, h);
    // The order matters: the flags come before the plain code because a stop by a callback reaches
    // here as a general error. The last flag branch also catches a transfer that libcurl calls
    // complete although the compressed stream had not reached its end.
    if (sink.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
        response.failure = HttpFailure::Other;
        response.error = QStringLiteral("answer larger than %1 bytes").arg(request.maxBodyBytes);
    } else if (sink.dataTimedOut) {
        response.failure = HttpFailure::TimedOut;
        response.error = QStringLiteral("no data for %1 ms").arg(timeoutMs);
    } else if (sink.corrupt || (code == CURLE_OK && sink.decoder && !sink.decoder->finished())) {
        response.failure = HttpFailure::Other;
        response.error = QStringLiteral("broken or cut-off compressed answer");
    } else if (code != CURLE_OK) {
        // libcurl does not fill the buffer for every error, so an empty one falls back to the
        // general text for the code.
        response.error =
            QString::fromUtf8(errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code));
    }
    // A partial body is dropped, so a caller cannot mistake it for a page. The status and the
    // final address stay as they were read.
    if (!response.ok())
        response.body.clear();
    return response;
}

}  // namespace tomeloom
