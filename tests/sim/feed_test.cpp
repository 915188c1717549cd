// Market and firehose mode: generated updates for every registered item, fields as registered.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/sim/sim_client.h"

namespace SIM_TEST {
namespace {

// VARIANT has no destructor, so the strings in the map stay allocated until VariantClear runs on
// each value. A plain copy of this struct would share those pointers with the original, so clear
// one holder only.
struct field_seen {
    std::wstring item;
    LONG status;
    std::map<std::wstring, VARIANT> fields; // copies, cleared by the test
};

// The tests call open, which connects both sinks and routes list events to record; updates then
// collect in updates_. The sinks are members, so they are still alive when TearDown disconnects
// them.
class feed_test : public sim_fixture {
protected:
    // Starts the client as feedsrv does and registers every item once per field.
    void open(const std::vector<const wchar_t*>& items, const std::vector<const wchar_t*>& fields) {
        // An ASSERT that fails here leaves open but not the calling test, which is why the tests
        // check updates_ themselves and TearDown copes with null pointers.
        api_ = create_api();
        ASSERT_NE(api_, nullptr);
        api_cookie_ = advise(api_, api_events_iid, api_sink_);
        LONG result = 2;
        ASSERT_EQ(call_slot(api_, 7, &result), S_OK);
        pump(); // the default scenario connects
        ASSERT_EQ(api_sink_.events.size(), 1u);
        IUnknown* made = nullptr;
        ASSERT_EQ(call_slot(api_, 14, &made), S_OK);
        // QueryInterface takes a reference of its own for list_, so made can be released at once;
        // TearDown gives the list_ reference back.
        made->QueryInterface(list_iid, reinterpret_cast<void**>(&list_));
        made->Release();
        list_cookie_ = advise(list_, list_events_iid, list_sink_);
        // The recorder must be in place before the first registration below, because an update can
        // arrive inside the slot 11 call itself.
        list_sink_.on_event = [this](DISPID, const DISPPARAMS& p) { record(p); };
        ASSERT_EQ(call_slot(list_, 17, LONG{3}), S_OK);
        for (const wchar_t* item : items) {
            for (const wchar_t* field : fields) {
                VARIANT i = bstr_variant(item), f = bstr_variant(field);
                EXPECT_EQ(call_slot(list_, 11, i, f), S_OK);
                VariantClear(&i);
                VariantClear(&f);
            }
        }
    }
    // Runs inside the sink's Invoke. COM passes arguments in reverse, so rgvarg[2] is the first
    // one, the item, and rgvarg[0] the last, the status. A failed ASSERT drops the update, and a
    // wait for a fixed count then runs into its deadline.
    void record(const DISPPARAMS& p) {
        ASSERT_EQ(p.cArgs, 3u);
        ASSERT_EQ(p.rgvarg[2].vt, VT_BSTR);
        ASSERT_EQ(p.rgvarg[0].vt, VT_I4);
        field_seen seen{bstr_text(p.rgvarg[2].bstrVal), p.rgvarg[0].lVal, {}};
        VARIANT out;
        VariantInit(&out);
        // The event carries no field values, so they are fetched by calling back into the list
        // while the event is still being delivered.
        ASSERT_EQ(call_slot(list_, 25, p.rgvarg[2].bstrVal, LONG{2}, LONG{32}, &out), S_OK);
        ASSERT_EQ(out.vt, VT_ARRAY | VT_VARIANT);
        // If the bound cannot be read, upper stays -1 and the loop below does nothing.
        LONG upper = -1;
        SafeArrayGetUBound(out.parray, 1, &upper);
        VARIANT* data = nullptr;
        SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&data));
        for (LONG i = 0; i <= upper; ++i) {
            VARIANT copy;
            VariantInit(&copy);
            // The first dimension varies fastest in memory, so all names come first and then all
            // values. With three fields upper is 2: names are at 0 to 2, and the value of name 1
            // is at 1 + 2 + 1 = 4. The copy duplicates strings, so it outlives the array.
            VariantCopy(&copy, &data[i + upper + 1]);
            EXPECT_EQ(data[i].vt, VT_BSTR);
            seen.fields[bstr_text(data[i].bstrVal)] = copy;
        }
        // A locked array cannot be destroyed, so the access has to end before VariantClear.
        SafeArrayUnaccessData(out.parray);
        VariantClear(&out);
        updates_.push_back(std::move(seen));
    }
    // Dispatches messages until n updates have arrived (or a generous deadline has passed).
    void wait_for(size_t n) {
        // The unsigned subtraction stays right when the tick count wraps to zero. Running out of
        // time reports nothing here; the caller has to check the count.
        for (DWORD start = GetTickCount(); updates_.size() < n && GetTickCount() - start < 20000;) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
            pump();
        }
    }
    void TearDown() override {
        // Both pointers can be null, when open stopped early or a test never called it. The
        // objects must be released before the base TearDown, which closes COM and unloads the DLL
        // holding their code.
        if (list_ != nullptr) {
            EXPECT_EQ(call_slot(list_, 13), S_OK);
            unadvise(list_, list_events_iid, list_cookie_);
            list_->Release();
        }
        if (api_ != nullptr) {
            unadvise(api_, api_events_iid, api_cookie_);
            api_->Release();
        }
        for (field_seen& u : updates_) {
            for (auto& f : u.fields) {
                VariantClear(&f.second);
            }
        }
        sim_fixture::TearDown();
    }

    sink api_sink_{api_events_iid};
    sink list_sink_{list_events_iid};
    IUnknown* api_ = nullptr;
    IUnknown* list_ = nullptr;
    DWORD api_cookie_ = 0, list_cookie_ = 0;
    std::vector<field_seen> updates_;
};

