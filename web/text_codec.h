#pragma once
// Between bytes on the wire and text, in the character set a site's rules name ("utf-8" or
// "gbk"). Whatever charset a page declares inside itself is not consulted.
#include <QByteArray>
#include <QString>
#include <optional>

class QTextCodec;

namespace tomeloom {

// Bytes that do not decode become U+FFFD; a leading UTF-8 byte-order mark is dropped. An unknown
// charset name decodes as UTF-8.
QString decodeText(const QByteArray& bytes, const QString& coding);

// The text QString::fromUtf8 makes of `size` bytes, read several times faster where they are
// well-formed UTF-8 (as libxml2's output always is); anything else is left to Qt's decoder.
QString fromUtf8(const char* data, qsizetype size);

// GB18030 bytes as text. Characters beyond the Basic Multilingual Plane, which GB18030 maps
// linearly onto its four-byte sequences from 90 30 81 30, are decoded here: not every build of
// the codec gets them right. Everything else goes through `codec`, the GB18030 codec.
QString decodeGb18030(QTextCodec* codec, const QByteArray& bytes);

// The text in the named charset; nothing when a character has no encoding there (or the
// charset is unknown), since a silently replaced character would send a different keyword.
std::optional<QByteArray> encodeText(const QString& text, const QString& coding);

// Text a site supplied (a name, an author, a title) as it may be shown, queued and logged: every
// control character and line or paragraph separator removed, so that it stays one line.
QString withoutControlCharacters(const QString& text);

}  // namespace tomeloom
