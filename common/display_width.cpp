/*
 * Measures text in terminal columns by adding up zero, one or two for each code point.
 */
#include "common/display_width.h"

#include <QVector>

namespace tomeloom {
namespace {

bool isWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
           (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool isZeroWidth(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
           category == QChar::Other_Format || c == 0x200B;
}

}  // namespace

int displayWidth(const QString& text) {
    int width = 0;
    // UTF-32 joins surrogate pairs, so an emoji such as U+1F600 is looked up once and counts two.
    for (const char32_t c : text.toUcs4()) {
        // Must come before isWide: the combining mark U+3099 lies within 0x3041 to 0x33FF and
        // would otherwise add two columns.
        if (isZeroWidth(c))
            continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

}  // namespace tomeloom