TEST_F(feed_test, market_quotes_every_registered_item_with_its_fields) {
    set(L"CV_SIM_MODE", L"market");
    set(L"CV_SIM_RATE", L"500");
    set(L"CV_SIM_SEED", L"7");
    set(L"CV_SIM_STALE", L"0.2");
    set(L"CV_SIM_LIMIT", L"200");
    open({L"AAA", L"BBB"}, {L"BID", L"ASK", L"TRDTIM_1", L"ACVOL_1", L"VOLUME", L"XYZ"});
    wait_for(200);
    ASSERT_EQ(updates_.size(), 200u);
    std::map<std::wstring, int> per_item;
    std::set<LONG> statuses;
    for (const field_seen& u : updates_) {
        ++per_item[u.item];
        statuses.insert(u.status);
        EXPECT_FALSE(u.fields.empty());
        // Each field is checked by name: two arrive as text, every other one as a double,
        // including XYZ.
        for (const auto& [name, v] : u.fields) {
            bool text = name == L"TRDTIM_1" || name == L"ACVOL_1";
            EXPECT_EQ(v.vt, text ? VT_BSTR : VT_R8) << std::string(name.begin(), name.end());
        }
        auto bid = u.fields.find(L"BID"), ask = u.fields.find(L"ASK");
        // An update may lack one of the two fields, so the spread is compared only when both are
        // there.
        if (bid != u.fields.end() && ask != u.fields.end()) {
            EXPECT_LT(bid->second.dblVal, ask->second.dblVal);
            EXPECT_GT(bid->second.dblVal, 0);
        }
        auto time = u.fields.find(L"TRDTIM_1");
        // The type is tested again because the EXPECT above does not stop the test, and reading
        // bstrVal from a double would follow a meaningless pointer.
        if (time != u.fields.end() && time->second.vt == VT_BSTR) {
            EXPECT_EQ(SysStringLen(time->second.bstrVal), 12u); // HH:MM:SS.mmm
        }
    }
    EXPECT_EQ(per_item[L"AAA"], 100); // round robin
    EXPECT_EQ(statuses, (std::set<LONG>{0, 3, 4}));
    // Nothing beyond the limit, however long the client keeps dispatching.
    Sleep(100);
    pump();
    EXPECT_EQ(updates_.size(), 200u);
}

