#pragma once
// A site's advertising strings taken out of chapter text. The strings go in list order, each one
// removing its non-overlapping occurrences left to right in what the strings before it left; a
// removal can join text into an occurrence of a later string, which that string then removes.
//
// Most chapters hold none or a few of a site's many strings, so the text is searched for all of
// them at once: a string can only turn up later in the list after a removal changed the text,
// and only then is the text searched again.
#include <QString>
#include <QStringList>
#include <array>
#include <utility>
#include <vector>

namespace tomeloom {

class AdvertFilter {
public:
    explicit AdvertFilter(const QStringList& adverts = {});

    QString apply(QString text) const;

private:
    // The first string at or after `from` in the list that occurs in `text`; -1 when none does.
    int firstOccurring(const QString& text, int from) const;

    // Bits by UTF-16 unit, or by a pair of them folded into 16 bits.
    using Bits = std::array<quint64, 0x10000 / 64>;
    static unsigned pairKey(char16_t first, char16_t second) {
        return (first * 0x9E3Bu + second) & 0xFFFFu;
    }
    static bool has(const Bits& bits, unsigned key) { return (bits[key >> 6] >> (key & 63)) & 1; }
    static void put(Bits& bits, unsigned key) { bits[key >> 6] |= quint64(1) << (key & 63); }

    QStringList adverts_;  // the non-empty ones, in list order
    // The strings by their first UTF-16 unit, then by their place in the list.
    std::vector<std::pair<char16_t, int>> byFirst_;
    // What a place in the text must start with for a string to stand there: the one unit of a
    // string of one, or (by pairKey, so with some false alarms) the first two units of a longer
    // one.
    Bits singles_{};
    Bits pairs_{};
    bool anySingle_ = false;
};

}  // namespace tomeloom
