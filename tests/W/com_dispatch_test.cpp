/*
 * Drives a small dispatch object through its COM methods and checks what reaches the virtual
 * functions behind them and how their results and exceptions come back as HRESULTs. named_object
 * overrides only the interface id, the name lookup and the put; the rest comes from its bases. The
 * reference count starts at zero, so each test takes the first reference itself, and its last
 * Release must delete the object.
 */
#include "W/com_dispatch.h"

#include "W/com_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const IID object_iid = {
    0x2f0c6e11, 0x3d5a, 0x4e8b, {0x8c, 0x02, 0x17, 0x9b, 0x44, 0xd0, 0x6a, 0x31}};

// A dispatch object that knows one name and takes property puts.
class named_object : public W::i_dispatch_impl<named_object>, public W::i_dispatch_glue {
public:
    static inline int live = 0;
    LONG last_put = 0;

    named_object() { ++live; }
    ~named_object() override { --live; }

    const IID* interface_id() const override { return &object_iid; }
    DISPID dispid_of(const wchar_t* name) override {
        if (std::wstring(name) == L"Boom")
            throw W::com_error{E_FAIL};
        // The id for an unknown name is -2 and not DISPID_UNKNOWN (-1), so the test can see that
        // another negative id also means not found and still reaches the caller unchanged.
        return std::wstring(name) == L"Price" ? 5 : -2;
    }
    void put(DISPID, W::variant* argv) override { last_put = argv[0].as_int(); }
};

TEST(com_dispatch, get_ids_of_names_asks_the_glue_for_one_name_only) {
    auto* object = new named_object;
    object->AddRef();
    OLECHAR price[] = L"Price";
    OLECHAR unknown[] = L"Volume";
    OLECHAR boom[] = L"Boom";
    // The ids are preset to 9, which shows that only the requested entries are written. With two
    // names both become DISPID_UNKNOWN, even though the first is known.
    struct row {
        LPOLESTR names[2];
        UINT count;
        HRESULT hr;
        DISPID ids[2];
    } rows[] = {
        {{price}, 1, S_OK, {5, 9}},
        {{unknown}, 1, DISP_E_UNKNOWNNAME, {-2, 9}},
        {{boom}, 1, E_FAIL, {DISPID_UNKNOWN, 9}},
        {{price, price}, 2, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
    };
    for (row& r : rows) {
        DISPID ids[2] = {9, 9};
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, r.names, r.count, 0, ids), r.hr);
        EXPECT_EQ(ids[0], r.ids[0]);
        EXPECT_EQ(ids[1], r.ids[1]);
    }
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(named_object::live, 0);
}

TEST(com_dispatch, a_glue_with_put_takes_one_argument_and_default_faces_answer_their_interface) {
    auto* object = new named_object;
    object->AddRef();
    VARIANT value;
    value.vt = VT_I4, value.lVal = 17;
    // The put carries no DISPID_PROPERTYPUT named argument, as callers customarily send, and is
    // accepted all the same.
    DISPPARAMS params{&value, nullptr, 1, 0};
    EXPECT_EQ(
        object->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(object->last_put, 17);
    EXPECT_EQ(object->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_EXCEPTION); // the default invoke
    EXPECT_EQ(object->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_INVALIDARG);

    // IDispatch itself is refused although the object implements its methods; it answers only for
    // its own interface and IUnknown.
    const struct {
        const IID* iid;
        HRESULT hr;
    } rows[] = {{&object_iid, S_OK}, {&IID_IUnknown, S_OK}, {&IID_IDispatch, E_NOINTERFACE}};
    for (const auto& r : rows) {
        void* out = nullptr;
        EXPECT_EQ(object->QueryInterface(*r.iid, &out), r.hr);
        if (out) {
            // One reference remains, the test's own, so the successful query had added exactly
            // one.
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
        }
    }
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(named_object::live, 0);
}

} // namespace
