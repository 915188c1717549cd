/*
 * Tests the sink that connect_events creates and the event_link that stands for its connection.
 * test::event_source plays the server: its connection point holds the sink, and fire sends a call
 * to the sink's Invoke, which passes it to the recorder's callback to be noted and answered with a
 * chosen reaction. Lifetimes are followed through counted::live, the source's number of sinks and
 * the sink's reference count. A link must be disconnected or moved from before it is destroyed, so
 * every test has to leave its links in that state.
 */
#include "W/com_events.h"

#include "W/com_dispatch.h"
#include "com_test_source.h"
#include "com_test_values.h"
#include "ouch_catcher.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using test::units;

// An event interface of the tests' own; the sink answers for it.
const IID events_iid = {
    0x5e1d0c4a, 0x7b21, 0x4c39, {0x9a, 0x10, 0x62, 0x3e, 0x88, 0x51, 0x0f, 0x2d}};
// Differs from events_iid in the first field only, so a comparison that skipped that field would
// take the two for equal.
const IID other_iid = {
    0x5e1d0c4b, 0x7b21, 0x4c39, {0x9a, 0x10, 0x62, 0x3e, 0x88, 0x51, 0x0f, 0x2d}};

// Copies of a callback that are alive: they die with the sink that owns them.
struct counted {
    static inline int live = 0;
    counted() { ++live; }
    // With no move constructor declared, moves count as copies too. How many copies exist depends
    // on how the callback is passed on, so the tests only ask whether the number is zero.
    counted(const counted&) { ++live; }
    ~counted() { --live; }
};

// What the callback does once it has noted the call: return, write a result, or throw one of three
// things.
enum class reaction { none, write_result, throw_success, throw_failure, throw_exception };

struct call {
    DISPID dispid;
    int argc;
    std::vector<LONG> declared; // the arguments, first declared first
};

// Records the calls of one sink and reacts to them as told.
struct recorder {
    std::vector<call> calls;
    reaction react = reaction::none;

    // The callback keeps a pointer to this recorder, so the recorder must outlive the sink. The
    // token captured beside it is what ties counted::live to the life of each callback copy.
    W::event_callback callback() {
        return [this, token = counted{}](std::int32_t dispid, std::int32_t argc, W::variant* argv,
                                         W::variant& result) {
            call c{dispid, argc, {}};
            // Arguments arrive last declared first, so walking from the end restores the declared
            // order. Anything but a VT_I4 is noted as -1.
            for (int i = argc - 1; i >= 0; --i)
                c.declared.push_back(argv[i].vt == VT_I4 ? argv[i].lVal : -1);
            // The call is stored before the reaction, so that a callback that throws still counts
            // as called.
            calls.push_back(c);
            switch (react) {
            case reaction::none:
                break;
            case reaction::write_result:
                result = L"result";
                break;
            case reaction::throw_success:
                // A thrown success code is not an error: Invoke returns it as it is and leaves
                // EXCEPINFO alone.
                throw W::com_error{S_OK};
            case reaction::throw_failure:
                throw W::com_error{E_FAIL};
            case reaction::throw_exception:
                // Code 7 and the source text must arrive in EXCEPINFO, while the empty description
                // must stay a null BSTR.
                throw W::i_dispatch_glue::exception{7, W::wide_text(L"source"), W::wide_text()};
            }
        };
    }
};

class com_events : public ::testing::Test {
protected:
    void SetUp() override {
        // The source is born with one reference, which the fixture holds until TearDown.
        source = new test::event_source(events_iid);
        link = W::connect_events(static_cast<IConnectionPointContainer*>(source), events_iid,
                                 events.callback());
        sink = source->sink();
        ASSERT_NE(sink, nullptr);
    }
    void TearDown() override {
        // Some tests disconnect or move the link themselves, and disconnecting an empty link is an
        // assertion failure, hence the question first.
        if (link.connected())
            link.disconnect();
        EXPECT_EQ(source->sink_count(), 0u);
        EXPECT_EQ(counted::live, 0); // every sink is gone, and its callback with it
        source->Release();
        EXPECT_EQ(test::event_source::live, 0);
    }

    // The sink's reference count, seen through AddRef and Release.
    ULONG sink_count() {
        sink->AddRef();
        return sink->Release();
    }

    test::event_source* source = nullptr;
    recorder events;
    W::event_link link;
    IDispatch* sink = nullptr; // held by the connection point
};

