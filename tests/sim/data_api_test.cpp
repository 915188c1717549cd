// The simulator as a client sees it in scripted mode: slots, events during message dispatch,
// scripted failures, the updated-fields answers, and the call log.
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <olectl.h>

#include "tests/sim/sim_client.h"

namespace SIM_TEST {
namespace {

using strings = std::vector<std::string>;

// Fixture whose helpers walk a client through the connect sequence, so that a test can start from
// a connected API object or a running list. The helpers check each step with EXPECT and hand back
// a reference that the test must release. Tests compare refs() of a sink with 0 to see that the
// simulator has let go of it.
class data_api_test : public sim_fixture {
protected:
    // The client's start-up: create, attach, initialise (result preset to 2 as the client does).
    IUnknown* start(LONG& result) {
        // EXPECT is used because gtest's ASSERT macros return without a value and so don't compile
        // in a function with a result. Creation that fails yields null, which the callers catch
        // with their own ASSERT_NE.
        IUnknown* api = create_api();
        EXPECT_NE(api, nullptr);
        if (api != nullptr) {
            EXPECT_NE(advise(api, api_events_iid, api_sink), 0u);
            result = 2;
            EXPECT_EQ(call_slot(api, 7, &result), S_OK);
        }
        return api;
    }
    // The list set-up after "Connected": create (slot 14), attach, source, start updates.
    IUnknown* make_list(IUnknown* api) {
        // CreateList hands out a plain IUnknown. Once the list interface is queried, the first
        // reference is dropped, so the caller holds the one reference and its single Release
        // destroys the list, as the expected logs show.
        IUnknown* made = nullptr;
        EXPECT_EQ(call_slot(api, 14, &made), S_OK);
        IUnknown* list = nullptr;
        EXPECT_EQ(made->QueryInterface(list_iid, reinterpret_cast<void**>(&list)), S_OK);
        made->Release();
        // The cookie is kept for tests that detach the list's sink themselves. The API's sink
        // needs no such member: its first cookie is 1, and the tests pass that number directly.
        list_cookie = advise(list, list_events_iid, list_sink);
        EXPECT_NE(list_cookie, 0u);
        BSTR source = SysAllocString(L"SRC");
        EXPECT_EQ(call_slot(list, 8, source), S_OK);
        SysFreeString(source);
        EXPECT_EQ(call_slot(list, 17, LONG{3}), S_OK);
        return list;
    }
    // The arguments are in-parameters, so the caller still owns their strings and clears them
    // after the call. The result is returned unchecked because a script may make the registration
    // fail.
    HRESULT register_item(IUnknown* list, const wchar_t* item, const wchar_t* field) {
        VARIANT i = bstr_variant(item), f = bstr_variant(field);
        HRESULT hr = call_slot(list, 11, i, f);
        VariantClear(&i);
        VariantClear(&f);
        return hr;
    }

