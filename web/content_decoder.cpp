/*
 * Undoes a chain of content encodings piece by piece: each chunk of the body passes through one
 * Stage per encoding, and what one stage puts out is the input of the next. A Stage keeps its zlib
 * or brotli state between calls, so a chunk may end anywhere in the stream. Its ended_ flag
 * records that the end of the stream was reached, broken_ that decoding failed for good. Chunks
 * must be fed in order, and finished() is meaningful only after the last one.
 */
#include "web/content_decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <QList>

#include <utility>
#include <vector>

namespace tomeloom {
namespace {

// One encoding of the chain.
class Stage {
public:
    enum class Kind { Plain, Zlib, Brotli, Unknown };

    explicit Stage(const QByteArray& encoding) {
        const QByteArray name = encoding.trimmed().toLower();
        if (name.isEmpty() || name == "identity") {
            kind_ = Kind::Plain;
        } else if (name == "gzip" || name == "x-gzip") {
            kind_ = Kind::Zlib;
            // zlib picks the wrapper from windowBits: 15 is the largest window (32 KB) with a zlib
            // header, 15 + 16 expects a gzip header instead, and -15 means raw deflate without a
            // header.
            startZlib(15 + 16);
        } else if (name == "deflate") {
            kind_ = Kind::Zlib;
            rawAllowed_ = true;
            startZlib(15);
        } else if (name == "br") {
            kind_ = Kind::Brotli;
            brotli_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        } else {
            kind_ = Kind::Unknown;
        }
    }
    ~Stage() {
        // started_ is false when inflateInit2 failed, also on the raw restart, and then there is
        // no state to release.
        if (kind_ == Kind::Zlib && started_)
            inflateEnd(&zs_);
        if (brotli_)
            BrotliDecoderDestroyInstance(brotli_);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    Kind kind() const { return kind_; }

    bool feed(const char* data, std::size_t size, QByteArray& out) {
        // A failure is final: later chunks are refused without touching `out`.
        if (broken_)
            return false;
        switch (kind_) {
            case Kind::Plain:
            case Kind::Unknown:
                out.append(data, static_cast<int>(size));
                return true;
            case Kind::Zlib:
                return feedZlib(data, size, out);
            case Kind::Brotli:
                return feedBrotli(data, size, out);
        }
        return true;
    }

    bool finished() const {
        if (kind_ == Kind::Plain || kind_ == Kind::Unknown)
            return true;
        // A compressed body of zero bytes never sets ended_, so it counts as unfinished.
        return ended_ && !broken_;
    }

private:
    bool startZlib(int windowBits) {
        zs_ = z_stream{};
        started_ = inflateInit2(&zs_, windowBits) == Z_OK;
        return started_;
    }

    bool inflateSome(const char* data, std::size_t size, QByteArray& out) {
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs_.avail_in = static_cast<uInt>(size);
        char buffer[16384];
        while (zs_.avail_in > 0 && !ended_) {
            zs_.next_out = reinterpret_cast<Bytef*>(buffer);
            zs_.avail_out = sizeof buffer;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            // avail_out is the unused part of the buffer: 16000 left of 16384 means 384 new bytes.
            // They are appended before `rc` is examined, so output made ahead of an error is kept.
            out.append(buffer, static_cast<int>(sizeof buffer - zs_.avail_out));
            if (rc == Z_STREAM_END)
                ended_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return false;
            else if (rc == Z_BUF_ERROR && zs_.avail_out != 0)
                break;  // needs more input
        }
        // Anything after the end of the stream is ignored, as browsers do.
        return true;
    }

    bool feedZlib(const char* data, std::size_t size, QByteArray& out) {
        if (!started_ || ended_)
            return started_;
        // The two header bytes can arrive in separate chunks: the first alone is accepted and the
        // second fails. The restart then needs both, so input is saved until output appears.
        if (rawAllowed_ && !rawDeflate_ && zs_.total_out == 0)
            head_.append(data, static_cast<int>(size));
        if (inflateSome(data, size, out))
            return true;
        // A "deflate" body without its zlib header fails on its first bytes: read it raw, from
        // the start.
        if (rawAllowed_ && !rawDeflate_ && zs_.total_out == 0) {
            // total_out is still 0, so `out` holds nothing from this stage and rereading cannot
            // duplicate bytes. The old state must be freed before startZlib() clears zs_.
            inflateEnd(&zs_);
            rawDeflate_ = true;
            const QByteArray head = std::exchange(head_, QByteArray());
            if (startZlib(-15) &&
                inflateSome(head.constData(), static_cast<std::size_t>(head.size()), out))
                return true;
        }
        broken_ = true;
        return false;
    }

    bool feedBrotli(const char* data, std::size_t size, QByteArray& out) {
        if (!brotli_ || ended_)
            return brotli_ != nullptr;
        std::size_t available = size;
        const auto* next = reinterpret_cast<const uint8_t*>(data);
        // The result not handled below is "needs more output": the loop goes round with an empty
        // buffer, while `next` and `available` already stand past the consumed input.
        for (;;) {
            uint8_t buffer[16384];
            std::size_t room = sizeof buffer;
            uint8_t* nextOut = buffer;
            const BrotliDecoderResult rc =
                BrotliDecoderDecompressStream(brotli_, &available, &next, &room, &nextOut, nullptr);
            out.append(reinterpret_cast<const char*>(buffer),
                       static_cast<int>(sizeof buffer - room));
            if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                return true;
            }
            if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
                return true;
            if (rc == BROTLI_DECODER_RESULT_ERROR) {
                broken_ = true;
                return false;
            }
        }
    }

    Kind kind_ = Kind::Plain;
    bool rawAllowed_ = false;  // "deflate" bodies sometimes come without their zlib header
    bool rawDeflate_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool broken_ = false;
    QByteArray head_;  // what came in before the first byte came out
    z_stream zs_{};
    BrotliDecoderState* brotli_ = nullptr;
};

}  // namespace

// "Content-Encoding: gzip, br" lists the encodings in the order they were applied; they are
// undone from the last to the first.
struct ContentDecoder::Impl {
    std::vector<std::unique_ptr<Stage>> stages;
};

ContentDecoder::ContentDecoder(const QByteArray& encoding) : impl_(std::make_unique<Impl>()) {
    const QList<QByteArray> names = encoding.split(',');
    // "gzip, br" gives the stages br, then gzip. Splitting an empty value yields one empty name
    // and so one Plain stage, which means the chain is never empty.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        impl_->stages.push_back(std::make_unique<Stage>(*it));
}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::known() const {
    for (const auto& stage : impl_->stages)
        if (stage->kind() == Stage::Kind::Unknown)
            return false;
    return true;
}

bool ContentDecoder::feed(const char* data, std::size_t size, QByteArray& out) {
    // One encoding (or none) unpacks straight into `out`.
    if (impl_->stages.size() == 1)
        return impl_->stages.front()->feed(data, size, out);
    QByteArray current(data, static_cast<int>(size));
    for (const auto& stage : impl_->stages) {
        QByteArray next;
        // A stage still waiting for input may leave `next` empty, and the following stage is then
        // fed zero bytes. Nothing reaches `out` unless every stage succeeds, whereas a single
        // stage may already have appended bytes before it fails.
        if (!stage->feed(current.constData(), static_cast<std::size_t>(current.size()), next))
            return false;
        current = std::move(next);
    }
    out.append(current);
    return true;
}

bool ContentDecoder::finished() const {
    for (const auto& stage : impl_->stages)
        if (!stage->finished())
            return false;
    return true;
}

}  // namespace tomeloom
