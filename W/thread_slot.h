#pragma once

#include <windows.h>
#include <winternl.h>

namespace W {

// A pointer per thread for state that is read all the time. This compiler's thread_local is
// emulated (a lock and a key lookup per access); the system's thread slot is one read of the
// thread's information block, which is what TlsGetValue does, without the call and its last-error
// update. A fiber-local slot holds the same pointer for its callback: when a thread that put a
// pointer ends, `at_thread_end` receives it. Slots live as long as the process.
template <void (*at_thread_end)(void*)>
class thread_slot {
public:
    thread_slot() : tls_(TlsAlloc()), fls_(FlsAlloc(thread_ended)) {}
    thread_slot(const thread_slot&) = delete;
    thread_slot& operator=(const thread_slot&) = delete;

    bool usable() const { return tls_ != TLS_OUT_OF_INDEXES && fls_ != FLS_OUT_OF_INDEXES; }

    // What the calling thread put; null before that, or when the slot is not usable.
    void* get() const {
        if (tls_ < TLS_MINIMUM_AVAILABLE)
            return information_block()->TlsSlots[tls_];
        return usable() ? TlsGetValue(tls_) : nullptr;
    }

    // False (nothing kept) when the slot is not usable or the system refuses.
    bool put(void* value) {
        if (!usable() || !FlsSetValue(fls_, value))
            return false;
        if (TlsSetValue(tls_, value))
            return true;
        FlsSetValue(fls_, nullptr);
        return false;
    }

private:
    static void WINAPI thread_ended(void* value) {
        if (value)
            at_thread_end(value);
    }

    // NtCurrentTeb() reads the same, but its intrinsic trips this compiler's array-bounds check.
    static TEB* information_block() {
        TEB* teb;
#ifdef _WIN64
        asm("movq %%gs:0x30, %0" : "=r"(teb));
#else
        asm("movl %%fs:0x18, %0" : "=r"(teb));
#endif
        return teb;
    }

    DWORD tls_;
    DWORD fls_;
};

} // namespace W