    sink api_sink{api_events_iid};
    sink list_sink{list_events_iid};
    DWORD list_cookie = 0;
};

TEST_F(data_api_test, events_arrive_in_order_only_while_messages_are_dispatched) {
    // Two rules on the same trigger queue their events in the order written, and # starts a
    // comment that runs to the end of the line.
    set_script(L"after api 7: status 3\nafter api 7: status 1 # connected");
    LONG result = 0;
    IUnknown* api = start(result);
    ASSERT_NE(api, nullptr);
    // With no initialize rule the call overwrites the preset 2 with 0.
    EXPECT_EQ(result, 0);
    // Time alone must not deliver anything: the events are due already, yet none may reach the
    // sink until pump() dispatches messages.
    Sleep(50);
    EXPECT_TRUE(api_sink.events.empty());
    pump();
    ASSERT_EQ(api_sink.events.size(), 2u);
    EXPECT_EQ(api_sink.events[0].dispid, 1);
    EXPECT_EQ(api_sink.events[0].args, strings{"3"});
    EXPECT_EQ(api_sink.events[1].args, strings{"1"});
    EXPECT_EQ(unadvise(api, api_events_iid, 1), S_OK);
    api->Release();
    EXPECT_EQ(api_sink.refs(), 0u);
    // The log is compared whole, so it also proves that each event is logged when it is delivered:
    // both event lines stand after Initialize and before the detaching.
    EXPECT_EQ(log_lines(),
              (strings{"api create", "api run", "api qi IVireoDesktopDataAPI",
                       "api find VireoDesktopDataAPIEvents", "api advise 1", "api 7 Initialize",
                       "event api 1 3", "event api 1 1", "api find VireoDesktopDataAPIEvents",
                       "api unadvise 1", "api destroyed"}));
}

TEST_F(data_api_test, scripted_results_and_failures_of_the_start_up_calls) {
    struct row {
        const wchar_t* script;
        HRESULT create;     // result of the whole creation (CoCreateInstance, OleRun, query)
        HRESULT advise;     // FindConnectionPoint + Advise
        HRESULT initialize; // slot 7
        LONG result;        // Initialize's out value, preset to 2
    };
    // A row whose creation fails ends there, so its last three columns are placeholders that are
    // not compared. Where Initialize itself fails, the out value keeps its preset 2, as it does
    // with "initialize keep".
    const row rows[] = {
        {L"initialize 5", S_OK, S_OK, S_OK, 5},
        {L"initialize keep", S_OK, S_OK, S_OK, 2},
        {L"fail api 7 0x8000FFFF", S_OK, S_OK, E_UNEXPECTED, 2},
        {L"fail api 7 #2 E_FAIL", S_OK, S_OK, S_OK, 0}, // the first call is not the second
        {L"fail api create REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, S_OK, S_OK, 0},
        {L"fail api run E_FAIL", E_FAIL, S_OK, S_OK, 0},
        {L"fail api qi E_NOINTERFACE", E_NOINTERFACE, S_OK, S_OK, 0},
        {L"fail api find E_FAIL", S_OK, E_FAIL, S_OK, 0},
        {L"fail api advise 0x80040202", S_OK, CONNECT_E_CANNOTCONNECT, S_OK, 0},
        // An object without events, to its client.
        {L"fail api container E_NOINTERFACE", S_OK, E_NOINTERFACE, S_OK, 0},
        {L"fail api create *", E_INVALIDARG, S_OK, S_OK, 0}, // no HRESULT: does not parse
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.script, r.script + wcslen(r.script)));
        set_script(r.script);
        HRESULT hr = S_OK;
        IUnknown* api = create_api(&hr);
        EXPECT_EQ(hr, r.create);
        if (api == nullptr) {
            continue;
        }
        HRESULT advised = S_OK;
        // This sink is not detached, so the object must go first: api->Release() at the end of the
        // loop body runs before s leaves its scope.
        sink s(api_events_iid);
        advise(api, api_events_iid, s, &advised);
        EXPECT_EQ(advised, r.advise);
        LONG result = 2;
        EXPECT_EQ(call_slot(api, 7, &result), r.initialize);
        EXPECT_EQ(result, r.result);
        api->Release();
    }
    // The log gathers the lines of every row. The check of the last line therefore relies on the
    // row that does not parse staying at the end of the table; the other lines are searched for
    // anywhere.
    strings lines = log_lines();
    EXPECT_EQ(lines.back(), "scenario error: line 1: unexpected end of statement");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "api 7 Initialize -> 0x8000FFFF"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "api create -> 0x80040154"), lines.end());
    // The query for the container is logged only when it fails.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "api qi IConnectionPointContainer -> 0x80004002"),
        1);
}

