/*
 * Keeps the event sinks of one simulated object and delivers events to them. Advise stores a sink
 * under a cookie, Unadvise takes it out by that cookie, and invoke copies the attached sinks and
 * hands them to invoke_each, which makes the calls. Finding, attaching and detaching run as
 * callbacks of session_.call, with a log line built beforehand. A point has no reference count of
 * its own, and the points that exist are listed in live_points so that ping_all can reach the
 * sinks of all objects.
 */
#include "sim/connection_point.h"

#include <olectl.h>

#include <iterator>
#include <span>
#include <vector>

#include "W/com_variant.h"
#include "rt/vireo/vireo_api.h"
#include "sim/factory.h"
#include "sim/session.h"

namespace SIM {
namespace {

const char* object_name(object_kind kind) {
    return kind == object_kind::api ? "api" : "list";
}

const char* interface_name(const IID& iid) {
    return iid == vireo::iid_data_api_events  ? "VireoDesktopDataAPIEvents"
           : iid == vireo::iid_rt_list_events ? "IRtListEvents"
                                              : "(other)";
}

std::vector<connection_point*> live_points; // apartment thread only

} // namespace

connection_point::connection_point(IUnknown* owner, IConnectionPointContainer* container,
                                   const IID& iid, session& s, object_kind kind)
    : owner_(owner), container_(container), iid_(iid), session_(s), kind_(kind) {
    live_points.push_back(this);
}

connection_point::~connection_point() {
    // Pairs with the push_back in the constructor: ping_all dereferences each entry, so a
    // destroyed point must not stay listed.
    std::erase(live_points, this);
}

HRESULT connection_point::find(REFIID iid, IConnectionPoint** point) {
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    std::string line = std::string(object_name(kind_)) + " find " + interface_name(iid);
    return session_.call({kind_, call_find}, line, {}, [&]() -> HRESULT {
        // Compared inside the callback, so a request for the wrong interface also passes through
        // session_.call and has its line, with "(other)" for an unknown one.
        if (iid != iid_) {
            return CONNECT_E_NOCONNECTION;
        }
        *point = this;
        // Counts on the owner, so a client holding only the point keeps the whole object alive.
        AddRef();
        return S_OK;
    });
}

bool connection_point::invoke(DISPID dispid, VARIANT* rgvarg, UINT count, HRESULT& failure) {
    failure = S_OK;
    // No sink is told apart from a failed one: here the result is false with failure at S_OK,
    // while a failing sink gives true with failure set.
    if (sinks_.empty()) {
        return false;
    }
    // A sink may unadvise from inside its Invoke: call a copy of the list (on the stack for the
    // usual one or two sinks).
    IDispatch* few[4];
    std::vector<IDispatch*> many;
    IDispatch** sinks = few;
    // Four sinks still fit in the array; a fifth moves them all to the vector.
    if (sinks_.size() > std::size(few)) {
        many.resize(sinks_.size());
        sinks = many.data();
    }
    size_t n = 0;
    for (auto& sink : sinks_) {
        // Plain pointers without a reference: invoke_each must take its references before anything
        // can detach a sink.
        sinks[n++] = sink.second.get();
    }
    invoke_each(sinks, n, dispid, rgvarg, count, failure);
    return true;
}

void connection_point::append_sinks(std::vector<IDispatch*>& out) const {
    for (auto& sink : sinks_) {
        out.push_back(sink.second.get());
    }
}

void connection_point::invoke_each(IDispatch* const* sinks, size_t n, DISPID dispid,
                                   VARIANT* rgvarg, UINT count, HRESULT& failure) {
    failure = S_OK;
    // A separate loop, because the first sink called may detach a later one; by then each pointer
    // must already be held.
    for (IDispatch* sink : std::span(sinks, n)) {
        sink->AddRef();
    }
    for (IDispatch* sink : std::span(sinks, n)) {
        W::com_ptr<IDispatch> hold(sink); // the reference taken above, let go after its call
        DISPPARAMS params{rgvarg, nullptr, count, 0};
        W::variant result;
        EXCEPINFO exception{};
        UINT argument_error = 0;
        HRESULT hr = sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                  &result, &exception, &argument_error);
        // The texts of the sink's exception are ours.
        W::owned_bstr texts[] = {W::owned_bstr(exception.bstrSource),
                                 W::owned_bstr(exception.bstrDescription),
                                 W::owned_bstr(exception.bstrHelpFile)};
        // Only the first result other than S_OK is kept, and the remaining sinks are still called.
        // Results S_OK, DISP_E_EXCEPTION with scode E_FAIL, then E_POINTER leave E_FAIL; with an
        // scode of 0, DISP_E_EXCEPTION itself would stay.
        if (hr != S_OK && failure == S_OK) {
            failure = hr == DISP_E_EXCEPTION && exception.scode != 0 ? exception.scode : hr;
        }
        // A client in another process that is gone is never noticed otherwise: the local
        // server ends.
        if (client_is_gone(hr) && hooks.client_gone != nullptr) {
            hooks.client_gone();
        }
    }
}

