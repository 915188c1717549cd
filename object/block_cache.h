#pragma once

#include <cstddef>

namespace CV {

// Small blocks for objects that come and go by the thousand (update strings, ticks): a block that
// is given back is kept for reuse by the thread that gave it, so that most of them never reach the
// system heap, whose lock and bookkeeping cost more than the objects' own work.
//
// take_block(size) is ::operator new(size) for blocks of any size. give_block(block, size) takes
// back a block of take_block; `size` may be smaller than the size it was taken with (never larger).
void* take_block(std::size_t size);
void give_block(void* block, std::size_t size) noexcept;

// Where each thread keeps its lists: a thread_local, unless the program installs a slot of its own
// before any thread takes a block (mingw's thread_local is emulated: a lock and a key lookup per
// access). `get` returns what the calling thread put (null at first); `put` keeps it and, when the
// thread ends, hands it to release_thread_blocks; false when it cannot (that thread then uses the
// heap).
struct thread_slot_access {
    void* (*get)();
    bool (*put)(void* lists);
};
void use_thread_slot(thread_slot_access access) noexcept;
void release_thread_blocks(void* lists) noexcept;

// Whether strings take their blocks here too (off unless a program turns it on, before it starts
// threads). A string's block is still exactly its header + n + 1 bytes; only who made it first
// differs. Programs that make strings for every update turn it on.
void keep_string_blocks(bool on) noexcept;
bool string_blocks_kept() noexcept;

// A standard allocator over the same blocks, for the containers of such objects.
template <class T>
struct block_allocator {
    using value_type = T;
    block_allocator() = default;
    template <class U>
    block_allocator(const block_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(take_block(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { give_block(p, n * sizeof(T)); }
    friend bool operator==(block_allocator, block_allocator) noexcept { return true; }
};

} // namespace CV
