#include "crawler/advert_filter.h"

#include <algorithm>
#include <cstring>

namespace tomeloom {

AdvertFilter::AdvertFilter(const QStringList& adverts) {
    for (const QString& advert : adverts) {
        if (advert.isEmpty())
            continue;
        const char16_t first = advert.at(0).unicode();
        byFirst_.emplace_back(first, int(adverts_.size()));
        if (advert.size() == 1) {
            put(singles_, first);
            anySingle_ = true;
        } else {
            put(pairs_, pairKey(first, advert.at(1).unicode()));
        }
        adverts_ << advert;
    }
    std::sort(byFirst_.begin(), byFirst_.end());
}

int AdvertFilter::firstOccurring(const QString& text, int from) const {
    int best = -1;
    const qsizetype size = text.size();
    const char16_t* data = reinterpret_cast<const char16_t*>(text.utf16());
    // Whether a string before the best so far stands at `at`; true once nothing can beat it.
    const auto lookAt = [&](qsizetype at) {
        const char16_t c = data[at];
        // Entries of this unit from `from` on, in list order.
        for (auto entry = std::lower_bound(byFirst_.begin(), byFirst_.end(),
                                           std::pair<char16_t, int>(c, from));
             entry != byFirst_.end() && entry->first == c; ++entry) {
            const int index = entry->second;
            if (best >= 0 && index >= best)
                return false;
            const QString& advert = adverts_.at(index);
            if (advert.size() <= size - at &&
                std::memcmp(data + at, advert.utf16(), sizeof(char16_t) * advert.size()) == 0) {
                best = index;
                return best == from;
            }
        }
        return false;
    };
    if (!anySingle_) {
        // The common case, and the loop every character of every chapter goes through.
        const Bits& pairs = pairs_;
        for (qsizetype at = 0; at + 1 < size; ++at)
            if (has(pairs, pairKey(data[at], data[at + 1])) && lookAt(at))
                break;
        return best;
    }
    for (qsizetype at = 0; at < size; ++at) {
        if (((at + 1 < size && has(pairs_, pairKey(data[at], data[at + 1]))) ||
             has(singles_, data[at])) &&
            lookAt(at))
            break;
    }
    return best;
}

QString AdvertFilter::apply(QString text) const {
    // The strings before the one found do not occur in the text, so their removal would leave
    // it as it is.
    for (int index = firstOccurring(text, 0); index >= 0; index = firstOccurring(text, index + 1))
        text.remove(adverts_.at(index), Qt::CaseSensitive);
    return text;
}

}  // namespace tomeloom
