#pragma once

#include <windows.h>

namespace W {

// A modal box with one OK button and the error icon. 0 when it cannot be shown, otherwise the
// identifier of the button that closed it.
int message_box(HWND owner, const wchar_t* text, const wchar_t* caption);

} // namespace W
