/*
 * Writes a JSON value out as bytes by recursion, so that a test can compare it with a file byte
 * for byte. historyForm lays out objects and arrays itself, passes keys and strings to
 * appendString for quoting and escaping, and leaves other values to the JSON library. Since
 * ordered_json keeps insertion order, members come out in the order in which they were parsed or
 * added.
 */
#include "tests/e2e/history_form.h"

#include <QString>
#include <cstdio>

namespace e2e {
namespace {

void appendString(QByteArray& out, const std::string& utf8) {
    out += '"';
    const QString text = QString::fromStdString(utf8);
    for (const QChar c : text) {  // UTF-16 units: a character above U+FFFF is its surrogate pair
        const ushort u = c.unicode();
        switch (u) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // DEL, 0x7f, lies just outside this range, so it is escaped like the control
                // characters that have no short form.
                if (u >= 0x20 && u <= 0x7e) {
                    out += static_cast<char>(u);
                } else {
                    // At most seven bytes are used: the backslash, the u, four digits and the
                    // closing NUL, as a UTF-16 unit never exceeds ffff.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", u);
                    out += escape;
                }
        }
    }
    out += '"';
}

}  // namespace

QByteArray historyForm(const nlohmann::ordered_json& value) {
    QByteArray out;
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            appendString(out, key);
            out += ": ";
            out += historyForm(member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            out += historyForm(element);
        }
        out += ']';
    } else if (value.is_string()) {
        appendString(out, value.get<std::string>());
    } else {
        // Numbers, booleans and null need no separators or escapes, so the library's own text
        // serves.
        out += QByteArray::fromStdString(value.dump());
    }
    return out;
}

}  // namespace e2e
