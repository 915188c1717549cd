#pragma once

#include "TK/no_copy.h"

#include <cstdint>

namespace W {

// Wide text in storage its owner provides, for the reports of the way out: they may be written
// because the heap broke, so nothing here allocates. What does not fit is left out; the text
// always stays terminated.
class report_text : TK::no_copy {
public:
    // `capacity` units, the terminating NUL included (at least 1). Constant, so that a process-wide
    // text is ready before anything of the program runs.
    constexpr report_text(wchar_t* storage, int capacity)
        : storage_(storage), capacity_(capacity) {}

    report_text& append(wchar_t unit) { return append(&unit, 1); }
    report_text& append(const wchar_t* text);
    report_text& append(const wchar_t* units, int count);
    report_text& append_ascii(const char* text);
    report_text& append_decimal(std::int32_t value);
    // Malformed UTF-8, a surrogate or a value above U+10FFFF becomes U+FFFD; a sequence that
    // cannot be decoded at all costs one byte.
    report_text& append_utf8(const char* text);

    const wchar_t* c_str() {
        storage_[length_] = 0;
        return storage_;
    }
    int length() const { return length_; }
    void clear();

private:
    wchar_t* storage_;
    int capacity_;
    int length_ = 0;
};

// UTF-8 of `units` (a lone surrogate as U+FFFD) into `out`, at most `room` bytes and never part
// of a character; the number of bytes written.
int utf8_of(const wchar_t* units, int count, char* out, int room);

} // namespace W
