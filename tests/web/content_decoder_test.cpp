/*
 * Packs one page with zlib and Brotli, feeds the bytes to ContentDecoder in small pieces, and
 * compares the unpacked body and the decoder's two verdicts. feed() says whether the data was
 * acceptable so far, and finished() whether the stream reached its proper end. A body cut short is
 * told apart only by the second. An encoding the decoder does not know is tested separately.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "web/content_decoder.h"

using tomeloom::ContentDecoder;

namespace {

// windowBits selects the wrapper as well as the window: 15 gives a zlib header and checksum, 15 +
// 16 a gzip header and trailer, and -15 bare deflate data.
QByteArray zlibPack(const QByteArray& in, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(in.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(static_cast<int>(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray brotliPack(const QByteArray& in) {
    std::size_t size = static_cast<std::size_t>(in.size()) + 1024;
    QByteArray out(static_cast<int>(size), '\0');
    // size goes in as the room in the buffer and comes back as the packed length, which the resize
    // below relies on.
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, static_cast<std::size_t>(in.size()),
                          reinterpret_cast<const uint8_t*>(in.constData()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(static_cast<int>(size));
    return out;
}

struct Unpacked {
    bool fed = true;
    bool finished = false;
    QByteArray body;
};

// Fed in small pieces, as bodies arrive.
Unpacked unpack(const QByteArray& encoding, const QByteArray& wire, int piece = 7) {
    ContentDecoder decoder(encoding);
    Unpacked result;
    // Stops at the first refused piece. The last piece is whatever is left, so 20 bytes go in as
    // 7, 7 and 6.
    for (int at = 0; at < wire.size() && result.fed; at += piece)
        result.fed = decoder.feed(wire.constData() + at,
                                  static_cast<std::size_t>(std::min(piece, int(wire.size()) - at)),
                                  result.body);
    result.finished = decoder.finished();
    return result;
}

}  // namespace

TEST(ContentDecoder, UnpacksEveryEncodingAndTellsACutOffStream) {
    const QByteArray page = QByteArray("<html><body>")
                                .append(QByteArray("第一章　正文").repeated(300))
                                .append("</body></html>");
    const QByteArray gzip = zlibPack(page, 15 + 16);
    // "deflate" appears twice because servers send it both with and without the zlib wrapper.
    // Dropping 4 bytes from the gzip data removes half of its 8-byte trailer, so the whole page
    // may come out and the stream still must not count as finished.
    struct Case {
        const char* what;
        QByteArray encoding;
        QByteArray wire;
        bool fed;
        bool finished;
    } cases[] = {
        {"plain", "", page, true, true},
        {"identity", "identity", page, true, true},
        {"gzip", "gzip", gzip, true, true},
        {"zlib deflate", "deflate", zlibPack(page, 15), true, true},
        {"raw deflate", "deflate", zlibPack(page, -15), true, true},
        {"brotli", "br", brotliPack(page), true, true},
        {"gzip then brotli, as two lines make it", "gzip, br", brotliPack(gzip), true, true},
        {"gzip cut short", "GZIP", gzip.left(gzip.size() / 2), true, false},
        {"gzip without its last bytes", "gzip", gzip.chopped(4), true, false},
        {"brotli cut short", "br", brotliPack(page).chopped(3), true, false},
        {"garbage called gzip", "gzip", QByteArray(64, '\x5a'), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Unpacked result = unpack(c.encoding, c.wire);
        EXPECT_EQ(result.fed, c.fed);
        EXPECT_EQ(result.finished, c.finished);
        // A stream that was cut short may leave part of the page in body, so only finished ones
        // are compared.
        if (c.finished) {
            EXPECT_EQ(result.body, page);
        }
    }
}

TEST(ContentDecoder, AnUnknownEncodingIsKeptAsItCame) {
    ContentDecoder decoder("compress");
    EXPECT_FALSE(decoder.known());
    QByteArray out;
    // The bytes pass through unchanged and feed() reports success; only known() tells the caller
    // that nothing was decoded.
    EXPECT_TRUE(decoder.feed("abc", 3, out));
    EXPECT_EQ(out, QByteArray("abc"));
    EXPECT_TRUE(ContentDecoder("gzip, br").known());
}
