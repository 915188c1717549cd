#include "TK/text_buffer.h"

#include "TK/format.h"
#include "TK/ouch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace TK {

namespace {

// Where the buffers report a broken invariant: "OUCH at TK/text_buffer:<site>". Hosts match these
// texts byte for byte, so the numbers are fixed names, not line numbers.
constexpr const wchar_t* report_source = L"TK/text_buffer";
enum site : int { length_past_room = 31, negative_room = 46, commit_outside = 140 };

constexpr wide_unit replacement = 0xFFFD;

// Largest capacity growth may ask for: capacity + 1 elements must still be a positive int.
constexpr std::int64_t max_capacity = INT32_MAX - 1;

// Both buffers share one design; these work on their (length, capacity, data) fields.

template <class T>
void reserve_storage(int length, int& capacity, T*& data, int n) {
    if (capacity >= n)
        return;
    // Counts are handed on as ints (Windows APIs take int lengths): n + 1 must be a positive int.
    std::int64_t elements = std::int64_t(n) + 1;
    if (elements <= 0 || elements > INT32_MAX)
        throw std::bad_alloc();
    if (length > n) // length <= capacity < n holds by construction
        ouch(report_source, length_past_room);
    T* storage = new T[std::size_t(elements)];
    if (length > 0)
        std::memcpy(storage, data, (std::size_t(length) + 1) * sizeof(T));
    storage[length] = T(0);
    capacity = n;
    delete[] data;
    data = storage;
}

// Makes room for `count` more elements by the doubling rule; the first growth takes exactly what
// is needed. A source inside the old storage is re-based when the storage moves.
template <class T>
void make_room(int length, int& capacity, T*& data, int count, const T** source = nullptr) {
    if (count < 0)
        ouch(report_source, negative_room);
    std::int64_t need = std::int64_t(length) + count;
    if (need <= capacity)
        return;
    if (need > max_capacity)
        throw std::bad_alloc();
    auto at = source ? reinterpret_cast<std::uintptr_t>(*source) : 0;
    auto first = reinterpret_cast<std::uintptr_t>(data);
    bool own = data && at >= first && at <= first + std::uintptr_t(capacity) * sizeof(T);
    std::size_t offset = own ? (at - first) / sizeof(T) : 0;
    std::int64_t doubled = 2 * std::int64_t(capacity);
    reserve_storage(length, capacity, data, int(std::min(std::max(need, doubled), max_capacity)));
    if (own)
        *source = data + offset;
}

template <class T>
void append_elements(int& length, int& capacity, T*& data, const T* source, int count) {
    make_room(length, capacity, data, count, &source);
    if (count)
        std::memmove(data + length, source, std::size_t(count) * sizeof(T));
    length += count;
    data[length] = T(0);
}

template <class T>
void release_storage(int& length, int& capacity, T*& data) {
    delete[] data;
    data = nullptr;
    length = 0;
    capacity = -1;
}

int wide_length(const wide_unit* text) {
    const wide_unit* end = text;
    while (*end)
        ++end;
    return int(end - text);
}

} // namespace

bool decode_utf8(const char*& cursor, std::uint32_t& code_point) {
    const auto* p = reinterpret_cast<const unsigned char*>(cursor);
    unsigned b0 = p[0];
    int extra;
    std::uint32_t c;
    if (b0 < 0x80) {
        extra = 0;
        c = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else if ((b0 & 0xFC) == 0xF8) {
        extra = 4;
        c = b0 & 0x03;
    } else if ((b0 & 0xFE) == 0xFC) {
        extra = 5;
        c = b0 & 0x01;
    } else {
        return false;
    }
    // Stops at the first byte that is not a continuation, so a NUL is never passed.
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        c = c << 6 | (p[i] & 0x3F);
    }
    cursor += extra + 1;
    code_point = c;
    return true;
}

// ---- text_buffer ----

text_buffer::~text_buffer() {
    delete[] data_;
}

void text_buffer::reserve(int capacity) {
    reserve_storage(length_, capacity_, data_, capacity);
}

void text_buffer::grow_for(int count) {
    make_room(length_, capacity_, data_, count);
}

void text_buffer::committed_outside() {
    ouch(report_source, commit_outside);
}

text_buffer& text_buffer::append_growing(char byte) {
    grow_for(1);
    data_[length_++] = byte;
    data_[length_] = '\0';
    return *this;
}

text_buffer& text_buffer::append(const char* text) {
    return append(text, int(std::strlen(text)));
}

text_buffer& text_buffer::append_growing(const char* bytes, int count) {
    append_elements(length_, capacity_, data_, bytes, count);
    return *this;
}