TEST_F(data_api_test, the_dll_serves_the_class_named_by_cv_sim_clsid_too) {
    using get_class = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The export is called directly, without COM's registration. The cast passes through void*
    // because compilers may warn about casting between unlike function pointer types.
    auto get = reinterpret_cast<get_class>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    const CLSID other = {
        0x7db1d1b8, 0x06d3, 0x4cfe, {0x94, 0x04, 0x10, 0xb2, 0xff, 0xba, 0xe7, 0x9b}};
    // The second class string differs from the served one in its last digit alone, which shows
    // that the whole identifier is compared. Text that is no class identifier counts as no match
    // and is not an error of its own.
    const struct {
        const wchar_t* variable; // null: unset
        HRESULT served;
    } rows[] = {
        {nullptr, CLASS_E_CLASSNOTAVAILABLE},
        {L"{7DB1D1B8-06D3-4CFE-9404-10B2FFBAE79B}", S_OK},
        {L"{7DB1D1B8-06D3-4CFE-9404-10B2FFBAE79C}", CLASS_E_CLASSNOTAVAILABLE},
        {L"not a class", CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& r : rows) {
        // The DLL stays loaded across the rows, so each expected result depends on the variable
        // being read at the request and not once at load.
        SetEnvironmentVariableW(L"CV_SIM_CLSID", r.variable);
        IUnknown* factory = nullptr;
        EXPECT_EQ(get(other, IID_IClassFactory, reinterpret_cast<void**>(&factory)), r.served);
        EXPECT_EQ(factory != nullptr, r.served == S_OK);
        // The data API class is served whatever the variable says.
        IUnknown* api_factory = nullptr;
        EXPECT_EQ(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&api_factory)), S_OK);
        // In the rows that refuse the class, factory is still null, hence the check before each
        // release.
        for (IUnknown* f : {factory, api_factory}) {
            if (f != nullptr) {
                f->Release();
            }
        }
    }
    // The environment belongs to the whole process, so a value left here would reach the tests
    // that run later.
    SetEnvironmentVariableW(L"CV_SIM_CLSID", nullptr);
}

TEST_F(data_api_test, list_calls_events_and_destruction_are_logged_in_order) {
    // A semicolon separates rules on one line, and $item stands for the item of the call that
    // triggered the rule. #1 limits the first update to the registration of BID, so the failing
    // registration of ASK queues nothing.
    set_script(LR"(after api 7: status 1
fail list 11 #2 E_FAIL
after list 11 #1: update $item 3 fields(BID 1.5, VENUE "X")
after list 12: update $item 0
after list 17: event list 1 "X" 0; after list 17: event list 3
after list 17: event list 9 1 2; after list 17: image "7"; after list 17: liststatus 1 0 3)");
    LONG result = 0;
    IUnknown* api = start(result);
    ASSERT_NE(api, nullptr);
    // Delivers the Connected status before the list is made, which puts its event line seventh in
    // the log, ahead of the list's calls.
    pump();
    IUnknown* list = make_list(api);
    EXPECT_EQ(register_item(list, L"X", L"BID"), S_OK);
    EXPECT_EQ(register_item(list, L"X", L"ASK"), E_FAIL);
    // The client fetches the fields from inside the update, as its decoding does.
    std::vector<std::string> answers;
    // Slot 25 is asked only for real updates. The scripted "event list 1" has the same id but two
    // arguments, so the count must be tested before rgvarg[2] is read. DISPPARAMS stores arguments
    // last to first, which makes rgvarg[2] the first of three: the item.
    list_sink.on_event = [&](DISPID id, const DISPPARAMS& p) {
        if (id != 1 || p.cArgs != 3) {
            return;
        }
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(call_slot(list, 25, p.rgvarg[2].bstrVal, LONG{2}, LONG{32}, &out), S_OK);
        answers.push_back(arg_text(out));
        VariantClear(&out);
    };
    pump();
    VARIANT item = bstr_variant(L"X");
    EXPECT_EQ(call_slot(list, 12, item), S_OK);
    VariantClear(&item);
    pump();
    // Seven events: five queued by StartUpdates, one by the first registration and one by
    // UnregisterItems. In the two updates the second argument counts 1, 2, while the third is the
    // number written after $item, 3 and then 0.
    ASSERT_EQ(list_sink.events.size(), 7u);
    const received expected[] = {{1, {"\"X\"", "0"}},     {3, {}},
                                 {9, {"1", "2"}},         {2, {"\"7\""}},
                                 {4, {"1", "0", "3"}},    {1, {"\"X\"", "1", "3"}},
                                 {1, {"\"X\"", "2", "0"}}};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(list_sink.events[i].dispid, expected[i].dispid) << i;
        EXPECT_EQ(list_sink.events[i].args, expected[i].args) << i;
    }
    // The first update carries fields and is answered with an array; the second has none and
    // leaves the answer empty.
    EXPECT_EQ(answers, (strings{"vt:8204", "vt:0"})); // 8204: VT_ARRAY | VT_VARIANT
    EXPECT_EQ(call_slot(list, 13), S_OK);
    // A slot that is not implemented still leaves a line in the log, with its number and result.
    EXPECT_EQ(call_slot(list, 9), E_NOTIMPL);
    list->Release(); // its sink is still attached: the log says so
    unadvise(api, api_events_iid, 1);
    api->Release();
    strings lines = log_lines();
    ASSERT_GT(lines.size(), 7u);
    // Skips the seven lines of the start-up: create, run, qi, find, advise, Initialize and the
    // status event. The ASSERT_GT above keeps begin() + 7 inside the vector.
    EXPECT_EQ(strings(lines.begin() + 7, lines.end()),
              (strings{"api 14 CreateList",
                       "list qi IRtList",
                       "list find IRtListEvents",
                       "list advise 1",
                       "list 8 put_Source \"SRC\"",
                       "list 17 StartUpdates 3",
                       "list 11 RegisterItems \"X\" \"BID\"",
                       "list 11 RegisterItems \"X\" \"ASK\" -> 0x80004005",
                       "event list 1 \"X\" 0",
                       "event list 3",
                       "event list 9 1 2",
                       "event list 2 \"7\"",
                       "event list 4 1 0 3",
                       "event list 1 \"X\" 1 3",
                       "list 25 UpdatedFields \"X\" 2 32",
                       "list 12 UnregisterItems \"X\"",
                       "event list 1 \"X\" 2 0",
                       "list 25 UpdatedFields \"X\" 2 32",
                       "list 13",
                       "list 9 -> 0x80004001",
                       "list destroyed (sinks attached: 1)",
                       "api find VireoDesktopDataAPIEvents",
                       "api unadvise 1",
                       "api destroyed"}));
    EXPECT_EQ(list_sink.refs(), 0u);
}

