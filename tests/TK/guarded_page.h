#pragma once

// One read-write page followed by a page that cannot be read: a text placed at the end of the
// first page shows whether a scan reads past its NUL into the next page (it faults there).
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstring>

class guarded_page {
public:
    static constexpr std::size_t size = 4096;

    guarded_page() {
#ifdef _WIN32
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, 2 * size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ && !VirtualProtect(base_ + size, size, PAGE_NOACCESS, &old))
            base_ = nullptr;
#else
        void* p =
            mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        if (base_ && mprotect(base_ + size, size, PROT_NONE) != 0)
            base_ = nullptr;
#endif
    }
    ~guarded_page() {
#ifdef _WIN32
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_)
            munmap(base_, 2 * size);
#endif
    }
    guarded_page(const guarded_page&) = delete;
    guarded_page& operator=(const guarded_page&) = delete;

    bool ready() const {
        return base_ != nullptr;
    }

    // Copies text (with its NUL) so that the NUL is the page's last readable byte.
    const char* at_end(const char* text) {
        const std::size_t n = std::strlen(text) + 1;
        char* at = base_ + size - n;
        std::memcpy(at, text, n);
        return at;
    }

private:
    char* base_ = nullptr;
};
