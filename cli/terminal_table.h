#pragma once
// The command line's one table for a terminal: columns that line up however many Chinese
// characters (two columns each) a cell holds.
#include <QList>
#include <QString>
#include <QStringList>

#include "common/display_width.h"

namespace tomeloom::cli {

// The one measure of every terminal table (see common/display_width.h).
using tomeloom::displayWidth;

// The rows under their header, each column as wide as its widest cell plus two spaces; the last
// column is not padded. One line per row, each ending in "\n".
QString alignedTable(const QStringList& header, const QList<QStringList>& rows);

}  // namespace tomeloom::cli