// The answer of the updated-fields query as rows of cells, read through SafeArrayPtrOfIndex and
// checked against the storage order the client relies on: element (i, j) at i + j * rows.
std::string answer_text(HRESULT hr, VARIANT& v) {
    char text[64];
    if (hr != S_OK) {
        std::snprintf(text, sizeof text, "fail 0x%08lX", static_cast<unsigned long>(hr));
        return text;
    }
    if (v.vt == VT_EMPTY) {
        return "empty";
    }
    // Anything but a two-dimensional array of VARIANTs is reported by its type number, so the
    // index arithmetic below can count on two dimensions.
    if (v.vt != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(v.parray) != 2) {
        return "vt:" + std::to_string(v.vt);
    }
    LONG lower[2], upper[2];
    // SafeArray functions number dimensions from 1, hence d + 1.
    for (UINT d = 0; d < 2; ++d) {
        SafeArrayGetLBound(v.parray, d + 1, &lower[d]);
        SafeArrayGetUBound(v.parray, d + 1, &upper[d]);
    }
    // Bounds are inclusive, so an array without rows has an upper bound one below its lower one:
    // "fields()" gives 0 rows and the text "0x2:".
    LONG rows = upper[0] - lower[0] + 1, columns = upper[1] - lower[1] + 1;
    EXPECT_EQ(v.parray->cbElements, sizeof(VARIANT));
    std::string out = std::to_string(rows) + "x" + std::to_string(columns) + ":";
    VARIANT* data = nullptr;
    SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
    for (LONG i = 0; i < rows; ++i) {
        out += i == 0 ? "" : ",";
        for (LONG j = 0; j < columns; ++j) {
            LONG index[2] = {lower[0] + i, lower[1] + j};
            VARIANT* cell = nullptr;
            SafeArrayPtrOfIndex(v.parray, index, reinterpret_cast<void**>(&cell));
            // Storage runs down the columns. For "fields(A 1 2, B 3 4)" there are 2 rows and 3
            // columns, stored as A, B, 1, 3, 2, 4; cell (1, 2) is at 1 + 2 * 2 = 5, the value 4.
            EXPECT_EQ(cell, data + i + j * rows);
            out += " ";
            // Doubles get a prefix so that the text tells them from integers: a scripted r8:100
            // prints as "r8:100", a plain 100 as "100". References are marked too, then followed
            // to their value.
            if (cell->vt == VT_R8) {
                std::snprintf(text, sizeof text, "r8:%g", cell->dblVal);
                out += text;
            } else if (cell->vt == (VT_R8 | VT_BYREF)) {
                std::snprintf(text, sizeof text, "ref:r8:%g", *cell->pdblVal);
                out += text;
            } else if (cell->vt == (VT_VARIANT | VT_BYREF)) {
                out += "vref:" + arg_text(*cell->pvarVal);
            } else if (cell->vt == VT_EMPTY) {
                out += "empty";
            } else {
                out += arg_text(*cell);
            }
        }
    }
    // Must come before the caller's VariantClear, because a SafeArray that is still locked cannot
    // be destroyed.
    SafeArrayUnaccessData(v.parray);
    return out;
}

