#include "object/block_cache.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#endif

namespace CV {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool keep_blocks = false; // the sanitizer must see every block come and go
#else
constexpr bool keep_blocks = true;
#endif

// One list per exact size up to the largest kept; larger blocks always go to the heap.
constexpr std::size_t largest = 128;
constexpr int most_kept = 256; // per size and thread

struct free_block {
    free_block* next;
};

struct thread_blocks {
    free_block* kept[largest + 1] = {};
    int count[largest + 1] = {};

    ~thread_blocks() {
        for (free_block*& head : kept)
            while (free_block* block = head) {
                head = block->next;
                ::operator delete(block);
            }
    }
};

#ifdef _WIN32
// This compiler's thread_local is emulated: every access takes a lock and looks up a key. The
// system's own thread slot is one read of the thread's information block (what TlsGetValue does,
// without the call and its last-error update). A fiber-local slot holds the same pointer only for
// its callback, which frees a thread's blocks when the thread ends.
void WINAPI free_thread_blocks(void* own) {
    delete static_cast<thread_blocks*>(own);
}

// The thread's information block. (NtCurrentTeb() reads it too, but its intrinsic trips this
// compiler's array-bounds check.)
TEB* own_teb() {
    TEB* teb;
#ifdef _WIN64
    asm("movq %%gs:0x30, %0" : "=r"(teb));
#else
    asm("movl %%fs:0x18, %0" : "=r"(teb));
#endif
    return teb;
}

struct slots {
    DWORD tls = TlsAlloc();
    DWORD fls = FlsAlloc(free_thread_blocks);
    bool usable() const { return tls != TLS_OUT_OF_INDEXES && fls != FLS_OUT_OF_INDEXES; }
};

const slots& slot() {
    static const slots made;
    return made;
}

// The calling thread's lists, made at its first block.
[[gnu::noinline]] thread_blocks* new_own_blocks() {
    if (!slot().usable())
        return nullptr;
    auto* made = new (std::nothrow) thread_blocks;
    if (made && !(FlsSetValue(slot().fls, made) && TlsSetValue(slot().tls, made))) {
        FlsSetValue(slot().fls, nullptr);
        delete made;
        made = nullptr;
    }
    return made;
}

thread_blocks* own_blocks() {
    DWORD tls = slot().tls;
    void* own = tls < 64                    ? own_teb()->TlsSlots[tls]
                : tls == TLS_OUT_OF_INDEXES ? nullptr
                                            : TlsGetValue(tls);
    return own ? static_cast<thread_blocks*>(own) : new_own_blocks();
}
#else
thread_local thread_blocks blocks;

thread_blocks* own_blocks() {
    return &blocks;
}
#endif

bool strings_kept = false;

} // namespace

void* take_block(std::size_t size) {
    if (!keep_blocks || size < sizeof(free_block) || size > largest)
        return ::operator new(size);
    thread_blocks* own = own_blocks();
    if (own == nullptr)
        return ::operator new(size);
    if (free_block* block = own->kept[size]) {
        own->kept[size] = block->next;
        --own->count[size];
        return block;
    }
    return ::operator new(size);
}

void give_block(void* block, std::size_t size) noexcept {
    // A block taken with a larger size than `size` lands in a smaller list: still big enough.
    if (!block)
        return;
    if (!keep_blocks || size < sizeof(free_block) || size > largest) {
        ::operator delete(block);
        return;
    }
    thread_blocks* own = own_blocks();
    if (own == nullptr || own->count[size] == most_kept) {
        ::operator delete(block);
        return;
    }
    auto* kept = static_cast<free_block*>(block);
    kept->next = own->kept[size];
    own->kept[size] = kept;
    ++own->count[size];
}

void keep_string_blocks(bool on) noexcept {
    strings_kept = on;
}

bool string_blocks_kept() noexcept {
    return strings_kept;
}

} // namespace CV
