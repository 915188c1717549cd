#pragma once

#include "TK/ouch.h"

#include <csetjmp>
#include <string>

// A fixed report site as reports write it after "OUCH at ": "W/sync:18".
inline std::wstring site_text(const wchar_t* source, int site) {
    return std::wstring(source) + L":" + std::to_wstring(site);
}

// The same in the bytes of a report (the sources are ASCII).
inline std::string site_bytes(const wchar_t* source, int site) {
    const std::wstring text = site_text(source, site);
    return std::string(text.begin(), text.end());
}

// Catches the assertion failure of one action: the hook records where it came from and jumps back.
class ouch_catcher {
public:
    ouch_catcher() { previous_ = TK::set_ouch_hook(&ouch_catcher::hook); }
    ~ouch_catcher() { TK::set_ouch_hook(previous_); }

    // site_text of the failure, "" when the action returned normally.
    template <class F>
    std::wstring where(F action) {
        last_ = L"";
        if (setjmp(escape_) == 0)
            action();
        return last_;
    }

private:
    [[noreturn]] static void hook(const wchar_t* file, int line) {
        last_ = std::wstring(file) + L":" + std::to_wstring(line);
        std::longjmp(escape_, 1);
    }

    static inline std::jmp_buf escape_;
    static inline std::wstring last_;
    TK::ouch_hook previous_;
};
