#pragma once
// What the window remembers between runs, in the "[window]" group of the settings file: its size
// and place (and whether it was maximised), the tab shown and the site chosen. Read when the
// window is built and written when the user has confirmed closing it.
class QMainWindow;
class Ui_MainWindow;

namespace tomeloom {

// After the site list is filled and before the window is shown. A place that lies on no screen
// now (a monitor unplugged since) is not restored: the window opens at its first size instead.
void restoreWindowSettings(QMainWindow& window, Ui_MainWindow& ui);
void saveWindowSettings(const QMainWindow& window, const Ui_MainWindow& ui);

}  // namespace tomeloom
