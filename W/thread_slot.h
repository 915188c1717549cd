#pragma once

#include <windows.h>
#include <winternl.h>

namespace W {

// A pointer per thread for state that is read all the time. This compiler's thread_local is
// emulated (a lock and a key lookup per access); the system's thread slot is one read of the
// thread's information block, which is what TlsGetValue does, without the call and its last-error
// update. A fiber-local slot holds the same pointer for its callback: when a thread that put a
// pointer ends (or a fiber that did is deleted), `at_thread_end` receives it. That runs before
// the thread's other clean-up code, which may still ask: from then on get() is null and put()
// refuses, so such code finds nothing it could use after it was handed over. One slot per
// callback; slots live as long as the process.
template <void (*at_thread_end)(void*)>
class thread_slot {
public:
    thread_slot() : fls_(FlsAlloc(thread_ended)) { tls_ = TlsAlloc(); }
    thread_slot(const thread_slot&) = delete;
    thread_slot& operator=(const thread_slot&) = delete;

    bool usable() const { return tls_ != TLS_OUT_OF_INDEXES && fls_ != FLS_OUT_OF_INDEXES; }

    // What the calling thread put; null before that, or when the slot is not usable.
    void* get() const {
        void* value = raw();
        return value == ended() ? nullptr : value;
    }

    // False (nothing kept) when the slot is not usable or the system refuses.
    bool put(void* value) {
        if (!usable() || raw() == ended() || !FlsSetValue(fls_, value))
            return false;
        if (TlsSetValue(tls_, value))
            return true;
        FlsSetValue(fls_, nullptr);
        return false;
    }

private:
    static void WINAPI thread_ended(void* value) {
        if (!value)
            return;
        at_thread_end(value);
        if (tls_ != TLS_OUT_OF_INDEXES)
            TlsSetValue(tls_, ended());
    }

    // Marks a thread whose pointer has been handed to at_thread_end.
    static void* ended() {
        static char mark;
        return &mark;
    }

    static void* raw() {
        if (tls_ < TLS_MINIMUM_AVAILABLE)
            return information_block()->TlsSlots[tls_];
        return tls_ != TLS_OUT_OF_INDEXES ? TlsGetValue(tls_) : nullptr;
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

    inline static DWORD tls_ = TLS_OUT_OF_INDEXES; // read by the callback too
    DWORD fls_;
};

} // namespace W
