// feedsrv: the proxy server with the Vireo provider, one connection per process.
#include "rt/proxy/server.h"
#include "rt/vireo/vireo_provider.h"

#include <windows.h>

struct vireo_server_traits {
    using provider = vireo_provider;
    static constexpr const char* greeting_name = "vireo";
    static constexpr int greeting_number = 1305;
    static constexpr const wchar_t* process_name = L"Corvel Vireo Proxy Server";
    static constexpr const wchar_t* context_name = L"vireo proxy server main thread";
};

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return run_proxy<vireo_server_traits>();
}
