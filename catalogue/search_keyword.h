#pragma once
// The shortest title a search is made for. The window and the command line both refuse a shorter
// one, with the same words, so that a search a user learnt in one face works in the other.
#include <QString>

namespace tomeloom {

// Counted in characters, not UTF-16 units or bytes: one character above U+FFFF is one character.
inline constexpr int kMinimumKeywordLength = 2;

// The title as typed, not trimmed.
bool keywordTooShort(const QString& keyword);

// "未输入名称或输入长度小于2字符"
QString keywordTooShortText();

}  // namespace tomeloom
