#pragma once
// The written form of history.dat, made independently of the program: one line, ", " and ": ",
// every character outside printable ASCII as a lower-case \u escape (surrogate pairs above
// U+FFFF), the short escapes, no newline at the end.
#include <QByteArray>
#include <nlohmann/json.hpp>

namespace e2e {

QByteArray historyForm(const nlohmann::ordered_json& value);

}  // namespace e2e
