/*
 * Walks through creating the API object, connecting an event sink, calling Initialize and waiting
 * for the "Connected" status, and reports each step as it goes. The first step that fails ends the
 * run, and its exit code goes up to run_probe, which prints the verdict. Events reach a
 * status_watch through the sink while messages are being dispatched; the wait loop reads its
 * connected flag. Sink and probe share that watch. The sink must be advised before Initialize, or
 * early status events would be missed.
 */
#include "tools/cv_com/probe.h"

#include <cstring>
#include <memory>
#include <ocidl.h>

#include "W/apartment.h"
#include "W/com_ptr.h"
#include "tools/cv_com/cv_com.h"
#include "tools/cv_com/event_sink.h"
#include "tools/cv_com/registration.h"

namespace CVCOM {
namespace {

// What the status events have told so far. Shared with the sink, which a faulty server might keep
// and call after the probe has ended.
struct status_watch {
    writer out;
    ULONGLONG started = 0;
    // Cleared when the probe disconnects; an event that still comes in later is dropped without
    // touching out.
    bool active = true;
    bool connected = false;

    void on_event(DISPID id, const DISPPARAMS& params) {
        if (!active) {
            return;
        }
        std::wstring after = L" after " + std::to_wstring(GetTickCount64() - started) + L" ms\n";
        if (id != vireo::dispid_on_status_changed) {
            out(L"event " + std::to_wstring(id) + L" (not a status change, ignored)" + after);
            return;
        }
        VARIANT status;
        VariantInit(&status);
        // COM stores arguments in reverse order, so the last element of rgvarg is the event's
        // first argument: with three arguments it is index 2. The conversion writes to a local
        // VARIANT and leaves the sender's value alone; a VT_I4 result owns nothing that would need
        // clearing.
        if (params.cArgs < 1 ||
            VariantChangeType(&status, &params.rgvarg[params.cArgs - 1], 0, VT_I4) != S_OK) {
            out(L"OnStatusChanged without a numeric status" + after);
            return;
        }
        LONG value = V_I4(&status);
        const char* name = vireo::status_name(value); // ASCII
        out(std::wstring(L"OnStatusChanged: ") + std::wstring(name, name + std::strlen(name)) +
            L" (" + std::to_wstring(value) + L")" + after);
        // Once set it stays set, so a connection that drops again during the wait still counts as
        // reached.
        connected = connected || value == vireo::status_connected;
    }
};

void passed(const writer& out, const std::wstring& step, const std::wstring& detail = {}) {
    out(step + L": ok" + detail + L"\n");
}

// Hands code back unchanged, so a caller can report and leave in one return statement.
int failed(const writer& out, const std::wstring& step, HRESULT hr, int code) {
    out(step + L": FAILED " + hresult_text(hr) + L"\n");
    return code;
}

// Dispatches the thread's messages, through which the events arrive, until "Connected" or the
// deadline. A WM_QUIT is not ours to swallow: it is posted again and the wait ends.
void wait_for_connected(const status_watch& watch, DWORD wait_ms) {
    // Counted from the start of Initialize, not from the start of the wait. With a wait of 10000
    // ms and an Initialize that took 4000 ms, 6000 ms remain.
    ULONGLONG deadline = watch.started + wait_ms;
    for (;;) {
        MSG msg;
        // The flag is checked before each message, so those behind the one that brought
        // "Connected" stay in the queue.
        while (!watch.connected && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The time is looked at after the queue has been emptied, so even a wait of 0 ms
        // dispatches what is already there.
        ULONGLONG now = GetTickCount64();
        if (watch.connected || now >= deadline) {
            return;
        }
        // MWMO_INPUTAVAILABLE also wakes the thread for messages that were in the queue before the
        // call; without it they could lie there until new input came. The result is not needed,
        // since the loop checks flag, queue and clock again. The difference is above zero here,
        // because now has not reached the deadline.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

int probe_api(const options& opt, const writer& out) {
    W::com_ptr<IUnknown> object;
    HRESULT hr = CoCreateInstance(opt.clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
    if (hr != S_OK) {
        // Some systems answer "not registered" also when the registered server cannot be loaded.
        if (hr == REGDB_E_CLASSNOTREG && !read_registration(opt.clsid, 0).registered) {
            return failed(out, L"CoCreateInstance", hr, exit_not_registered);
        }
        // The returned code is dropped here because a hint may still follow the failure line.
        failed(out, L"CoCreateInstance", hr, exit_create_failed);
        if (hr == REGDB_E_CLASSNOTREG) {
            out(L"the class is registered, but its server could not be started (see status)\n");
        }
        return exit_create_failed;
    }
    passed(out, L"CoCreateInstance");
    hr = OleRun(object.get());
    if (hr != S_OK) {
        return failed(out, L"OleRun", hr, exit_create_failed);
    }
    passed(out, L"OleRun");
    W::com_ptr<vireo::IVireoDesktopDataAPI> api;
    hr = object->QueryInterface(vireo::iid_data_api, api.put_void());
    if (hr != S_OK) {
        return failed(out, L"QueryInterface(IVireoDesktopDataAPI)", hr, exit_create_failed);
    }
    passed(out, L"QueryInterface(IVireoDesktopDataAPI)");

    // The handler captures the shared pointer by value, so the watch lives as long as the sink
    // does, even beyond this function.
    auto watch = std::make_shared<status_watch>();
    watch->out = out;
    W::com_ptr<IDispatch> sink(
        new event_sink(vireo::iid_data_api_events, [watch](DISPID id, const DISPPARAMS& params) {
            watch->on_event(id, params);
        }));
    W::com_ptr<IConnectionPointContainer> container;
    hr = api->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (hr != S_OK) {
        return failed(out, L"QueryInterface(IConnectionPointContainer)", hr, exit_events_failed);
    }
    W::com_ptr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(vireo::iid_data_api_events, point.put());
    if (hr != S_OK) {
        return failed(out, L"FindConnectionPoint(VireoDesktopDataAPIEvents)", hr,
                      exit_events_failed);
    }
    DWORD cookie = 0;
    hr = point->Advise(sink.get(), &cookie);
    if (hr != S_OK) {
        return failed(out, L"Advise(VireoDesktopDataAPIEvents)", hr, exit_events_failed);
    }
    passed(out, L"Advise(VireoDesktopDataAPIEvents)");
    // Created once Advise has succeeded, so the earlier returns have nothing to undo and each
    // later one disconnects. Being declared last, it is destroyed first, while point is still
    // held. active is cleared before Unadvise, so events arriving during that call are ignored.
    struct unadvise {
        IConnectionPoint* point;
        DWORD cookie;
        status_watch& watch;
        ~unadvise() {
            watch.active = false;
            point->Unadvise(cookie);
        }
    } unadvise_at_end{point.get(), cookie, *watch};

    LONG result = vireo::initialize_preset;
    // Set before the call, because events may arrive while Initialize is still running and their
    // times are measured from here.
    watch->started = GetTickCount64();
    hr = api->Initialize(&result);
    if (hr != S_OK) {
        return failed(out, L"Initialize", hr, exit_initialize_failed);
    }
    // Success needs both an S_OK return and a zero written to result, which went in holding the
    // preset.
    if (result != 0) {
        out(L"Initialize: FAILED, the call succeeded but its result is " + std::to_wstring(result) +
            L" (0 means initialised)\n");
        return exit_initialize_failed;
    }
    passed(out, L"Initialize", L" (result 0)");

    out(L"waiting up to " + std::to_wstring(opt.wait_ms) + L" ms for \"Connected\"\n");
    wait_for_connected(*watch, opt.wait_ms);
    if (!watch->connected) {
        out(L"no \"Connected\" within " + std::to_wstring(opt.wait_ms) + L" ms\n");
        return exit_not_connected;
    }
    return exit_ok;
}

} // namespace

int run_probe(const options& opt, const writer& out) {
    out(L"probe " + guid_text(opt.clsid) + L"\n");
    // Holds unless the apartment is entered; after that probe_api decides the code.
    int code = exit_com_init_failed;
    {
        // S_FALSE (already initialised the same way on this thread) is fine for a probe.
        W::apartment sta;
        HRESULT hr = sta.enter(COINIT_APARTMENTTHREADED);
        if (FAILED(hr)) {
            failed(out, L"CoInitializeEx", hr, code);
        } else {
            passed(out, L"CoInitializeEx");
            // The interface pointers are locals of probe_api, so they are gone before sta leaves
            // its scope.
            code = probe_api(opt, out);
        }
    }
    out(verdict_line(L"probe", code));
    return code;
}

} // namespace CVCOM