TEST_F(data_api_test, updated_fields_answer_in_every_scripted_shape) {
    // Each scripted field becomes one row of the answer, its name in the first column and its
    // values after it. Names may be numbers, as in "7 3.5", and $item and $field take the
    // arguments of the registration.
    const struct {
        const wchar_t* fields;
        const char* answer;
    } rows[] = {
        {L"", "empty"},
        {L"fields empty", "empty"},
        {L"fields fail 0x80004005", "fail 0x80004005"},
        {L"fields()", "0x2:"},
        {L"fields(BID 1.5, VENUE \"X\")", "2x2: \"BID\" r8:1.5, \"VENUE\" \"X\""},
        {L"fields(A 1 2, B 3 4)", "2x3: \"A\" 1 2, \"B\" 3 4"},
        {L"fields(A r8:100, B 0.1, C 1e300, D 100, E empty, F ref:r8:1.5, G vref:\"v\")",
         "7x2: \"A\" r8:100, \"B\" r8:0.1, \"C\" r8:1e+300, \"D\" 100, \"E\" empty, "
         "\"F\" ref:r8:1.5, \"G\" vref:\"v\""},
        {L"fields(A 1.5, B 2.5, 7 3.5)", "3x2: \"A\" r8:1.5, \"B\" r8:2.5, 7 r8:3.5"},
        {L"fields(\"\\u00e9\\uD800\" \"a;b # c\")", "1x2: \"\\u00E9\\uD800\" \"a;b # c\""},
        {L"fields($item $field)", "1x2: \"X\" \"BID\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.answer));
        set_script(std::wstring(L"after list 11: update $item 0 ") + row.fields);
        LONG result = 0;
        IUnknown* api = start(result);
        ASSERT_NE(api, nullptr);
        IUnknown* list = make_list(api);
        // Stays in place if no update arrives, so a failure shows that the query was never made
        // rather than a wrong answer.
        std::string answer = "(not asked)";
        // No filter on the event is needed here: the script's only list event is the update, which
        // has three arguments.
        list_sink.on_event = [&](DISPID, const DISPPARAMS& p) {
            VARIANT out;
            VariantInit(&out);
            // The result is handed on and not expected to be S_OK, since one row scripts a failure
            // of the query itself.
            HRESULT hr = call_slot(list, 25, p.rgvarg[2].bstrVal, LONG{2}, LONG{32}, &out);
            answer = answer_text(hr, out);
            VariantClear(&out);
        };
        EXPECT_EQ(register_item(list, L"X", L"BID"), S_OK);
        pump();
        EXPECT_EQ(answer, row.answer);
        // Outside an update the query answers nothing.
        VARIANT out;
        VariantInit(&out);
        BSTR x = SysAllocString(L"X");
        EXPECT_EQ(call_slot(list, 25, x, LONG{2}, LONG{32}, &out), S_OK);
        EXPECT_EQ(out.vt, VT_EMPTY);
        SysFreeString(x);
        unadvise(list, list_events_iid, list_cookie);
        list->Release();
        unadvise(api, api_events_iid, 1);
        api->Release();
        // The callback refers to list and answer of this pass, while the sink is a member that
        // outlives them, so it is emptied before they go out of scope.
        list_sink.on_event = nullptr;
    }
}

TEST_F(data_api_test, events_for_a_released_list_are_dropped_and_the_dll_can_unload) {
    set_script(L"after list 17: liststatus 1 0 3; after list 17: image 1");
    LONG result = 0;
    IUnknown* api = start(result);
    ASSERT_NE(api, nullptr);
    // StartUpdates inside make_list queues the two events. Nothing is dispatched before the
    // release below, so both are still pending when the list goes.
    IUnknown* list = make_list(api);
    unadvise(list, list_events_iid, list_cookie);
    list->Release(); // before its two events were dispatched
    pump();
    EXPECT_TRUE(list_sink.events.empty());
    using can_unload = HRESULT(STDAPICALLTYPE*)();
    auto unload = reinterpret_cast<can_unload>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "DllCanUnloadNow")));
    // The API object is still alive, so the DLL must refuse to unload; after its release the same
    // query answers S_OK.
    EXPECT_EQ(unload(), S_FALSE);
    unadvise(api, api_events_iid, 1);
    api->Release();
    EXPECT_EQ(unload(), S_OK);
    // The class object's code lies in the DLL, so COM has to let go of it before FreeLibrary. The
    // cookie and the handle are then reset, since neither refers to anything any more.
    CoRevokeClassObject(class_cookie_);
    class_cookie_ = 0;
    FreeLibrary(dll_);
    dll_ = nullptr;
    // Read only after FreeLibrary, because the unloading itself writes the last line.
    strings lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "list destroyed (events dropped: 2)"),
              lines.end());
    EXPECT_EQ(strings(lines.end() - 2, lines.end()), (strings{"api destroyed", "dll unload"}));
}

