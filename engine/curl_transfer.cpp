#include "curl_transfer.h"

#include <QByteArrayList>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <stdexcept>

#include "web/net_address.h"

namespace tomeloom {
namespace {

template <class Value>
void set(CURL* handle, CURLoption option, Value value) {
    if (const CURLcode code = curl_easy_setopt(handle, option, value); code != CURLE_OK)
        throw std::runtime_error(std::string("libcurl option failed: ") + curl_easy_strerror(code));
}

bool hasHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void setProxy(CURL* h, const ProxyOption& proxy) {
    switch (proxy.mode) {
        case ProxyOption::Mode::Environment:
            return;  // libcurl reads the variables itself
        case ProxyOption::Mode::None:
            // An empty proxy is libcurl's word for "none", the environment included.
            set(h, CURLOPT_PROXY, "");
            return;
        case ProxyOption::Mode::Fixed:
            break;
    }
    // libcurl copies every text option, so the temporaries may go at once.
    set(h, CURLOPT_PROXY, proxy.url.toUtf8().constData());
    if (!proxy.bypass.isEmpty())
        set(h, CURLOPT_NOPROXY, proxy.bypass.toUtf8().constData());
    if (!proxy.user.isEmpty()) {
        set(h, CURLOPT_PROXYUSERNAME, proxy.user.toUtf8().constData());
        set(h, CURLOPT_PROXYPASSWORD, proxy.password.toUtf8().constData());
    }
}

}  // namespace

QString ProxyOption::logText() const {
    switch (mode) {
        case Mode::Environment:
            return QStringLiteral("environment");
        case Mode::None:
            return QStringLiteral("none");
        case Mode::Fixed:
            break;
    }
    // Only scheme, host and port: a login someone wrote into the address stays out.
    const QUrl address(url);
    return address.scheme() + QStringLiteral("://") + address.host() +
           (address.port() >= 0 ? QStringLiteral(":%1").arg(address.port()) : QString());
}

CurlEasy HandlePool::take() {
    if (idle_.empty())
        return CurlEasy(curl_easy_init());
    CurlEasy handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
}

void HandlePool::give(CurlEasy handle) {
    // At once: the handle's options point into the Transfer that is going.
    curl_easy_reset(handle.get());
    idle_.push_back(std::move(handle));
}

Transfer::Transfer(Request request, QString host, const EngineSettings& settings, CURLSH* share,
                   HandlePool* pool)
    : request_(std::move(request)),
      host_(std::move(host)),
      maxSize_(request_.max_size > 0 ? std::min(request_.max_size, settings.maxResponseSize)
                                     : settings.maxResponseSize),
      pool_(pool),
      easy_(pool ? pool->take() : CurlEasy(curl_easy_init())) {
    CURL* h = easy_.get();
    if (!h)
        throw std::runtime_error("libcurl could not make a transfer handle");

    // Non-ASCII characters and spaces in an address are sent percent-encoded, as a browser does.
    const bool plain = std::all_of(request_.url.begin(), request_.url.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F;
    });
    if (plain) {
        url_ = request_.url.toLatin1();
    } else {
        const QUrl parsed(request_.url, QUrl::TolerantMode);
        url_ = parsed.isValid() ? parsed.toEncoded() : request_.url.toUtf8();
    }

