/*
 * Manages the one heap block behind wide_text; replacing the text frees the old block, so earlier
 * c_str() and data() pointers die with it.
 */
#include "W/wide_text.h"

#include <cwchar>

namespace W {

wide_text& wide_text::operator=(wide_text&& other) noexcept {
    if (this != &other) {
        delete[] text_;
        text_ = other.text_;
        other.text_ = nullptr;
    }
    return *this;
}

void wide_text::assign(const wchar_t* text) {
    delete[] text_;
    text_ = nullptr;
    if (!text)
        return;
    std::size_t units = std::wcslen(text) + 1;
    text_ = new wchar_t[units];
    std::wmemcpy(text_, text, units);
}

wchar_t* wide_text::reserve(int n) {
    delete[] text_;
    // If the allocation throws, the destructor must not free the old block again.
    text_ = nullptr;
    text_ = new wchar_t[static_cast<std::size_t>(n) + 1];
    return text_;
}

} // namespace W
