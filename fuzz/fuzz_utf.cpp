// Both UTF conversions of the text buffers on arbitrary input, checked against small independent
// validators: outputs are always well-formed, the result says whether the input was, and
// well-formed text survives a round trip unchanged.
#include "TK/text_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool in(unsigned char b, unsigned lo, unsigned hi) {
    return b >= lo && b <= hi;
}

// Strict UTF-8 by the table of well-formed byte sequences; appends the code points.
bool strict_utf8(const std::string& s, std::vector<std::uint32_t>* out) {
    std::size_t i = 0, n = s.size();
    // Past the end this gives 0, which lies in no continuation range, so a sequence cut short by
    // the end of the text fails without a separate length test.
    auto at = [&](std::size_t k) { return k < n ? static_cast<unsigned char>(s[k]) : 0u; };
    while (i < n) {
        unsigned b = at(i);
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b < 0x80)
            len = 1;
        else if (in(b, 0xC2, 0xDF))
            len = 2;
        else if (in(b, 0xE0, 0xEF)) {
            len = 3;
            // E0 A0 starts at U+0800; a lower second byte would be an overlong form of a shorter
            // sequence.
            lo = b == 0xE0 ? 0xA0 : 0x80;
            // ED 9F ends at U+D7FF; from ED A0 on the values are surrogates.
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (in(b, 0xF0, 0xF4)) {
            len = 4;
            // F0 90 starts at U+10000, again to keep out overlong forms.
            lo = b == 0xF0 ? 0x90 : 0x80;
            // F4 8F ends at U+10FFFF, the last code point.
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else
            return false;
        if (len > 1 && !in(at(i + 1), lo, hi))
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if (!in(at(i + k), 0x80, 0xBF))
                return false;
        // The mask drops the length bits of the lead byte: 1F, 0F or 07 for 2, 3 or 4 bytes. E2 82
        // AC gives 2, then 82, then 20AC. A single byte is kept whole, as 7F >> 1 would lose bit
        // 6.
        std::uint32_t c = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            c = c << 6 | (at(i + k) & 0x3F);
        if (out)
            out->push_back(c);
        i += len;
    }
    return true;
}

// What the wide buffer accepts without replacement: sequences of 1..6 bytes (overlong forms
// included) whose values are Unicode scalar values.
bool lenient_utf8(const std::string& s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned b = static_cast<unsigned char>(s[i]);
        int ones = 0;
        while (ones < 8 && (b & (0x80u >> ones)))
            ++ones;
        // One leading 1 bit marks a continuation byte, which cannot start a sequence; 7 or 8 of
        // them are the bytes FE and FF.
        if (ones == 1 || ones > 6)
            return false;
        std::size_t len = ones ? std::size_t(ones) : 1;
        // Overlong forms are let through: C1 81 gives 1, then 41, and is accepted as the letter A,
        // though strict_utf8 refuses it. Six bytes carry at most 31 bits, so c cannot overflow.
        std::uint32_t c = b & (0xFFu >> (ones + 1));
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool is_high(std::uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(std::uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// UTF-16 without unpaired surrogates; appends the code points, dropping 0 units.
bool well_formed_utf16(const std::vector<TK::wide_unit>& u, std::vector<std::uint32_t>* out) {
    for (std::size_t i = 0; i < u.size(); ++i) {
        std::uint32_t x = std::uint16_t(u[i]);
        std::uint32_t c = x;
        if (is_high(x)) {
            if (i + 1 == u.size() || !is_low(std::uint16_t(u[i + 1])))
                return false;
            // Each half carries 10 bits: D83D DE00 gives 3D << 10 | 200 = F600, and adding 10000
            // makes 1F600.
            c = 0x10000 + ((x - 0xD800) << 10 | (std::uint16_t(u[i + 1]) - 0xDC00));
            ++i;
        } else if (is_low(x)) {
            return false;
        }
        // A 0 unit does not make the text malformed, but it is left out because the narrow buffer
        // is expected to drop it.
        if (out && c)
            out->push_back(c);
    }
    return true;
}

std::string narrow_text(const TK::text_buffer& b, std::size_t skip) {
    return std::string(b.data() + skip, std::size_t(b.length()) - skip);
}

std::vector<TK::wide_unit> wide_text(const TK::wide_text_buffer& b, std::size_t skip) {
    return std::vector<TK::wide_unit>(b.data() + skip, b.data() + b.length());
}

void utf16_to_utf8(const std::vector<TK::wide_unit>& units) {
    TK::text_buffer b;
    b.append('<'); // conversions append to what is there
    bool ok = b.append_utf16(units.data(), int(units.size()));
    check(b.data()[0] == '<' && b.data()[b.length()] == '\0', "utf16: prefix or terminator");
    std::string out = narrow_text(b, 1);
    std::vector<std::uint32_t> decoded, expected;
    check(strict_utf8(out, &decoded), "utf16: output is not well-formed UTF-8");
    bool well_formed = well_formed_utf16(units, &expected);
    check(ok == well_formed, "utf16: result differs from well-formedness");
    if (!well_formed)
        return;
    check(decoded == expected, "utf16: code points changed");
    TK::wide_text_buffer back;
    check(back.append_utf8(out.c_str()), "utf16: round trip reported malformed");
    // The zeros were dropped on the way out, so 41 0 42 has to come back as 41 42.
    std::vector<TK::wide_unit> without_nul;
    for (TK::wide_unit u : units)
        if (u)
            without_nul.push_back(u);
    check(wide_text(back, 0) == without_nul, "utf16: round trip changed the text");
}

// The text must hold no NUL: append_utf8 gets only a C string, while lenient_utf8 would go on to
// judge the bytes after it.
void utf8_to_utf16(const std::string& text) {
    TK::wide_text_buffer b;
    b.append(TK::wide_unit('<'));
    bool ok = b.append_utf8(text.c_str());
    check(b.data()[0] == '<' && b.data()[b.length()] == 0, "utf8: prefix or terminator");
    std::vector<TK::wide_unit> out = wide_text(b, 1);
    check(well_formed_utf16(out, nullptr), "utf8: output has an unpaired surrogate");
    check(ok == lenient_utf8(text), "utf8: result differs from the accepted forms");
    // Overlong text is accepted but comes back in its shortest form, so only strict input can be
    // compared byte for byte.
    if (!strict_utf8(text, nullptr))
        return;
    check(ok, "utf8: well-formed input reported malformed");
    TK::text_buffer back;
    check(back.append_utf16(out.data(), int(out.size())), "utf8: round trip reported malformed");
    check(narrow_text(back, 0) == text, "utf8: round trip changed the text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(text.find('\0') == std::string::npos ? size : text.find('\0'));
    utf8_to_utf16(text);

    std::vector<TK::wide_unit> units;
    // Low byte first on any host: 3D D8 makes D83D. The test i + 1 < size ignores an odd last byte
    // and is plainly false for size 0, where size - 1 would wrap.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        units.push_back(TK::wide_unit(data[i] | data[i + 1] << 8));
    utf16_to_utf8(units);
    return 0;
}