TEST_F(data_api_test, inside_rules_fire_before_the_call_returns_up_to_the_unload_query) {
    // The rules cover a numbered slot, a detach, a release and the unload query, so events also
    // come at moments when the client has already let go of the object.
    set_script(LR"(inside api 7: status 3; inside api 7: status 1
inside list 11 #1: update $item 0 fields(BID 1.5)
inside list unadvise: image 1
inside api release: status 4
inside dll unload: status 0; inside dll unload: liststatus 1 0 3)");
    LONG result = 0;
    IUnknown* api = start(result);
    ASSERT_NE(api, nullptr);
    // No message dispatched: both came inside Initialize, in the order written.
    ASSERT_EQ(api_sink.events.size(), 2u);
    EXPECT_EQ(api_sink.events[1].args, strings{"1"});
    IUnknown* list = make_list(api);
    EXPECT_EQ(register_item(list, L"X", L"BID"), S_OK);
    ASSERT_EQ(list_sink.events.size(), 1u);
    // Its answer waits for the query, asked after the event as well as inside it; once.
    BSTR x = SysAllocString(L"X");
    VARIANT out;
    VariantInit(&out);
    // The first query after the event takes the update's answer; the second, with the same
    // arguments, finds it used up and gets an empty value.
    EXPECT_EQ(call_slot(list, 25, x, LONG{2}, LONG{32}, &out), S_OK);
    EXPECT_EQ(answer_text(S_OK, out), "1x2: \"BID\" r8:1.5");
    VariantClear(&out);
    EXPECT_EQ(call_slot(list, 25, x, LONG{2}, LONG{32}, &out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);
    SysFreeString(x);
    // Detached sinks are kept for the late events, and let go after the unload query.
    unadvise(list, list_events_iid, list_cookie);
    // The image event fired inside the detaching still reaches the sink, and the remaining
    // reference shows that the simulator holds on to it afterwards.
    EXPECT_EQ(list_sink.events.size(), 2u);
    EXPECT_EQ(list_sink.refs(), 1u);
    list->Release();
    unadvise(api, api_events_iid, 1);
    api->Release();
    // Status 4 arrives during the release, although the sink was detached before it.
    EXPECT_EQ(api_sink.events.size(), 3u);
    using can_unload = HRESULT(STDAPICALLTYPE*)();
    auto unload = reinterpret_cast<can_unload>(
        reinterpret_cast<void*>(GetProcAddress(dll_, "DllCanUnloadNow")));
    // The query answers S_OK and, before it returns, delivers one last event to each sink: the
    // API's fourth and the list's third. Only then do both reference counts fall to 0.
    EXPECT_EQ(unload(), S_OK);
    EXPECT_EQ(api_sink.events.size(), 4u);
    EXPECT_EQ(list_sink.events.size(), 3u);
    EXPECT_EQ(api_sink.refs(), 0u);
    EXPECT_EQ(list_sink.refs(), 0u);
    strings lines = log_lines();
    auto from = std::find(lines.begin(), lines.end(), "list 11 RegisterItems \"X\" \"BID\"");
    // The last two events stand after both "destroyed" lines, which pins down that they come from
    // the unload query and not from the releases.
    EXPECT_EQ(strings(from, lines.end()),
              (strings{"list 11 RegisterItems \"X\" \"BID\"", "event list 1 \"X\" 1 0",
                       "list 25 UpdatedFields \"X\" 2 32", "list 25 UpdatedFields \"X\" 2 32",
                       "list find IRtListEvents", "list unadvise 1", "event list 2 1",
                       "list destroyed", "api find VireoDesktopDataAPIEvents", "api unadvise 1",
                       "event api 1 4", "api destroyed", "event api 1 0", "event list 4 1 0 3"}));
}

TEST_F(data_api_test, a_scenario_that_does_not_parse_fails_creation_and_says_where) {
    // Field A has one value and B none, so the rows differ in length. The valid first line does
    // not help: the whole script is refused, and the log holds the error alone, without an "api
    // create".
    set_script(L"after api 7: status 1\nafter list 11: update $item 0 fields(A 1, B)");
    HRESULT hr = S_OK;
    EXPECT_EQ(create_api(&hr), nullptr);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(log_lines(), strings{"scenario error: line 2: rows of different lengths"});
}

} // namespace
} // namespace SIM_TEST

