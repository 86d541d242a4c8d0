#pragma once
// The window's layouts grow and shrink with it and give each control the room its font asks for.
// At the size the window first opens with they put every widget where the window was drawn: the
// form's margins are the drawing's gaps less what the styles take for frames, tab bars and
// titles, which only a laid-out window tells, so they are fitted here once.
#include <QSize>

class QMainWindow;
class QPushButton;
class Ui_MainWindow;

namespace tomeloom {

// The size the window opens with when none is remembered.
inline constexpr QSize kDesignWindowSize(1062, 783);

// Call once, after setupUi and before the window is first shown. `checkSitesButton` ("检查网站")
// goes at the end of the search box's row.
void setUpWindowLayout(QMainWindow& window, Ui_MainWindow& ui, QPushButton* checkSitesButton,
                       QPushButton* settingsButton);

}  // namespace tomeloom
