#pragma once

#include "TK/no_copy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TK {

// One UTF-16 code unit: the system's wide character on Windows, char16_t elsewhere.
#ifdef _WIN32
using wide_unit = wchar_t;
#else
using wide_unit = char16_t;
#endif

// Lenient UTF-8 decoding of one sequence (1..6 bytes; overlong forms, surrogates and values above
// 0x10FFFF are returned as decoded). On success advances `cursor`; on failure leaves it.
bool decode_utf8(const char*& cursor, std::uint32_t& code_point);

// UTF-8 of one code point up to 0x10FFFF (a surrogate value encoded like any other); the number
// of bytes written to `bytes`.
int encode_utf8(std::uint32_t code_point, char (&bytes)[4]);

// Growable byte text, always NUL-terminated once it has storage.
class text_buffer : no_copy {
public:
    text_buffer() = default;
    ~text_buffer();

    void reserve(int capacity);
    // The appends are inline while the storage has room; growing is out of line.
    text_buffer& append(char byte) {
        if (length_ >= capacity_)
            return append_growing(byte);
        data_[length_++] = byte;
        data_[length_] = '\0';
        return *this;
    }
    text_buffer& append(const char* text);
    text_buffer& append(const char* bytes, int count) {
        if (count < 0 || capacity_ - length_ < count)
            return append_growing(bytes, count);
        if (count)
            std::memmove(data_ + length_, bytes, std::size_t(count)); // may be our own text
        length_ += count;
        data_[length_] = '\0';
        return *this;
    }
    // Room for up to `most` more bytes, written in place; commit(end) then keeps the bytes
    // written before `end` (at most `most` of them) and ends the text there.
    char* write_space(int most) {
        if (most < 0 || capacity_ - length_ < most)
            grow_for(most);
        return data_ + length_;
    }
    void commit(char* end) {
        if (end < data_ + length_ || end > data_ + capacity_)
            committed_outside();
        length_ = int(end - data_);
        data_[length_] = '\0';
    }
    bool append_code_point(std::uint32_t code_point); // as UTF-8
    bool append_utf16(const wide_unit* units, int count);

    const char* c_str();
    void clear();
    char* take_storage(); // caller frees with delete[]
    void free();

    int length() const { return length_; }
    int capacity() const { return capacity_; }
    const char* data() const { return data_; } // null when there is no storage

private:
    void grow_for(int count);
    [[noreturn]] static void committed_outside();
    text_buffer& append_growing(char byte);
    text_buffer& append_growing(const char* bytes, int count);

    int length_ = 0;
    int capacity_ = -1;
    char* data_ = nullptr;
};

// Growable UTF-16 text, always 0-terminated once it has storage.
class wide_text_buffer : no_copy {
public:
    wide_text_buffer() = default;
    ~wide_text_buffer();

    void reserve(int capacity);
    wide_text_buffer& append(wide_unit unit);
    wide_text_buffer& append(const wide_unit* text);
    wide_text_buffer& append(const wide_unit* units, int count);
    wide_text_buffer& append_ascii(const char* text);
    wide_text_buffer& append_decimal(std::int32_t value);
    bool append_utf8(const char* text);

    const wide_unit* c_str();
    void free();

    int length() const { return length_; }
    int capacity() const { return capacity_; }
    const wide_unit* data() const { return data_; }

private:
    void grow_for(int count);

    int length_ = 0;
    int capacity_ = -1;
    wide_unit* data_ = nullptr;
};

} // namespace TK
