#include "object/block_cache.h"

#include <new>

namespace CV {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool keep_blocks = false; // the sanitizer must see every block come and go
#else
constexpr bool keep_blocks = true;
#endif

// Sizes are rounded up to a multiple of the unit; classes 1..classes hold unit..classes*unit.
constexpr std::size_t unit = 16;
constexpr std::size_t classes = 8;
constexpr int most_kept = 256; // per class and thread: at most 144 KiB held in all

struct free_block {
    free_block* next;
};

struct thread_blocks {
    free_block* kept[classes + 1] = {};
    int count[classes + 1] = {};

    ~thread_blocks() {
        for (free_block*& head : kept)
            while (free_block* block = head) {
                head = block->next;
                ::operator delete(block);
            }
    }
};

thread_local thread_blocks blocks;

} // namespace

void* take_block(std::size_t size) {
    std::size_t c = (size + unit - 1) / unit;
    if (!keep_blocks || c == 0 || c > classes)
        return ::operator new(size);
    thread_blocks& own = blocks;
    if (free_block* block = own.kept[c]) {
        own.kept[c] = block->next;
        --own.count[c];
        return block;
    }
    return ::operator new(c* unit);
}

void give_block(void* block, std::size_t size) noexcept {
    // A block taken with a larger size than `size` lands in a smaller class: still big enough.
    std::size_t c = (size + unit - 1) / unit;
    if (!block)
        return;
    if (!keep_blocks || c == 0 || c > classes) {
        ::operator delete(block);
        return;
    }
    thread_blocks& own = blocks;
    if (own.count[c] == most_kept) {
        ::operator delete(block);
        return;
    }
    auto* kept = static_cast<free_block*>(block);
    kept->next = own.kept[c];
    own.kept[c] = kept;
    ++own.count[c];
}

} // namespace CV
