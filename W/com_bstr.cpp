/*
 * Converts between BSTRs and the owned wide and UTF-8 texts. UTF-8 is widened in a buffer before
 * it becomes a BSTR; the other way, a byte buffer collects the UTF-8 and hands its storage to the
 * result. Failures detected here leave as com_error.
 */
#include "W/com_bstr.h"

#include "TK/text_buffer.h"
#include "W/com_error.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace W {

narrow_text& narrow_text::operator=(narrow_text&& other) noexcept {
    if (this != &other) {
        delete[] text_;
        text_ = other.text_;
        other.text_ = nullptr;
    }
    return *this;
}

void narrow_text::assign(const char* text, int length) {
    delete[] text_;
    // Cleared before new, which can throw: the destructor would otherwise delete the old block
    // again. That block is already gone, so the source must not lie inside it.
    text_ = nullptr;
    text_ = new char[static_cast<std::size_t>(length) + 1];
    std::memcpy(text_, text, static_cast<std::size_t>(length));
    text_[length] = '\0';
}

void narrow_text::adopt(char* block) {
    delete[] text_;
    text_ = block;
}

BSTR make_bstr(const wchar_t* text) {
    std::size_t length = text ? std::wcslen(text) : 0;
    // Checked before the cast, which would cut a longer length down to a small one; such a text
    // ends as out of memory.
    BSTR result =
        length <= UINT_MAX ? SysAllocStringLen(nullptr, static_cast<UINT>(length)) : nullptr;
    if (!result)
        throw_com_error(e_outofmemory);
    // SysAllocStringLen has already stored the terminator after `length` units.
    std::wmemcpy(result, text ? text : L"", length);
    return result;
}

BSTR make_bstr(const char* utf8) {
    TK::wide_text_buffer wide;
    if (utf8 && !wide.append_utf8(utf8))
        throw_com_error(e_unexpected);
    return make_bstr(wide.data() ? wide.data() : L"");
}

wide_text bstr_to_wide(BSTR text) {
    wide_text result;
    if (!text) {
        result.assign(L"");
        return result;
    }
    UINT length = SysStringLen(text);
    wchar_t* block = result.reserve(static_cast<int>(length));
    std::wmemcpy(block, text, length);
    block[length] = 0;
    return result;
}

narrow_text bstr_to_text(BSTR text) {
    // Only the units up to the first NUL count: that is where a C text would end.
    std::size_t length = text ? std::wcslen(text) : 0;
    TK::text_buffer buffer;
    // The INT_MAX test runs first, so the cast sees only lengths that fit an int.
    if (length > INT_MAX || !buffer.append_utf16(text, static_cast<int>(length)))
        throw_com_error(e_unexpected);
    narrow_text result;
    result.adopt(buffer.take_storage());
    return result;
}

} // namespace W
