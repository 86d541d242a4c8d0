#pragma once
// The layout's fixed geometry was drawn for the fonts of Windows. Where the fonts are wider (the
// usual Linux fonts), the site list's drop-down arrow was cut off and the download table showed
// "2024-03-07 …" in place of the time. This widens, by the fonts actually in use, what would
// otherwise be cut off; it never makes anything smaller than the layout does.
#include "ui/ui_mainwindow.h"

namespace tomeloom {

// Call once the site list is filled (its width follows its entries). With the fonts the layout
// was drawn for, nothing needs more room and the geometry stays as it is.
void fitToFonts(Ui_MainWindow& ui);

// A style sheet rule for a combo box's drop-down button makes Qt leave out the arrow in it unless
// a rule gives the arrow an image. This paints the style's own arrow there after the combo box
// has painted itself; nothing else of its look changes.
void showStyleArrow(QComboBox* combo);

// The width a time cell of the download table needs to show "%Y-%m-%d %H:%M:%S" whole, in `table`'s
// font, margins and grid line included.
int timeColumnWidth(const QTableWidget& table);

}  // namespace tomeloom
