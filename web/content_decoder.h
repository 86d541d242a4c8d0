#pragma once
// Unpacks a compressed answer body (Content-Encoding gzip, deflate or br) as it arrives, and tells
// at the end whether the compressed stream was complete. libcurl's own decoding accepts a gzip
// stream that stops early when the connection closes cleanly, which would pass a cut-off page for
// a whole one.
#include <QByteArray>
#include <memory>

namespace tomeloom {

// What the requests announce they can unpack.
inline constexpr const char* kAcceptEncoding = "gzip, deflate, br";

class ContentDecoder {
public:
    // `encoding` is the answer's Content-Encoding; empty or "identity" passes bytes through.
    explicit ContentDecoder(const QByteArray& encoding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // False for an encoding this decoder does not know; such a body is kept as it came.
    bool known() const;
    // Appends the unpacked bytes to `out`; false once the data is found corrupt.
    bool feed(const char* data, std::size_t size, QByteArray& out);
    // True when the compressed stream ended properly (always for a plain body).
    bool finished() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tomeloom
