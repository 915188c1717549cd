/* A host built with the Microsoft toolchain's conventions (clang's MSVC target, lld-link) against
 * the Microsoft-format import library and kernel32 only: no C run-time of any kind. It streams
 * from the proxy named in FEEDHOST_TEST_PROXY, writes each line it gets, then why it ended. */
#include "feedhost.h"

__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* value,
                                                                      unsigned long size);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

static void write_line(const char* text) {
    unsigned long length = 0, written;
    void* out = GetStdHandle((unsigned long)-11); /* STD_OUTPUT_HANDLE */
    while (text[length] != '\0')
        ++length;
    WriteFile(out, text, length, &written, 0);
    WriteFile(out, "\n", 1, &written, 0);
}

/* The entry point: no run-time start-up runs before it. */
void __cdecl host_main(void) {
    /* Static, so zero without a run-time's memset. */
    static feedhost_options options;
    static const feedhost_setting settings[] = {
        {"on_start", "hold"},
        {"on_open", "image * :warning=Opening;wake"},
        {"pumps", "update X BID=1.5 ASK=1.6|state 5"},
    };
    static char program[1024], why[1024];
    feedhost_proxy* proxy = 0;
    const feedhost_event* event = 0;
    int result;

    GetEnvironmentVariableA("FEEDHOST_TEST_PROXY", program, sizeof program);
    options.program = program;
    options.settings = settings;
    options.setting_count = sizeof settings / sizeof settings[0];
    result = feedhost_start(&options, &proxy);
    if (result == FEEDHOST_OK)
        result = feedhost_open(proxy, "X");
    while (result == FEEDHOST_OK && (result = feedhost_next(proxy, 30000, &event)) == FEEDHOST_OK)
        write_line(event->line);
    feedhost_error(proxy, why, sizeof why);
    write_line(why);
    feedhost_free(proxy);
    ExitProcess(result == FEEDHOST_END ? 0 : 1);
}