int encode_utf8(std::uint32_t c, char (&bytes)[4]) {
    if (c < 0x80) {
        bytes[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        bytes[0] = char(0xC0 | c >> 6);
        bytes[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) { // surrogate values are encoded like any other
        bytes[0] = char(0xE0 | c >> 12);
        bytes[1] = char(0x80 | (c >> 6 & 0x3F));
        bytes[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    bytes[0] = char(0xF0 | c >> 18);
    bytes[1] = char(0x80 | (c >> 12 & 0x3F));
    bytes[2] = char(0x80 | (c >> 6 & 0x3F));
    bytes[3] = char(0x80 | (c & 0x3F));
    return 4;
}

bool text_buffer::append_code_point(std::uint32_t c) {
    if (c == 0 || c > 0x10FFFF)
        return false;
    char bytes[4];
    int count = encode_utf8(c, bytes);
    append(bytes, count);
    return true;
}

// After an unpaired surrogate, later units are still converted as their own code points: only
// the broken unit itself becomes U+FFFD, so the rest of a message stays readable.
bool text_buffer::append_utf16(const wide_unit* units, int count) {
    bool ok = true;
    int i = 0;
    while (i < count) {
        std::uint32_t x = std::uint16_t(units[i]);
        if (x >= 0xD800 && x <= 0xDBFF) {
            if (i + 1 == count)
                return false;
            std::uint32_t y = std::uint16_t(units[i + 1]);
            if (y >= 0xDC00 && y <= 0xDFFF) {
                append_code_point(0x10000 + ((x - 0xD800) << 10 | (y - 0xDC00)));
                i += 2;
                continue;
            }
            ok = false;
            append_code_point(replacement);
        } else if (x >= 0xDC00 && x <= 0xDFFF) {
            ok = false;
            append_code_point(replacement);
        } else {
            append_code_point(x);
        }
        ++i;
    }
    return ok;
}

const char* text_buffer::c_str() {
    if (!data_)
        reserve(0);
    return data_;
}

void text_buffer::clear() {
    reserve(0);
    data_[0] = '\0';
    length_ = 0;
}

char* text_buffer::take_storage() {
    c_str();
    char* storage = data_;
    data_ = nullptr; // handed over, so the release below must not free it
    release_storage(length_, capacity_, data_);
    return storage;
}

void text_buffer::free() {
    release_storage(length_, capacity_, data_);
}

// ---- wide_text_buffer ----

wide_text_buffer::~wide_text_buffer() {
    delete[] data_;
}

void wide_text_buffer::reserve(int capacity) {
    reserve_storage(length_, capacity_, data_, capacity);
}

void wide_text_buffer::grow_for(int count) {
    make_room(length_, capacity_, data_, count);
}

wide_text_buffer& wide_text_buffer::append(wide_unit unit) {
    grow_for(1);
    data_[length_++] = unit;
    data_[length_] = 0;
    return *this;
}

wide_text_buffer& wide_text_buffer::append(const wide_unit* text) {
    return append(text, wide_length(text));
}

wide_text_buffer& wide_text_buffer::append(const wide_unit* units, int count) {
    append_elements(length_, capacity_, data_, units, count);
    return *this;
}

wide_text_buffer& wide_text_buffer::append_ascii(const char* text) {
    int count = int(std::strlen(text));
    grow_for(count);
    for (int i = 0; i < count; ++i)
        data_[length_ + i] = wide_unit(static_cast<unsigned char>(text[i]));
    length_ += count;
    data_[length_] = 0;
    return *this;
}

wide_text_buffer& wide_text_buffer::append_decimal(std::int32_t value) {
    char scratch[32];
    return append_ascii(int_text(scratch, value));
}

bool wide_text_buffer::append_utf8(const char* text) {
    bool result = true;
    while (*text) {
        std::uint32_t c;
        if (!decode_utf8(text, c)) {
            ++text;
            append(replacement);
            result = false;
        } else if (c <= 0xFFFF && (c < 0xD800 || c > 0xDFFF)) {
            append(wide_unit(c));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            const wide_unit pair[2] = {wide_unit(0xD800 | (c - 0x10000) >> 10),
                                       wide_unit(0xDC00 | (c & 0x3FF))};
            append(pair, 2);
        } else {
            append(replacement);
            result = false;
        }
    }
    return result;
}

const wide_unit* wide_text_buffer::c_str() {
    if (!data_)
        reserve(0);
    return data_;
}

void wide_text_buffer::free() {
    release_storage(length_, capacity_, data_);
}

} // namespace TK
