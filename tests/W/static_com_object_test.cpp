/*
 * Tests the base for COM objects that live as long as the program. A minimal class factory is
 * derived from it, and one static instance is queried and released more often than it was
 * referenced.
 */
#include "W/static_com_object.h"

#include <gtest/gtest.h>

namespace {

// Only the interface's own methods are written here; QueryInterface, AddRef and Release come from
// the base.
class factory final : public W::static_com_object<IClassFactory, IID_IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

factory the_factory;

TEST(static_com_object, answers_for_iunknown_and_its_interface_only) {
    // Converted to the interface pointer first, because that is the address a caller must receive,
    // for IUnknown as well.
    IClassFactory* expected = &the_factory;
    struct row {
        const IID* iid;
        HRESULT result;
        void* object;
    };
    const row rows[] = {
        {&IID_IUnknown, S_OK, expected},
        {&IID_IClassFactory, S_OK, expected},
        {&IID_IDispatch, E_NOINTERFACE, nullptr},
        {&IID_IMessageFilter, E_NOINTERFACE, nullptr},
    };
    for (const row& r : rows) {
        // Not null beforehand, so the E_NOINTERFACE rows show that QueryInterface stores null on
        // failure.
        void* object = &the_factory; // written over in every case
        EXPECT_EQ(the_factory.QueryInterface(*r.iid, &object), r.result);
        EXPECT_EQ(object, r.object);
    }
    EXPECT_EQ(the_factory.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(static_com_object, keeps_no_count) {
    // Releases past the references handed out leave the static object alone.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(the_factory.Release(), 1u);
    // Still 2 after three releases: the results are fixed values, where a real count would have
    // dropped below zero.
    EXPECT_EQ(the_factory.AddRef(), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(the_factory.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);
}

} // namespace
