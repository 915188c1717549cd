// The test build of the proxy server: the scripted provider behind the real server, handshake
// and run loop (see scripted_provider.cpp for the script keys).
#include "rt/proxy/pump_slice.h"
#include "rt/proxy/server.h"
#include "rt/proxy/vireo_identity.h"
#include "tests/rt/proxy/scripted_provider.h"

#include <windows.h>

namespace {

// Thread messages: a request for the next pump, and the next step of a stream (its index in
// wParam); told apart from anything else in the queue.
constexpr UINT wake_message = WM_APP + 17;
constexpr UINT stream_message = WM_APP + 18;

class windows_scripted_provider : public scripted_provider {
public:
    windows_scripted_provider(CV::rt_consumer* consumer, fake_config* config,
                              provider_options* options)
        : scripted_provider(consumer, config, options) {
        // The thread needs a message queue before anything is posted to it.
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    }

protected:
    void post_wake() override { PostThreadMessageW(GetCurrentThreadId(), wake_message, 0, 0); }
    void post_stream(std::size_t index) override {
        PostThreadMessageW(GetCurrentThreadId(), stream_message, WPARAM(index), 0);
    }
    void peek_queue() override {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    }

    // Takes the queue's messages in one bounded slice as the data-API provider does, counting
    // the wake-ups among them.
    int drain_wakes() override {
        int wakes = 0;
        MSG message;
        pump_slice slice;
        while (slice.more() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                TK::ouch(L"tests/rt/proxy/scripted_server", 1);
            if (message.message == wake_message && message.hwnd == nullptr) {
                ++wakes;
                continue;
            }
            if (message.message == stream_message && message.hwnd == nullptr) {
                stream_step(std::size_t(message.wParam));
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return wakes;
    }
};

// Presents itself exactly as feedsrv does, so that hosts and their tests cannot tell the two apart.
struct scripted_server_traits : vireo_identity {
    using provider = windows_scripted_provider;
};

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return run_proxy<scripted_server_traits>();
}
