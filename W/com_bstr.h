#pragma once

#include "TK/no_copy.h"
#include "W/owned.h"
#include "W/wide_text.h"

#include <windows.h>

#include <oleauto.h>

namespace W {

// An owned heap copy of a NUL-terminated UTF-8 text, or no text (null): the byte twin of
// wide_text. Blocks are allocated with new[], so a text buffer's storage can be taken over.
class narrow_text : TK::no_copy {
public:
    narrow_text() = default;
    narrow_text(narrow_text&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    narrow_text& operator=(narrow_text&& other) noexcept;
    ~narrow_text() { delete[] text_; }

    // Replaces the text by exactly `length` bytes of `text` and a NUL after them.
    void assign(const char* text, int length);

    // Replaces the text by `block` (NUL-terminated, allocated with new[]), which it now owns.
    void adopt(char* block);

    const char* c_str() const { return text_; } // null when there is no text

private:
    char* text_ = nullptr;
};

// New BSTRs owned by the caller. The UTF-8 form is strict: malformed text throws E_UNEXPECTED.
// A failing allocation throws E_OUTOFMEMORY. A null text is taken as the empty text.
BSTR make_bstr(const wchar_t* text);
BSTR make_bstr(const char* utf8);

// All SysStringLen units of `text` (embedded NULs included); the empty text for null or "".
wide_text bstr_to_wide(BSTR text);

// The units up to the first NUL as UTF-8, never null; malformed UTF-16 throws E_UNEXPECTED.
narrow_text bstr_to_text(BSTR text);

inline void free_bstr(BSTR text) {
    SysFreeString(text);
}

// A BSTR freed once by its owner. Null is the empty text to COM, and holds nothing.
struct bstr_traits {
    using type = BSTR;
    static BSTR none() { return nullptr; }
    static bool holds(BSTR text) { return text != nullptr; }
    static void close(BSTR text) { free_bstr(text); }
};
using owned_bstr = owned<bstr_traits>;

} // namespace W
