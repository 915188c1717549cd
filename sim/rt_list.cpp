/*
 * Carries a client's calls on the simulated list to the session and, outside scripted mode, to a
 * feed. Most methods hand session_.call a target, a log line, the call's arguments and a lambda
 * holding the method's own effect, and return its result to the client. Registering and
 * unregistering change what the feed holds, StartUpdates and close_list start and stop it, and
 * get_updated_fields reads from a generated source or from the session's answers. In scripted mode
 * feed_ stays null, so methods test it before calling through it.
 */
#include "sim/rt_list.h"

#include "sim/data_api.h"
#include "sim/factory.h"
#include "sim/feed.h"
#include "sim/values.h"

namespace SIM {
namespace {

// Borrows the string without copying, so the result lives no longer than the VARIANT. Any other
// type, an array or a by-reference string included, gives null.
BSTR bstr_of(const VARIANT& v) {
    return v.vt == VT_BSTR ? v.bstrVal : nullptr;
}

} // namespace

rt_list::rt_list(data_api* api)
    : session_(api->shared()), point_(static_cast<vireo::IRtList*>(this), this,
                                      vireo::iid_rt_list_events, session_, object_kind::list),
      api_(held(api)) {
    object_made();
    session_.add_target(this, true);
    // Built in the body, after all members, because the feed is handed *this.
    if (session_.config().run_mode != mode::scripted) {
        feed_ = std::make_unique<feed>(session_, *this);
    }
}

rt_list::~rt_list() {
    // Reset by hand so the feed goes while the session still knows the list; left to member
    // destruction, it would outlive both forget() and the release of api_.
    feed_.reset();
    session_.forget(this);
    object_gone();
}

HRESULT rt_list::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (iid == vireo::iid_rt_list) {
        return session_.call({object_kind::list, call_qi}, "list qi IRtList", {}, [&] {
            *object = static_cast<vireo::IRtList*>(this);
            // Counted inside the body, beside the pointer's store: if the session fails the call
            // without running the body, the client gets null and no reference.
            AddRef();
            return S_OK;
        });
    }
    if (iid == IID_IConnectionPointContainer) {
        // Every client asks for it: logged only when a rule fails it.
        return session_.call(
            {object_kind::list, call_container}, "list qi IConnectionPointContainer",
            {nullptr, nullptr, nullptr, this},
            [&] {
                *object = static_cast<IConnectionPointContainer*>(this);
                AddRef();
                return S_OK;
            },
            true);
    }
    // Both answers use the same IRtList pointer as unknown(), which keeps the COM identity stable.
    // They bypass the session, so no rule can fail them.
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *object = static_cast<vireo::IRtList*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT rt_list::put_Source(BSTR source) {
    call_args args{nullptr, nullptr, source, this};
    return session_.call({object_kind::list, 8}, "list 8 put_Source " + quote(source), args,
                         [] { return S_OK; });
}

HRESULT rt_list::RegisterItems(VARIANT items, VARIANT fields) {
    call_args args{bstr_of(items), bstr_of(fields), nullptr, this};
    std::string line = "list 11 RegisterItems " + describe(items) + " " + describe(fields);
    return session_.call({object_kind::list, 11}, line, args, [&] {
        // Only a pair of plain strings reaches the feed; with any other shape the body still
        // returns S_OK and adds nothing.
        if (feed_ && args.item != nullptr && args.field != nullptr) {
            feed_->add(args.item, args.field);
        }
        return S_OK;
    });
}

HRESULT rt_list::UnregisterItems(VARIANT items) {
    call_args args{bstr_of(items), nullptr, nullptr, this};
    return session_.call({object_kind::list, 12}, "list 12 UnregisterItems " + describe(items),
                         args, [&] {
                             if (feed_ && args.item != nullptr) {
                                 feed_->remove(args.item);
                             }
                             // Outside the feed test, so it runs in scripted mode too; the item is
                             // null when the VARIANT held no plain string.
                             session_.drop_answers(args.item);
                             return S_OK;
                         });
}

HRESULT rt_list::close_list() {
    return session_.call({object_kind::list, 13}, "list 13", {nullptr, nullptr, nullptr, this},
                         [&] {
                             if (feed_) {
                                 feed_->stop();
                             }
                             return S_OK;
                         });
}

// The mode is only logged; the feed starts the same way for any value.
HRESULT rt_list::StartUpdates(LONG mode) {
    return session_.call({object_kind::list, 17}, "list 17 StartUpdates " + std::to_string(mode),
                         {nullptr, nullptr, nullptr, this}, [&] {
                             if (feed_) {
                                 feed_->start();
                             }
                             return S_OK;
                         });
}

HRESULT rt_list::get_updated_fields(BSTR item, LONG a, LONG b, VARIANT* out) {
    target t{object_kind::list, 25};
    // Generated updates, while one is fired or later for one fired before: the fast path, with
    // scripted failures and generated events inside but without the log.
    answer_source* generated = session_.current_answer()     ? session_.current_answer()
                               : feed_ && feed_->knows(item) ? feed_.get()
                                                             : nullptr;
    // An answer the session holds for this item wins over the generated source and takes the
    // logged path below.
    if (generated != nullptr && !session_.has_answer(item)) {
        int nth = session_.count(t);
        HRESULT hr = scripted_failure(session_.script(), t, nth);
        // A scripted failure comes first, then the null check, then the real answer. With "fail
        // list 25 #2 E_FAIL" the second call returns E_FAIL and leaves *out untouched.
        hr = hr != S_OK ? hr : out == nullptr ? E_POINTER : generated->answer(item, *out);
        // Runs after the answer is ready but before the return, and also when the call failed.
        session_.inside(t, nth, {item, nullptr, nullptr, this});
        return hr;
    }
    std::string line =
        "list 25 UpdatedFields " + quote(item) + " " + std::to_string(a) + " " + std::to_string(b);
    return session_.call(t, line, {item, nullptr, nullptr, this}, [&]() -> HRESULT {
        return out == nullptr ? E_POINTER : session_.answer(item, *out);
    });
}

// No fail rule can name a teardown step, so only the inside events run here and there is no result
// to pass on.
void rt_list::final_release() {
    target t{object_kind::list, call_release};
    session_.inside(t, session_.count(t), {nullptr, nullptr, nullptr, this});
}

HRESULT rt_list::unused(int slot) {
    session_.log().write("list " + std::to_string(slot), E_NOTIMPL);
    return E_NOTIMPL;
}

} // namespace SIM
