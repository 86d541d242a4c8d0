/*
 * Refuses titles under two characters, counting UCS-4 code points, so a surrogate pair counts
 * once.
 */
#include "catalogue/search_keyword.h"

#include <QVector>

namespace tomeloom {

bool keywordTooShort(const QString& keyword) {
    return keyword.toUcs4().size() < kMinimumKeywordLength;
}

QString keywordTooShortText() {
    return QStringLiteral("未输入名称或输入长度小于%1字符").arg(kMinimumKeywordLength);
}

}  // namespace tomeloom
