// feedsrv: the proxy server with the Vireo provider, one connection per process.
#include "rt/proxy/server.h"
#include "rt/proxy/vireo_identity.h"
#include "rt/vireo/vireo_provider.h"

#include <windows.h>

struct vireo_server_traits : vireo_identity {
    using provider = vireo_provider;
};

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return run_proxy<vireo_server_traits>();
}