TEST_F(feed_test, firehose_sends_batches_as_fast_as_they_are_dispatched_with_a_time_stamp) {
    set(L"CV_SIM_MODE", L"firehose");
    set(L"CV_SIM_BATCH", L"50");
    set(L"CV_SIM_LIMIT", L"1000");
    LARGE_INTEGER before;
    // Taken before open, so that every stamp must lie between this reading and the one after the
    // last update.
    QueryPerformanceCounter(&before);
    open({L"A", L"B", L"C"}, {L"F1", L"F2"});
    // One batch per posted message: between two of them the client's loop can find its queue
    // empty (whether it does depends on the scheduling of the helper thread against it).
    std::vector<size_t> per_message;
    for (DWORD start = GetTickCount(); updates_.size() < 1000 && GetTickCount() - start < 20000;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        // The messages are dispatched here rather than through pump, so that the updates made by
        // each single message can be counted.
        for (MSG msg; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);) {
            size_t before_message = updates_.size();
            DispatchMessageW(&msg);
            if (updates_.size() != before_message) {
                per_message.push_back(updates_.size() - before_message);
            }
        }
    }
    ASSERT_EQ(updates_.size(), 1000u);
    // The limit of 1000 in batches of 50 makes exactly 20 messages with 50 updates each.
    EXPECT_EQ(per_message, std::vector<size_t>(20, 50));
    LARGE_INTEGER after;
    QueryPerformanceCounter(&after);
    double previous = 0;
    for (const field_seen& u : updates_) {
        EXPECT_EQ(u.status, 0);
        // Two fields were registered; the third is SIMTS, which comes without being registered.
        ASSERT_EQ(u.fields.size(), 3u);
        const VARIANT& stamp = u.fields.at(L"SIMTS");
        ASSERT_EQ(stamp.vt, VT_R8);
        EXPECT_GE(stamp.dblVal, static_cast<double>(before.QuadPart));
        EXPECT_LE(stamp.dblVal, static_cast<double>(after.QuadPart));
        // Equal stamps are allowed, but time must not run backwards.
        EXPECT_GE(stamp.dblVal, previous);
        previous = stamp.dblVal;
        EXPECT_EQ(u.fields.at(L"F1").vt, VT_R8);
    }
    EXPECT_EQ(updates_[0].item, L"A");
    // Items take turns, so index 4 of three items is 4 mod 3 = 1, the second one.
    EXPECT_EQ(updates_[4].item, L"B");
}

TEST_F(feed_test, market_updates_inside_a_call_come_before_it_returns_one_burst_per_tick) {
    set(L"CV_SIM_MODE", L"market");
    set(L"CV_SIM_RATE", L"0.001"); // the timer itself fires nothing here
    set(L"CV_SIM_INSIDE", L"list 11");
    set(L"CV_SIM_BURST", L"2");
    open({L"AAA"}, {L"BID", L"ASK"});
    // Inside the first registration, not dispatched: the second one found the burst spent.
    ASSERT_EQ(updates_.size(), 2u);
    EXPECT_EQ(updates_[0].item, L"AAA");
    EXPECT_EQ(updates_[1].fields.count(L"BID"), 1u);
    EXPECT_EQ(updates_[1].fields.count(L"ASK"), 0u); // not registered yet
    // A timer tick arms the next burst.
    Sleep(60);
    pump();
    VARIANT i = bstr_variant(L"AAA"), f = bstr_variant(L"LAST");
    // The tick has armed a new burst of two, so this call raises the count from 2 to 4. The same
    // call repeated without a tick in between adds nothing.
    EXPECT_EQ(call_slot(list_, 11, i, f), S_OK);
    EXPECT_EQ(updates_.size(), 4u);
    EXPECT_EQ(call_slot(list_, 11, i, f), S_OK);
    EXPECT_EQ(updates_.size(), 4u);
    VariantClear(&i);
    VariantClear(&f);
}

TEST_F(feed_test, a_call_that_names_no_call_fails_the_creation) {
    set(L"CV_SIM_MODE", L"market");
    set(L"CV_SIM_INSIDE", L"list twenty");
    HRESULT hr = S_OK;
    // open is not used here, so api_ and list_ stay null and TearDown skips them.
    EXPECT_EQ(create_api(&hr), nullptr);
    EXPECT_EQ(hr, E_INVALIDARG);
    ASSERT_FALSE(log_lines().empty());
    EXPECT_EQ(log_lines().back(),
              "settings error: CV_SIM_INSIDE: 'twenty' is not a 32-bit integer");
}

} // namespace
} // namespace SIM_TEST
