#pragma once

#include "TK/no_copy.h"

namespace W {

// An owned heap copy of a NUL-terminated UTF-16 text, or no text (null).
class wide_text : TK::no_copy {
public:
    wide_text() = default;
    explicit wide_text(const wchar_t* text) { assign(text); }
    wide_text(wide_text&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
    wide_text& operator=(wide_text&& other) noexcept;
    ~wide_text() { delete[] text_; }

    // Replaces the text by a copy of `text`; null leaves no text.
    void assign(const wchar_t* text);

    // Replaces the text by an uninitialised block of n + 1 units for the caller to fill.
    wchar_t* reserve(int n);

    const wchar_t* c_str() const { return text_; } // null when there is no text
    wchar_t* data() { return text_; }

private:
    wchar_t* text_ = nullptr;
};

} // namespace W
