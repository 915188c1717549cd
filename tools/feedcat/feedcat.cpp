// feedcat: the reference host of the proxy. Starts it, hands it a socket and shows its feed.

#include "host/start_proxy.h"
#include "host/wire.h"
#include "tools/feedcat/options.h"
#include "tools/feedcat/session.h"

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

std::vector<std::string> arguments() {
    std::vector<std::string> result;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i)
        result.push_back(FH::wide_to_utf8(args[i]));
    LocalFree(args);
    return result;
}

// Output is bytes as the proxy sent them (UTF-8 where not ASCII), lines ending with LF only.
class console_setup {
public:
    console_setup() : code_page_(GetConsoleOutputCP()) {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        if (code_page_ != 0)
            SetConsoleOutputCP(CP_UTF8);
    }
    ~console_setup() {
        if (code_page_ != 0)
            SetConsoleOutputCP(code_page_);
    }

private:
    UINT code_page_;
};

// Wine passes every inheritable handle to a child, whatever the child was given: the proxy must
// not keep feedcat's own standard handles (a pipe feedcat writes to would stay open with it).
void keep_own_handles() {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
}

} // namespace

int main() {
    console_setup console;
    keep_own_handles();
    FH::options options;
    std::string error;
    if (!FH::parse_options(arguments(), options, error)) {
        std::fprintf(stderr, "feedcat: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(FH::help_text(), stdout);
        return 0;
    }

    std::wstring path = options.proxy.empty() ? FH::next_to_this_program(FH::own_width_proxy)
                                              : FH::utf8_to_wide(options.proxy);
    std::string program = FH::wide_to_utf8(path.c_str());
    std::string init = FH::first_line(options);
    init.resize(FH::strip_line_end(init).size());
    if (options.verbose)
        std::fprintf(stderr, "feedcat: > %s\n", init.c_str());

    feedhost_options start{};
    start.program = program.c_str();
    start.init_line = init.c_str();
    start.proxy_errors = FEEDHOST_ERRORS_INHERIT;
    feedhost_proxy* proxy = nullptr;
    int started = feedhost_start(&start, &proxy);
    if (started != FEEDHOST_OK) {
        char text[2048] = "out of memory";
        if (proxy != nullptr)
            feedhost_error(proxy, text, sizeof text);
        std::fprintf(stderr, "feedcat: %s\n", text);
        unsigned code = 0;
        bool ended = proxy != nullptr && feedhost_wait_exit(proxy, 0, &code) == FEEDHOST_OK;
        feedhost_free(proxy);
        return ended && code > 0 ? static_cast<int>(code) : 3;
    }
    if (options.verbose)
        std::fprintf(stderr, "feedcat: started %s\n", program.c_str());
    int code = FH::run_session(proxy, options, program, stdout, stderr);
    feedhost_free(proxy);
    return code;
}
