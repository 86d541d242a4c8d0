#pragma once
// What the window process does around putting its window on screen, so that the first paint comes
// as early as it can.

namespace tomeloom {

// The window draws with the CPU only, but under X11 Qt loads an OpenGL stack when it makes the
// first native window, just to choose its visual: with Mesa that maps the LLVM compiler and takes
// about as long as everything else before the first paint. While one of these lives, windows are
// made without it, unless the user chose an integration of their own. Qt reads the choice once,
// at the first native window, so the object may go as soon as the window has been shown: the
// variable then leaves the environment again and programs the window starts (an editor that
// does draw with OpenGL) do not inherit it.
class WindowsWithoutOpenGl {
public:
    WindowsWithoutOpenGl();
    ~WindowsWithoutOpenGl();
    WindowsWithoutOpenGl(const WindowsWithoutOpenGl&) = delete;
    WindowsWithoutOpenGl& operator=(const WindowsWithoutOpenGl&) = delete;

private:
    bool set_ = false;
};

// Before the application is made: the window scales with the screen's scale (125, 150, 200 % on
// Windows, where the manifest makes the process aware of each monitor's), by the exact factor
// rather than rounded to a whole one, so that a window drawn in pixels is as large on every screen.
void enableHighDpiScaling();

}  // namespace tomeloom
