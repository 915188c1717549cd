/*
 * Turns a system error code into one line of display text, falling back to hexadecimal.
 */
#include "W/error_text.h"

#include "TK/format.h"

#include <windows.h>

namespace W {

wide_text system_error_text(std::uint32_t code) {
    wchar_t text[1024];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, 1024, nullptr);
    if (length == 0) {
        char hex[9];
        TK::format_hex(hex, code, 8);
        text[0] = L'0';
        text[1] = L'x';
        for (int i = 0; i < 8; ++i)
            text[2 + i] = static_cast<wchar_t>(hex[i]);
        // Two prefix units plus eight digits: code 5 would give 0x00000005.
        length = 10;
    } else {
        while (length > 0 &&
               (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' '))
            --length;
    }
    // The returned length excludes the terminator, so this index stays within the 1024 units.
    text[length] = 0;
    return wide_text(text);
}

} // namespace W