    set(h, CURLOPT_URL, url_.constData());
    set(h, CURLOPT_PRIVATE, static_cast<void*>(this));
    set(h, CURLOPT_ERRORBUFFER, errorBuffer_);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(h, CURLOPT_FOLLOWLOCATION, 1L);
    set(h, CURLOPT_MAXREDIRS, static_cast<long>(settings.maxRedirects));
    const std::chrono::milliseconds timeout =
        request_.timeout.count() > 0 ? request_.timeout : settings.downloadTimeout;
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (request_.stall_timeout.count() > 0) {
        set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.stall_timeout.count()));
        set(h, CURLOPT_NOPROGRESS, 0L);
        set(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        set(h, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    }
    if (request_.fresh_connection) {
        set(h, CURLOPT_FRESH_CONNECT, 1L);
        set(h, CURLOPT_FORBID_REUSE, 1L);
    }
    // Compressed answers are unpacked by the transfer itself: libcurl's decoding cannot tell a
    // cut-off gzip stream from a whole one.
    set(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L);
    set(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize_));
    set(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    set(h, CURLOPT_SHARE, share);
    set(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(h, CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(h, CURLOPT_HEADERDATA, static_cast<void*>(this));
    // Runs before every request of a redirect chain, once its connection stands.
    set(h, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
    set(h, CURLOPT_PREREQDATA, static_cast<void*>(this));
    setProxy(h, settings.proxy);
    viaProxy_ = settings.proxy.mode == ProxyOption::Mode::Fixed;
    if (!settings.caCertificates.isEmpty()) {
        caCertificates_ = QFile::encodeName(settings.caCertificates);
        set(h, CURLOPT_CAINFO, caCertificates_.constData());
    }

    if (request_.method.compare("POST", Qt::CaseInsensitive) == 0) {
        // A plain POST rather than a custom method named POST: a form whose answer redirects is
        // then followed with a GET, as a browser does.
        set(h, CURLOPT_POST, 1L);
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        set(h, CURLOPT_COPYPOSTFIELDS, request_.body.constData());
    } else if (request_.method.compare("GET", Qt::CaseInsensitive) != 0) {
        set(h, CURLOPT_CUSTOMREQUEST, request_.method.constData());
        if (request_.method.compare("POST", Qt::CaseInsensitive) == 0 || !request_.body.isEmpty()) {
            set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            set(h, CURLOPT_COPYPOSTFIELDS, request_.body.constData());
        }
    }

    HeaderList headers = request_.headers;
    if (!hasHeader(headers, "Accept-Encoding") &&
        !hasHeader(settings.defaultHeaders, "Accept-Encoding"))
        headers << qMakePair(QByteArray("Accept-Encoding"), QByteArray(kAcceptEncoding));
    for (const auto& header : settings.defaultHeaders)
        if (!hasHeader(request_.headers, header.first))
            headers << header;
    for (const auto& header : headers) {
        const QByteArray line = header.first + ": " + header.second;
        curl_slist* extended = curl_slist_append(headerList_.get(), line.constData());
        if (!extended)
            throw std::runtime_error("libcurl could not hold a request header");
        if (!headerList_)
            headerList_.reset(extended);
    }
    if (headerList_)
        set(h, CURLOPT_HTTPHEADER, headerList_.get());
}

Transfer::~Transfer() {
    if (multi_)
        curl_multi_remove_handle(multi_, easy_.get());
    if (pool_)
        pool_->give(std::move(easy_));
}

void Transfer::start(CURLM* multi) {
    if (const CURLMcode code = curl_multi_add_handle(multi, easy_.get()); code != CURLM_OK)
        throw std::runtime_error(std::string("libcurl could not start a transfer: ") +
                                 curl_multi_strerror(code));
    multi_ = multi;
}

Transfer* Transfer::of(CURL* handle) {
    void* self = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &self);
    return static_cast<Transfer*>(self);
}

int Transfer::status() const {
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

QString Transfer::remoteAddress() const {
    char* address = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_PRIMARY_IP, &address);
    return address ? QString::fromLatin1(address) : QString();
}

QString Transfer::effectiveUrl() const {
    char* url = nullptr;
    curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
    return url ? QString::fromUtf8(url) : request_.url;
}

CURLcode Transfer::outcome(CURLcode code) const {
    if (code == CURLE_OK && decoder_ && !decoder_->finished())
        return CURLE_BAD_CONTENT_ENCODING;
    if (code == CURLE_WRITE_ERROR && corrupt_)
        return CURLE_BAD_CONTENT_ENCODING;
    return code;
}

QString Transfer::errorText(CURLcode code) const {
    if (!refusal_.isEmpty())
        return refusal_;
    if (stalled_)
        return QStringLiteral("no data for %1 ms").arg(request_.stall_timeout.count());
    if (code == CURLE_BAD_CONTENT_ENCODING && (corrupt_ || decoder_))
        return QStringLiteral("broken or cut-off compressed answer");
    if (tooLarge_ || code == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("answer larger than %1 bytes").arg(maxSize_);
    const QString detail = QString::fromUtf8(errorBuffer_);
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
}

FailureKind Transfer::failureKind(CURLcode code) const {
    if (!refusal_.isEmpty())
        return FailureKind::Refused;
    if (stalled_)
        return FailureKind::TimedOut;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return FailureKind::Unresolved;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return FailureKind::CouldNotConnect;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return FailureKind::BrokeOff;
        case CURLE_OPERATION_TIMEDOUT:
            return connected() ? FailureKind::TimedOut : FailureKind::NoAnswer;
        default:
            return FailureKind::Other;
    }
}

// Whether the connection stood, the TLS handshake included for an https address.
bool Transfer::connected() const {
    CURL* h = easy_.get();
    curl_off_t connectTime = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
    if (connectTime <= 0)
        return false;
    char* scheme = nullptr;
    curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme);
    if (scheme != nullptr && QByteArray(scheme).toLower() == "https") {
        curl_off_t handshakeTime = 0;
        curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshakeTime);
        return handshakeTime > 0;
    }
    return true;
}

