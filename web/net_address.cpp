#include "web/net_address.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace tomeloom {
namespace {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// A value of -1 means the current part has no digit yet, which is how "1..2.3" and a leading dot
// are refused.
std::optional<Ipv4> parseIpv4(QStringView text) {
    Ipv4 out{};
    int part = 0;
    int value = -1;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            // Testing the limit after each digit keeps a long run of digits from overflowing.
            // Leading zeros are read as decimal: "010" is 10.
            value = (value < 0 ? 0 : value * 10) + (c.unicode() - '0');
            if (value > 255)
                return std::nullopt;
        } else if (c == QLatin1Char('.') && value >= 0 && part < 3) {
            out[part++] = static_cast<std::uint8_t>(value);
            value = -1;
        } else {
            return std::nullopt;
        }
    }
    if (part != 3 || value < 0)
        return std::nullopt;
    out[3] = static_cast<std::uint8_t>(value);
    return out;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Groups of up to four hexadecimal digits, one "::" at most, an IPv4 tail allowed; a zone
// ("%eth0") and brackets are ignored.
std::optional<Ipv6> parseIpv6(QStringView text) {
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    if (const qsizetype zone = text.indexOf(QLatin1Char('%')); zone >= 0)
        text = text.left(zone);
    // Groups before and after "::" are gathered apart, because the width of the gap is known only
    // at the end.
    std::array<std::uint16_t, 8> head{};
    std::array<std::uint16_t, 8> tail{};
    int heads = 0;
    int tails = 0;
    bool compressed = false;
    if (text.startsWith(QLatin1String("::"))) {
        compressed = true;
        text = text.mid(2);
    }
    while (!text.isEmpty()) {
        qsizetype end = text.indexOf(QLatin1Char(':'));
        const QStringView group = end < 0 ? text : text.left(end);
        // The shared limit of eight groups also keeps both array indexes in bounds.
        auto push = [&](std::uint16_t value) {
            if (heads + tails >= 8)
                return false;
            (compressed ? tail[tails++] : head[heads++]) = value;
            return true;
        };
        if (end < 0 && group.contains(QLatin1Char('.'))) {
            const std::optional<Ipv4> v4 = parseIpv4(group);
            if (!v4 || !push(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1])) ||
                !push(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3])))
                return std::nullopt;
            break;
        }
        if (group.isEmpty() || group.size() > 4)
            return std::nullopt;
        int value = 0;
        for (const QChar c : group) {
            const int digit = hexValue(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        if (!push(static_cast<std::uint16_t>(value)))
            return std::nullopt;
        if (end < 0)
            break;
        text = text.mid(end + 1);
        if (text.startsWith(QLatin1Char(':'))) {
            if (compressed)
                return std::nullopt;
            compressed = true;
            text = text.mid(1);
        } else if (text.isEmpty()) {
            return std::nullopt;  // a trailing single ":"
        }
    }
    // "::" has to stand for at least one group, hence at most seven written ones beside it.
    if (compressed ? heads + tails > 7 : heads != 8)
        return std::nullopt;
    std::array<std::uint16_t, 8> groups{};
    for (int i = 0; i < heads; ++i)
        groups[i] = head[i];
    // The tail is aligned to the right: in "fe80::1" the 1 lands in groups[7].
    for (int i = 0; i < tails; ++i)
        groups[8 - tails + i] = tail[i];
    Ipv6 out{};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return out;
}

bool isPrivateIpv4(const Ipv4& a) {
    return a[0] == 0 ||                                  // "this network", 0.0.0.0 included
           a[0] == 10 ||                                 // private
           a[0] == 127 ||                                // loopback
           (a[0] == 169 && a[1] == 254) ||               // link-local
           (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||  // private
           (a[0] == 192 && a[1] == 168);                 // private
}

bool isPrivateIpv6(const Ipv6& a) {
    bool zeroUpTo10 = true;
    for (int i = 0; i < 10; ++i)
        zeroUpTo10 = zeroUpTo10 && a[i] == 0;
    if (zeroUpTo10 && a[10] == 0xFF && a[11] == 0xFF)  // IPv4-mapped
        return isPrivateIpv4({a[12], a[13], a[14], a[15]});
    bool zeroUpTo15 =
        zeroUpTo10 && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0;
    if (zeroUpTo15 && (a[15] == 0 || a[15] == 1))  // unspecified, loopback
        return true;
    // The mask ignores the lowest bit, so FC and FD both match.
    if ((a[0] & 0xFE) == 0xFC)  // unique local
        return true;
    return a[0] == 0xFE && (a[1] & 0xC0) == 0x80;  // link-local
}

}  // namespace

bool isPrivateAddress(QStringView address) {
    address = address.trimmed();
    if (const std::optional<Ipv4> v4 = parseIpv4(address))
        return isPrivateIpv4(*v4);
    if (const std::optional<Ipv6> v6 = parseIpv6(address))
        return isPrivateIpv6(*v6);
    return false;
}

}  // namespace tomeloom
