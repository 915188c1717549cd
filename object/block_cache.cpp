#include "object/block_cache.h"

#include "TK/sanitizer.h"

#include <new>

namespace CV {
namespace {

// The sanitizer must see every block come and go.
constexpr bool keep_blocks = !TK::address_sanitizer;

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

// The default: the compiler's thread_local, whose destructor releases a thread's blocks.
thread_local thread_blocks local_blocks;

thread_slot_access installed{}; // set before any thread takes a block, then only read

// The calling thread's lists in an installed slot, made at its first block.
[[gnu::noinline]] thread_blocks* new_slot_blocks() {
    auto* made = new (std::nothrow) thread_blocks;
    if (made && !installed.put(made)) {
        delete made;
        made = nullptr;
    }
    return made;
}

thread_blocks* own_blocks() {
    if (!installed.get)
        return &local_blocks;
    if (void* own = installed.get())
        return static_cast<thread_blocks*>(own);
    return new_slot_blocks();
}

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

void use_thread_slot(thread_slot_access access) noexcept {
    installed = access;
}

void release_thread_blocks(void* lists) noexcept {
    delete static_cast<thread_blocks*>(lists);
}

void keep_string_blocks(bool on) noexcept {
    strings_kept = on;
}

bool string_blocks_kept() noexcept {
    return strings_kept;
}

} // namespace CV