// No wait for data may outlast the stall time-out. libcurl's own low-speed limit averages over
// several seconds, so a page that drips a few bytes after long pauses would pass it; this looks
// at the last arrival instead. The clock starts once the connection stands: connecting has its
// own time-out.
int Transfer::onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t,
                         curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->connected() || downloaded + uploaded != transfer->movedBytes_ ||
        transfer->lastMoved_ == std::chrono::steady_clock::time_point()) {
        transfer->movedBytes_ = downloaded + uploaded;
        transfer->lastMoved_ = now;
    }
    if (now - transfer->lastMoved_ > transfer->request_.stall_timeout) {
        transfer->stalled_ = true;
        return 1;  // libcurl stops with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    QByteArray& body = transfer->body_;
    if (!transfer->decoder_) {
        const QByteArray encoding = transfer->header("Content-Encoding");
        transfer->decoder_ = std::make_unique<ContentDecoder>(encoding);
        // A plain body comes in as long as the server says, or breaks off; a server that says
        // more than the crawl takes gets no more room than that.
        const QByteArray name = encoding.trimmed().toLower();
        curl_off_t length = -1;
        if ((name.isEmpty() || name == "identity") &&
            curl_easy_getinfo(transfer->easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0)
            body.reserve(static_cast<int>(
                std::min({static_cast<qint64>(length), transfer->maxSize_, kMostReservedBytes})));
    }
    if (!transfer->decoder_->feed(data, bytes, body)) {
        transfer->corrupt_ = true;
        return 0;
    }
    // MAXFILESIZE only sees what travels on the wire; a compressed answer can unpack far larger.
    if (body.size() > transfer->maxSize_) {
        transfer->tooLarge_ = true;
        body.clear();
        return 0;
    }
    return bytes;
}

QByteArray Transfer::header(const QByteArray& name) const {
    // Repeated header lines make one list, in their order ("gzip" then "br": "gzip, br").
    QByteArrayList values;
    for (const auto& header : headers_)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            values << header.second;
    return values.join(", ");
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, static_cast<int>(bytes)).trimmed();
    // A header line is an arrival too, for the stall watch.
    transfer->lastMoved_ = std::chrono::steady_clock::now();
    // Each answer of a redirect chain starts with its status line; only the last one's headers
    // belong to the response.
    if (line.startsWith("HTTP/")) {
        transfer->headers_.clear();
    } else if (const int colon = line.indexOf(':'); colon > 0) {
        transfer->headers_ << qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return bytes;
}

}  // namespace tomeloom

namespace tomeloom {

int Transfer::onPrerequest(void* self, char* remoteIp, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(self);
    // The address of the hop about to be requested: libcurl moves it on with each redirect.
    const QString hop = transfer->effectiveUrl();
    const bool secure = hop.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    if (!secure && transfer->sawHttps_) {
        transfer->refusal_ = QStringLiteral("refused a redirect from https to http: ") +
                             Request::escapeControls(hop);
        return CURL_PREREQFUNC_ABORT;
    }
    transfer->sawHttps_ = transfer->sawHttps_ || secure;
    // Through a proxy the address is the proxy's, which may well be on this machine or its
    // network; where the site itself lies only the proxy knows.
    if (transfer->viaProxy_)
        return CURL_PREREQFUNC_OK;
    const QString address = remoteIp ? QString::fromLatin1(remoteIp) : QString();
    const bool isPrivate = isPrivateAddress(address);
    const bool refuse = transfer->request_.refuse_private_addresses ||
                        (transfer->request_.refuse_private_after_public && transfer->sawPublic_);
    transfer->sawPublic_ = transfer->sawPublic_ || !isPrivate;
    if (refuse && isPrivate) {
        transfer->refusal_ = QStringLiteral("refused the local or private address %1 of %2")
                                 .arg(address, Request::escapeControls(hop));
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace tomeloom
