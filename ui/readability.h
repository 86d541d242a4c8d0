#pragma once
// What keeps the window readable whatever its fonts: the site list's arrow under its style sheet,
// and the width a time needs in the download table.
#include "ui/ui_mainwindow.h"

namespace tomeloom {

// A style sheet rule for a combo box's drop-down button makes Qt leave out the arrow in it unless
// a rule gives the arrow an image. This paints the style's own arrow there after the combo box
// has painted itself; nothing else of its look changes.
void showStyleArrow(QComboBox* combo);

// The width a time cell of the download table needs to show "%Y-%m-%d %H:%M:%S" whole, in `table`'s
// font, margins and grid line included.
int timeColumnWidth(const QTableWidget& table);

}  // namespace tomeloom
