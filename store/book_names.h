#pragma once
// The names a book goes by: the one file-name component its novel file takes, the key under which
// two names mean the same file, and the names tried in turn when another book has that file.
#include <QString>

namespace tomeloom {

// The novel name as one file-name component that Windows and Linux accept once ".txt" follows:
// forbidden characters and control characters become "_", trailing spaces and dots go, a reserved
// device name (CON, NUL, COM1, CONIN$, "CON .x", ...) gets a leading "_", and a name too long for
// the file system is cut, from its end and between characters, to the longest start that fits.
// A name that leaves nothing (empty, ".", "..", spaces) is named after the site and a short hash
// of the index address instead, so that different books never share one file. A name that needs
// none of this comes back unchanged.
QString safeNovelName(const QString& novelName, const QString& source = QString(),
                      const QString& url = QString());

// Two names of the same key would be one file on a file system that ignores case.
QString novelFileKey(const QString& novelName, const QString& source = QString(),
                     const QString& url = QString());

// The `attempt`-th name tried for a book whose wanted name belongs to another book: the name
// itself first, then "<name>（<site>）", then "<name>（<site>）2", 3, ... Whatever the name, the
// part after it survives the cut of a long file name, so each attempt is another file.
QString alternativeNovelName(const QString& wanted, const QString& source, int attempt);

}  // namespace tomeloom