void connection_point::ping_all() {
    // Collected from all points before the first call, since a call out may let objects come and
    // go and so change live_points during the walk.
    std::vector<IDispatch*> sinks;
    for (connection_point* point : live_points) {
        point->append_sinks(sinks);
    }
    // Held while called: the client may detach them meanwhile.
    for (IDispatch* sink : sinks) {
        sink->AddRef();
    }
    bool gone = false;
    for (IDispatch* sink : sinks) {
        W::com_ptr<IDispatch> hold(sink); // the reference taken above
        UINT count = 0;
        // After the first lost client the || skips further calls, but the loop goes on so that
        // hold releases each remaining reference.
        gone = gone || client_is_gone(sink->GetTypeInfoCount(&count));
    }
    // Called once at most, after the loop has dropped its references.
    if (gone && hooks.client_gone != nullptr) {
        hooks.client_gone();
    }
}

HRESULT connection_point::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    // The owner's other interfaces are not offered here, although the reference count is shared;
    // the way back to them is GetConnectionPointContainer.
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT connection_point::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = iid_;
    return S_OK;
}

HRESULT connection_point::GetConnectionPointContainer(IConnectionPointContainer** c) {
    if (c == nullptr) {
        return E_POINTER;
    }
    *c = container_;
    container_->AddRef();
    return S_OK;
}

HRESULT connection_point::Advise(IUnknown* sink, DWORD* cookie) {
    if (sink == nullptr || cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    // Read early for the log line. The counter moves only on success, so a refused first attempt
    // logs 1 and the next attempt logs 1 again. Cookies start at 1, which keeps the 0 stored above
    // distinct from them.
    DWORD next = next_cookie_;
    std::string line = std::string(object_name(kind_)) + " advise " + std::to_string(next);
    return session_.call({kind_, call_advise}, line, {}, [&]() -> HRESULT {
        // Like a real server: the sink must answer the event interface, not just IDispatch.
        W::com_ptr<IDispatch> events;
        if (sink->QueryInterface(iid_, events.put_void()) != S_OK || !events) {
            return CONNECT_E_CANNOTCONNECT;
        }
        sinks_.emplace_back(next, std::move(events));
        *cookie = next_cookie_++;
        return S_OK;
    });
}

HRESULT connection_point::Unadvise(DWORD cookie) {
    std::string line = std::string(object_name(kind_)) + " unadvise " + std::to_string(cookie);
    return session_.call({kind_, call_unadvise}, line, {}, [&]() -> HRESULT {
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->first == cookie) {
                // Moved out before the erase, so that erasing the entry does not drop the
                // reference; detach receives it. The erase invalidates the iterator, hence the
                // immediate return.
                W::com_ptr<IDispatch> sink = std::move(it->second);
                sinks_.erase(it);
                session_.detach(kind_, std::move(sink));
                return S_OK;
            }
        }
        // Reached for a cookie that was not handed out and for one already unadvised.
        return CONNECT_E_NOCONNECTION;
    });
}

} // namespace SIM
