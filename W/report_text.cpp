/*
 * Builds report text in caller-provided storage and converts between UTF-8 and UTF-16 without
 * allocating. Each append form ends in the counted append, which cuts the input to the room left
 * and terminates the text, so the length stays below the capacity. utf8_of goes the other way, for
 * output as bytes.
 */
#include "W/report_text.h"

#include "TK/format.h"
#include "TK/text_buffer.h"

#include <cstring>
#include <cwchar>

namespace W {
namespace {

constexpr wchar_t replacement = 0xFFFD;

bool high_surrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool low_surrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

report_text& report_text::append(const wchar_t* text) {
    return append(text, static_cast<int>(std::wcslen(text)));
}

report_text& report_text::append(const wchar_t* units, int count) {
    // One unit stays reserved for the NUL: capacity 8 and length 5 leave room for 2.
    int room = capacity_ - 1 - length_;
    if (count > room)
        count = room;
    if (count <= 0)
        return *this;
    std::wmemcpy(storage_ + length_, units, static_cast<std::size_t>(count));
    length_ += count;
    storage_[length_] = 0;
    return *this;
}

report_text& report_text::append_ascii(const char* text) {
    for (; *text; ++text)
        append(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    return *this;
}

report_text& report_text::append_decimal(std::int32_t value) {
    char scratch[32];
    return append_ascii(TK::int_text(scratch, value));
}

report_text& report_text::append_utf8(const char* text) {
    while (*text) {
        std::uint32_t c;
        if (!TK::decode_utf8(text, c)) {
            ++text;
            append(replacement);
        } else if (c <= 0xFFFF && !high_surrogate(c) && !low_surrogate(c)) {
            append(static_cast<wchar_t>(c));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            // U+1F600 less 0x10000 is 0xF600: its top bits, 0x3D, give 0xD83D and its low ten,
            // 0x200, give 0xDE00.
            const wchar_t pair[2] = {static_cast<wchar_t>(0xD800 | (c - 0x10000) >> 10),
                                     static_cast<wchar_t>(0xDC00 | (c & 0x3FF))};
            append(pair, 2);
        } else {
            append(replacement);
        }
    }
    return *this;
}

void report_text::clear() {
    length_ = 0;
    storage_[0] = 0;
}

int utf8_of(const wchar_t* units, int count, char* out, int room) {
    int written = 0;
    for (int i = 0; i < count; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(units[i]);
        if (high_surrogate(c) && i + 1 < count && low_surrogate(units[i + 1])) {
            // The reverse: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) +
                (static_cast<std::uint16_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if (high_surrogate(c) || low_surrogate(c)) {
            c = replacement;
        }
        char bytes[4];
        int n = TK::encode_utf8(c, bytes);
        // Stops at the first character that does not fit, even if a later one would, so the output
        // is an unbroken prefix of the text.
        if (room - written < n)
            break;
        std::memcpy(out + written, bytes, static_cast<std::size_t>(n));
        written += n;
    }
    return written;
}

} // namespace W
