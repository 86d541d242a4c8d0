/* Holds Wine's default desktop for a whole test run, with nothing of the run's output.
 *
 * Wine ends the desktop's process (explorer.exe) a moment after the last program using the desktop
 * has gone, and starts it again for the next one, from that program and with its standard output
 * and error. Started by a test, it keeps the pipe on which CTest reads the test's output open
 * while other tests still use the desktop, and CTest waits for that pipe to close: a test that
 * passed would time out. Started first, with its output going nowhere, this keeps the desktop
 * (and its process) alive until the run's Wine server is ended. */
#include <windows.h>

/* desktop-keeper READY: READY (a Windows path) is made once the desktop is in use. */
int wmain(int argc, wchar_t** argv) {
    /* A message-only window: enough to use the desktop, with no display needed. Wine has started
     * the desktop's process by the time the window exists. */
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    if (!window)
        return 1;
    if (argc > 1) {
        HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (ready == INVALID_HANDLE_VALUE)
            return 1;
        CloseHandle(ready);
    }
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
