#pragma once

#include "TK/no_copy.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace CV {

// Root of the reference-counted objects. The count starts at 0; the first handle makes it 1 and
// the release that brings it back to 0 destroys the object.
class object {
public:
    virtual ~object() = default;

    // The count stays a plain int32 in the object's layout; every change goes through atomic_ref
    // so handles may be copied and dropped on different threads.
    std::int32_t add_ref() noexcept {
        return std::atomic_ref<std::int32_t>(count_).fetch_add(1) + 1;
    }
    std::int32_t release() noexcept {
        std::int32_t now = std::atomic_ref<std::int32_t>(count_).fetch_sub(1) - 1;
        if (now == 0)
            delete this;
        return now;
    }
    std::int32_t reference_count() const noexcept;

protected:
    object() = default;

private:
    std::int32_t count_ = 0; // changed only atomically
};

// Counted reference to an object, or empty. Also the type thrown for errors.
class handle {
public:
    handle() noexcept = default;
    handle(object* target) noexcept : target_(target) {
        if (target_)
            target_->add_ref();
    }
    handle(const handle& other) noexcept : handle(other.target_) {}
    handle(handle&& other) noexcept : target_(other.target_) { other.target_ = nullptr; }
    handle& operator=(const handle& other) noexcept;
    handle& operator=(handle&& other) noexcept;
    ~handle() { reset(); }

    void reset() noexcept {
        object* old = target_;
        target_ = nullptr;
        if (old)
            old->release();
    }
    object* get() const noexcept { return target_; }
    explicit operator bool() const noexcept { return target_ != nullptr; }

    template <class T>
    T* as() const noexcept {
        return static_cast<T*>(target_);
    }

private:
    object* target_ = nullptr;
};

// Immutable NUL-terminated text, stored in the same allocation as its header.
class string : public object, TK::no_copy {
public:
    // A string with room for `length` characters and the NUL; the caller writes the characters.
    static handle create(std::size_t length);

    const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    char* buffer() noexcept { return reinterpret_cast<char*>(this + 1); }

    static void* operator new(std::size_t header, std::size_t length);
    static void operator delete(void* block);

private:
    string() = default;
};

// Text of a string handle ("" for an empty handle).
inline const char* text_of(const handle& s) noexcept {
    return s ? s.as<string>()->text() : "";
}

handle make_string(const char* text);                     // empty handle for null
handle make_string(const char* bytes, std::size_t count); // count bytes, then a NUL

class eval_error : public object {
public:
    eval_error(std::int32_t code) : code(code) {}

    std::int32_t code;
    handle message; // a string
};

handle make_eval_error(std::int32_t code, const char* message);

} // namespace CV
