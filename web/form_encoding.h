#pragma once
// application/x-www-form-urlencoded, the way the search forms of the novel sites expect it.
#include <QByteArray>

namespace tomeloom {

// ASCII letters and digits and "_.-~" stay, a space becomes "+", every other byte "%XX" with
// upper-case hexadecimal digits.
QByteArray formEncode(const QByteArray& bytes);

// One "name=value" pair, both sides encoded; `value` is already in the site's charset.
QByteArray formPair(const QByteArray& name, const QByteArray& value);

}  // namespace tomeloom
