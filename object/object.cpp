#include "object/object.h"

#include "TK/text_words.h"
#include "object/block_cache.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace CV {

std::int32_t object::reference_count() const noexcept {
    return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(count_)).load();
}

// Both assignments store the new pointer before releasing the old object: that release may
// destroy whatever owns `other` or this handle, so nothing is touched after it.
handle& handle::operator=(const handle& other) noexcept {
    object* next = other.target_;
    if (next)
        next->add_ref();
    object* old = target_;
    target_ = next;
    if (old)
        old->release();
    return *this;
}

handle& handle::operator=(handle&& other) noexcept {
    if (this != &other) {
        object* old = target_;
        target_ = other.target_;
        other.target_ = nullptr;
        if (old)
            old->release();
    }
    return *this;
}

void* string::operator new(std::size_t header, std::size_t length) {
    if (length > static_cast<std::size_t>(-1) - header - 1)
        throw std::bad_alloc();
    std::size_t size = header + length + 1;
    return string_blocks_kept() ? take_block(size) : ::operator new(size);
}

void string::operator delete(void* block) {
    if (!string_blocks_kept()) {
        ::operator delete(block);
        return;
    }
    // The characters outlive the object in its block; up to the first NUL they give a size no
    // larger than the block's, which is all give_block needs.
    const char* text = static_cast<const char*>(block) + sizeof(string);
    give_block(block, sizeof(string) + TK::text_words::text_length(text) + 1);
}

handle string::create(std::size_t length) {
    handle result(new (length) string());
    char* chars = result.as<string>()->buffer();
    chars[0] = '\0';
    chars[length] = '\0';
    return result;
}

handle make_string(const char* text) {
    if (!text)
        return handle();
    return make_string(text, TK::text_words::text_length(text));
}

handle make_string(const char* bytes, std::size_t count) {
    handle result = string::create(count);
    if (count)
        std::memcpy(result.as<string>()->buffer(), bytes, count);
    return result;
}

handle make_eval_error(std::int32_t code, const char* message) {
    // Held uncounted until the message exists, so a failed allocation frees the error.
    std::unique_ptr<eval_error> error(new eval_error(code));
    error->message = make_string(message);
    return handle(error.release());
}

} // namespace CV
