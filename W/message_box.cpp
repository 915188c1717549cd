#include "W/message_box.h"

namespace W {

int message_box(HWND owner, const wchar_t* text, const wchar_t* caption) {
    int result = MessageBoxW(owner, text, caption, MB_OK | MB_ICONERROR);
    // Without a desktop the system answers -1 rather than 0; either way no box was shown.
    return result < 0 ? 0 : result;
}

} // namespace W
