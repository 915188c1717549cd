#pragma once

// Who the proxy is to its host and to fault reports: feedsrv and its test build present
// themselves the same way. Hosts match these texts byte for byte, typos included. It lives here,
// not in rt/vireo: it names the proxy (the product), not its data source, and the proxy's own
// test server (tests/rt/proxy/scripted_server.cpp), which has no data-API provider, needs it too.
struct vireo_identity {
    static constexpr const char* greeting_name = "vireo";
    static constexpr int greeting_number = 1305;
    static constexpr const wchar_t* process_name = L"Corvel Vireo Proxy Server";
    static constexpr const wchar_t* context_name = L"vireo proxy server main thread";
};
