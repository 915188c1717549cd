// Holds the Wine prefix's desktop for a whole test run. Wine closes its desktop process shortly
// after the last program using it has ended and starts a new one from the next program that needs
// it; that one inherits the program's handles, pipes to a test among them, and keeps them open
// long after the program has ended. With this program running, the desktop process started once
// by scripts/wine-prefix stays, and no test's child ever starts another. It runs until the
// prefix's server is stopped.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    GetDesktopWindow(); // becomes a user of the desktop
    Sleep(INFINITE);
    return 0;
}
