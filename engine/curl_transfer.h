#pragma once
// One request on the wire: a libcurl easy handle configured for the crawl, the bytes and headers
// it receives, and the request it serves. The handle's private pointer leads back to the
// Transfer, so the multi loop finds it from a finished handle.
#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

#include "engine_settings.h"
#include "request.h"
#include "web/content_decoder.h"

namespace tomeloom {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// The easy handles of finished transfers, reset and kept for the next ones of the crawl: resetting
// a handle is cheaper than making one. A reset handle keeps none of a request's options; what it
// does keep is cookies and DNS answers, which the crawl shares among its handles anyway, and TLS
// sessions it may resume.
class HandlePool {
public:
    // A kept handle, else a new one; null when libcurl cannot make one.
    CurlEasy take();
    void give(CurlEasy handle);

private:
    std::vector<CurlEasy> idle_;
};

class Transfer {
public:
    // Throws std::runtime_error when libcurl cannot make or configure the handle. The handle
    // comes from `pool` and goes back to it when the Transfer goes; without a pool it is the
    // Transfer's own.
    Transfer(Request request, QString host, const EngineSettings& settings, CURLSH* share,
             HandlePool* pool = nullptr);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Adds the handle to `multi`; it is taken out again when the Transfer goes.
    void start(CURLM* multi);

    static Transfer* of(CURL* handle);

    CURL* handle() const { return easy_.get(); }
    Request& request() { return request_; }
    const QString& host() const { return host_; }
    bool tooLarge() const { return tooLarge_; }
    QByteArray& body() { return body_; }
    HeaderList& headers() { return headers_; }
    int status() const;
    QString effectiveUrl() const;
    // The numeric address of the server that gave the last answer.
    QString remoteAddress() const;
    // Why the transfer was stopped before a request went out (a private address, a redirect
    // from https to http); empty when it was not.
    const QString& refusal() const { return refusal_; }
    // libcurl's result, or CURLE_BAD_CONTENT_ENCODING when the compressed body was broken or
    // cut off.
    CURLcode outcome(CURLcode code) const;
    // The transfer error in words, for the crawl log.
    QString errorText(CURLcode code) const;
    // What kind of failure `code` (from outcome()) was.
    FailureKind failureKind(CURLcode code) const;
    // Whether the request's own time-out ended it.
    bool ranOutOfTime(CURLcode code) const {
        return code == CURLE_OPERATION_TIMEDOUT && request_.timeout.count() > 0;
    }

private:
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static int onPrerequest(void* self, char* remoteIp, char* localIp, int remotePort,
                            int localPort);
    static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                          curl_off_t uploaded);
    bool connected() const;
    QByteArray header(const QByteArray& name) const;

    // Room made for a body at its first bytes, by its Content-Length but never more than this.
    static constexpr qint64 kMostReservedBytes = 2 * 1024 * 1024;

    Request request_;
    QString host_;
    qint64 maxSize_;
    HandlePool* pool_;
    CurlEasy easy_;
    CurlSlist headerList_;
    QByteArray url_;
    QByteArray caCertificates_;
    CURLM* multi_ = nullptr;
    QByteArray body_;
    HeaderList headers_;
    bool tooLarge_ = false;
    bool corrupt_ = false;
    bool sawHttps_ = false;
    bool sawPublic_ = false;
    bool viaProxy_ = false;
    QString refusal_;
    std::unique_ptr<ContentDecoder> decoder_;
    // The stall watch: bytes moved so far, when that last changed, and whether a wait ran out.
    curl_off_t movedBytes_ = 0;
    std::chrono::steady_clock::time_point lastMoved_;
    bool stalled_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace tomeloom
