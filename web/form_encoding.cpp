/*
 * Encodes form fields byte by byte, whatever their charset, and joins them into pairs.
 */
#include "web/form_encoding.h"

namespace tomeloom {

QByteArray formEncode(const QByteArray& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Where char is signed, 0xE4 would be negative and index outside kHex; as unsigned it
        // gives 14 and 4, "%E4".
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' ||
                          byte == '-' || byte == '~';
        if (kept) {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(kHex[byte >> 4]);
            out.append(kHex[byte & 0x0F]);
        }
    }
    return out;
}

QByteArray formPair(const QByteArray& name, const QByteArray& value) {
    // A "=" inside the name becomes "%3D", so the bare one added next is the pair's only
    // separator.
    QByteArray pair = formEncode(name);
    pair += '=';
    pair += formEncode(value);
    return pair;
}

}  // namespace tomeloom