namespace SIM_TEST {
namespace {

// Through the prefix's registration, as feedsrv creates it: COM loads the DLL named there and
// unloads it again once the last object is gone. Skipped when the class is not registered.
TEST(registry, the_registered_class_loads_creates_and_unloads) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT,
                      L"CLSID\\{70B3E69B-E207-412E-8A27-E94A01F96728}\\InprocServer32", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        GTEST_SKIP() << "the simulator is not registered (scripts/register-sim)";
    }
    wchar_t model[32] = {};
    // The registry counts in bytes, not characters, so the size is that of the whole buffer. The
    // zeroed buffer keeps the text terminated.
    DWORD size = sizeof model;
    EXPECT_EQ(RegQueryValueExW(key, L"ThreadingModel", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(model), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The test enters a single-threaded apartment below. With this model COM creates the object in
    // that same apartment and returns a direct pointer, which calls by slot number need.
    EXPECT_STREQ(model, L"Apartment");

    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // The process id keeps runs at the same time from sharing a log, and a leftover file of that
    // name is deleted so that the first line belongs to this run.
    std::wstring log = std::wstring(dir) + L"sim_test_registry_" +
                       std::to_wstring(GetCurrentProcessId()) + L".log";
    DeleteFileW(log.c_str());
    SetEnvironmentVariableW(L"CV_SIM_LOG", log.c_str());
    // Script and mode are unset so that nothing inherited changes the outcome: Initialize must
    // give its unscripted 0.
    SetEnvironmentVariableW(L"CV_SIM_SCRIPT", nullptr);
    SetEnvironmentVariableW(L"CV_SIM_MODE", nullptr);
    // Exactly S_OK is required; S_FALSE would mean that COM was already initialised on this
    // thread.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    if (object != nullptr) {
        LONG result = 2;
        IUnknown* api = nullptr;
        EXPECT_EQ(object->QueryInterface(api_iid, reinterpret_cast<void**>(&api)), S_OK);
        EXPECT_EQ(call_slot(api, 7, &result), S_OK);
        EXPECT_EQ(result, 0);
        api->Release();
        object->Release();
    }
    // COM frees a DLL only when it reports no more use, so both references must be gone by now.
    // CoUninitialize then unloads whatever is still loaded for the apartment.
    CoFreeUnusedLibraries();
    CoUninitialize();
    std::vector<std::string> lines;
    std::ifstream in(log.c_str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Closed first, because Windows may refuse to delete a file that is still open.
    in.close();
    DeleteFileW(log.c_str());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "api create");
    // This line shows that COM really unloaded the DLL, which is why the log is read after
    // CoUninitialize.
    EXPECT_EQ(lines.back(), "dll unload");
}

} // namespace
} // namespace SIM_TEST