TEST_F(com_events, the_connection_point_holds_the_only_reference_and_disconnect_frees_the_sink) {
    EXPECT_TRUE(link.connected());
    EXPECT_EQ(source->sink_count(), 1u);
    EXPECT_EQ(sink_count(), 1u);
    EXPECT_GT(counted::live, 0);
    link.disconnect();
    EXPECT_FALSE(link.connected());
    EXPECT_EQ(counted::live, 0);
}

TEST_F(com_events, invoke_hands_method_and_property_get_calls_to_the_callback) {
    // A com_error from the callback and the default put both fill scode and set wCode to 0,
    // whereas a thrown exception object sets wCode and leaves scode at its preset. Calls refused
    // before the callback leave EXCEPINFO as it was.
    struct row {
        const char* name;
        WORD flags;
        UINT argc;
        UINT named;
        // False passes the event interface where Invoke accepts only IID_NULL.
        bool null_riid;
        reaction react;
        HRESULT hr;
        bool called;
        WORD w_code; // EXCEPINFO after the call (preset 99 / 0x1234: untouched)
        SCODE scode;
        const wchar_t* source; // preset null
    } rows[] = {
        {"method, no arguments", DISPATCH_METHOD, 0, 0, true, reaction::none, S_OK, true, 99,
         0x1234, nullptr},
        {"method, three arguments", DISPATCH_METHOD, 3, 0, true, reaction::none, S_OK, true, 99,
         0x1234, nullptr},
        {"property get", DISPATCH_PROPERTYGET, 1, 0, true, reaction::none, S_OK, true, 99, 0x1234,
         nullptr},
        {"method or get", DISPATCH_METHOD | DISPATCH_PROPERTYGET, 2, 0, true, reaction::none, S_OK,
         true, 99, 0x1234, nullptr},
        {"named argument", DISPATCH_METHOD, 1, 1, true, reaction::none, DISP_E_NONAMEDARGS, false,
         99, 0x1234, nullptr},
        {"interface given", DISPATCH_METHOD, 1, 0, false, reaction::none, DISP_E_UNKNOWNINTERFACE,
         false, 99, 0x1234, nullptr},
        {"put, default", DISPATCH_PROPERTYPUT, 1, 0, true, reaction::none, DISP_E_EXCEPTION, false,
         0, DISP_E_MEMBERNOTFOUND, nullptr},
        {"put, two arguments", DISPATCH_PROPERTYPUT, 2, 0, true, reaction::none,
         DISP_E_BADPARAMCOUNT, false, 99, 0x1234, nullptr},
        {"put, no argument", DISPATCH_PROPERTYPUT, 0, 0, true, reaction::none, DISP_E_BADPARAMCOUNT,
         false, 99, 0x1234, nullptr},
        {"put by reference", DISPATCH_PROPERTYPUTREF, 1, 0, true, reaction::none,
         DISP_E_MEMBERNOTFOUND, false, 99, 0x1234, nullptr},
        {"no flags", 0, 1, 0, true, reaction::none, DISP_E_MEMBERNOTFOUND, false, 99, 0x1234,
         nullptr},
        {"method and put", DISPATCH_METHOD | DISPATCH_PROPERTYPUT, 1, 0, true, reaction::none,
         DISP_E_MEMBERNOTFOUND, false, 99, 0x1234, nullptr},
        {"callback throws success", DISPATCH_METHOD, 1, 0, true, reaction::throw_success, S_OK,
         true, 99, 0x1234, nullptr},
        {"callback throws failure", DISPATCH_METHOD, 1, 0, true, reaction::throw_failure,
         DISP_E_EXCEPTION, true, 0, E_FAIL, nullptr},
        {"callback throws exception", DISPATCH_METHOD, 1, 0, true, reaction::throw_exception,
         DISP_E_EXCEPTION, true, 7, 0x1234, L"source"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        events.calls.clear();
        events.react = r.react;
        std::array<W::variant, 3> args; // rgvarg: last declared first
        // For three arguments the array is filled with 3, 2, 1, so the recorder must read back 1,
        // 2, 3.
        for (UINT i = 0; i < r.argc; ++i)
            args[i].vt = VT_I4, args[i].lVal = static_cast<LONG>(r.argc - i);
        // Present in every row, but it counts only where the row's number of named arguments is 1.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{args.data(), &named, r.argc, r.named};
        EXCEPINFO error{};
        // Recognizable presets show which fields Invoke writes; the help context must survive
        // every row.
        error.wCode = 99, error.scode = 0x1234, error.dwHelpContext = 77;

        EXPECT_EQ(
            source->fire(42, r.flags, params, nullptr, &error, r.null_riid ? IID_NULL : events_iid),
            r.hr);

        ASSERT_EQ(events.calls.size(), r.called ? 1u : 0u);
        if (r.called) {
            EXPECT_EQ(events.calls[0].dispid, 42);
            EXPECT_EQ(events.calls[0].argc, static_cast<int>(r.argc));
            std::vector<LONG> in_order;
            for (UINT i = 1; i <= r.argc; ++i)
                in_order.push_back(static_cast<LONG>(i));
            EXPECT_EQ(events.calls[0].declared, in_order);
        }
        EXPECT_EQ(error.wCode, r.w_code);
        EXPECT_EQ(error.scode, r.scode);
        EXPECT_EQ(error.dwHelpContext, 77u);
        EXPECT_EQ(units(error.bstrSource), r.source ? r.source : L"");
        EXPECT_EQ(error.bstrDescription, nullptr);
        // The caller owns the strings returned in EXCEPINFO. SysFreeString accepts null, so rows
        // without a source need no special case.
        SysFreeString(error.bstrSource);
    }
}

// The callback takes the count as a signed number: a count beyond that never reaches it.
TEST_F(com_events, invoke_refuses_an_argument_count_the_callback_cannot_take) {
    W::variant args[1];
    // As signed 32-bit numbers these are -2147483648 and -1. The array holds a single element, so
    // the refusal has to come before any argument is read.
    for (UINT count : {0x80000000u, 0xFFFFFFFFu}) {
        DISPPARAMS params{args, nullptr, count, 0};
        EXPECT_EQ(source->fire(1, DISPATCH_METHOD, params), DISP_E_BADPARAMCOUNT);
    }
    EXPECT_TRUE(events.calls.empty());
}

TEST_F(com_events, invoke_gives_the_callback_a_result_even_when_the_caller_wants_none) {
    events.react = reaction::write_result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    W::variant result;
    EXPECT_EQ(source->fire(1, DISPATCH_METHOD, none, &result), S_OK);
    EXPECT_EQ(units(result.as_bstr()), L"result");
    // The callback writes through a reference, so with a null result pointer Invoke has to supply
    // a variant of its own.
    EXPECT_EQ(source->fire(1, DISPATCH_METHOD, none, nullptr), S_OK);
    EXPECT_EQ(events.calls.size(), 2u);
    events.react = reaction::throw_failure;
    EXPECT_EQ(source->fire(1, DISPATCH_METHOD, none), DISP_E_EXCEPTION); // no EXCEPINFO to fill
}

TEST_F(com_events, the_sink_answers_for_its_event_interface_but_not_for_idispatch) {
    const struct {
        const IID* iid;
        HRESULT hr;
    } rows[] = {{&events_iid, S_OK},
                {&IID_IUnknown, S_OK},
                {&IID_IDispatch, E_NOINTERFACE},
                {&other_iid, E_NOINTERFACE}};
    for (const auto& r : rows) {
        // The non-null preset shows that a refused query sets the pointer to null and does not
        // merely leave it.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(sink->QueryInterface(*r.iid, &out), r.hr);
        EXPECT_EQ(out, r.hr == S_OK ? sink : nullptr);
        if (out)
            sink->Release();
    }
    EXPECT_EQ(sink_count(), 1u);

    // Here the presets must survive: the two type information methods return E_NOTIMPL without
    // writing to their outputs.
    UINT count = 99;
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(sink->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(sink->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(info, reinterpret_cast<ITypeInfo*>(1));
}

TEST_F(com_events, every_error_info_query_makes_a_tear_off_that_keeps_the_sink_alive) {
    ISupportErrorInfo* first = nullptr;
    ISupportErrorInfo* second = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(sink->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_NE(first, second);
    // One reference is the connection point's and one belongs to each of the two tear-offs.
    EXPECT_EQ(sink_count(), 3u);

    EXPECT_EQ(first->InterfaceSupportsErrorInfo(events_iid), S_OK);
    EXPECT_EQ(first->InterfaceSupportsErrorInfo(other_iid), S_FALSE);
    IUnknown* identity = nullptr;
    // COM identity requires every interface of an object to give the same IUnknown, so the
    // tear-off must answer with the sink and not with itself.
    ASSERT_EQ(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, sink);
    identity->Release();
    void* itself = nullptr;
    // Asked for its own interface, the tear-off returns itself and raises its own count, not the
    // sink's: its two releases give 1 and then 0.
    ASSERT_EQ(first->QueryInterface(IID_ISupportErrorInfo, &itself), S_OK);
    EXPECT_EQ(itself, first);
    EXPECT_EQ(first->Release(), 1u);

    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(sink_count(), 2u);

    link.disconnect(); // the point lets go; the second tear-off still holds the sink
    EXPECT_GT(counted::live, 0);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(counted::live, 0);
}

TEST_F(com_events, names_are_never_found) {
    OLECHAR first[] = L"OnUpdate";
    OLECHAR second[] = L"item";
    LPOLESTR names[] = {first, second};
    for (UINT count : {1u, 2u}) {
        DISPID ids[2] = {5, 5};
        EXPECT_EQ(sink->GetIDsOfNames(IID_NULL, names, count, 0, ids), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(ids[0], DISPID_UNKNOWN);
        // Only as many ids as there are names may be written; with one name the second keeps its
        // preset 5.
        EXPECT_EQ(ids[1], count == 2 ? DISPID_UNKNOWN : 5);
    }
    DISPID id = 5;
    // A riid other than IID_NULL is refused before the names are considered, so the id is not even
    // set to DISPID_UNKNOWN.
    EXPECT_EQ(sink->GetIDsOfNames(events_iid, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(id, 5);
}

TEST_F(com_events, moving_a_link_hands_over_the_connection_and_detaches_the_one_it_replaces) {
    // Declared before the links that use it, since its callback must not outlive it.
    recorder other;
    W::event_link second = W::connect_events(static_cast<IConnectionPointContainer*>(source),
                                             events_iid, other.callback());
    EXPECT_EQ(source->sink_count(), 2u);

    W::event_link moved;
    moved = std::move(link);
    EXPECT_FALSE(link.connected());
    EXPECT_TRUE(moved.connected());

    moved = std::move(second); // replaces a connected link: the first sink goes
    EXPECT_EQ(source->sink_count(), 1u);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Firing shows which sink survived: the replaced one stays silent and the newcomer gets the
    // call.
    EXPECT_EQ(source->fire(3, DISPATCH_METHOD, none), S_OK);
    EXPECT_EQ(events.calls.size(), 0u);
    EXPECT_EQ(other.calls.size(), 1u);

    // Going through a reference makes this a self-move, which must keep the connection and not
    // detach it as a replaced one.
    W::event_link& same = moved;
    moved = std::move(same);
    EXPECT_TRUE(moved.connected());
    // TearDown looks after the fixture's link only, so this local one has to be disconnected here.
    moved.disconnect();
}

TEST(com_events_connect, failures_throw_the_failing_result_and_leave_nothing_behind) {
    struct row {
        const char* name;
        // When false, the source does not offer IConnectionPointContainer, so connecting fails at
        // its first step; advise_result makes the last step fail instead.
        bool is_container;
        const IID* iid;
        HRESULT advise_result;
        HRESULT expected;
    } rows[] = {
        {"no container", false, &events_iid, S_OK, E_NOINTERFACE},
        {"no such point", true, &other_iid, S_OK, CONNECT_E_NOCONNECTION},
        {"advise fails", true, &events_iid, CONNECT_E_ADVISELIMIT, CONNECT_E_ADVISELIMIT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* source = new test::event_source(events_iid);
        source->is_container = r.is_container;
        source->advise_result = r.advise_result;
        recorder events;
        HRESULT hr = S_OK;
        try {
            W::event_link link = W::connect_events(static_cast<IConnectionPointContainer*>(source),
                                                   *r.iid, events.callback());
            // Reached only if connecting unexpectedly succeeds; without it the link's destructor
            // would end the test run before the mismatch is reported.
            link.disconnect();
        } catch (const W::com_error& error) {
            hr = error.hr;
        }
        EXPECT_EQ(hr, r.expected);
        EXPECT_EQ(counted::live, 0);
        // The source started with one reference, so zero here means the failed attempt gave back
        // all it had taken.
        EXPECT_EQ(source->Release(), 0u);
    }
}

TEST(com_events_link, disconnecting_an_empty_link_is_an_assertion_failure) {
    W::event_link empty;
    ouch_catcher catcher;
    // where yields the site of the assertion the lambda runs into, so the test checks which
    // assertion fired and not just that one did.
    EXPECT_EQ(catcher.where([&] { empty.disconnect(); }),
              site_text(W::com_site::source, W::com_site::disconnected_twice));
}

TEST(com_events_link, destroying_a_connected_link_is_an_assertion_failure) {
    // The block runs in a child process that is expected to die at its closing brace. Locals are
    // destroyed in reverse order, so the still connected link goes first, while the recorder its
    // callback points to is alive.
    EXPECT_DEATH(
        {
            auto* source = new test::event_source(events_iid);
            recorder events;
            W::event_link link = W::connect_events(static_cast<IConnectionPointContainer*>(source),
                                                   events_iid, events.callback());
        },
        "OUCH at " + site_bytes(W::com_site::source, W::com_site::destroyed_while_connected));
}

} // namespace
