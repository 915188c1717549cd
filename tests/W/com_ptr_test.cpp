#include "W/com_ptr.h"

#include "owner_cases.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// A COM object of the test's own that counts its references and is kept (not deleted) after its
// last Release, so that a Release too many shows as a count below zero.
class counted final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid != IID_IUnknown) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        --refs;
        // What Release calls back into must find nothing held any more.
        if (watched && watched->get() == this)
            released_while_held = true;
        return static_cast<ULONG>(refs);
    }

    long refs = 1; // the creator's
    const W::com_ptr<IUnknown>* watched = nullptr;
    bool released_while_held = false;
};

struct object_probe {
    static constexpr bool tells_closed = true;
    static IUnknown* none() { return nullptr; }

    IUnknown* make() { return &objects.emplace_back(); }
    bool open(IUnknown* p) const { return static_cast<counted*>(p)->refs > 0; }

    std::deque<counted> objects;
};

TEST(com_ptr, releases_each_reference_once) {
    object_probe probe;
    test::run_owner_cases<W::com_ptr<IUnknown>>(probe);
    for (const counted& object : probe.objects)
        EXPECT_EQ(object.refs, 0); // released, and never once too often
}

TEST(com_ptr, release_runs_with_the_pointer_already_cleared) {
    counted object;
    W::com_ptr<IUnknown> held(&object);
    object.watched = &held;
    held.reset();
    EXPECT_FALSE(object.released_while_held);
    EXPECT_EQ(object.refs, 0);
}

TEST(com_ptr, out_parameters_of_query_interface) {
    counted object;
    {
        W::com_ptr<IUnknown> unknown(&object);
        W::com_ptr<IUnknown> same;
        ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, same.put_void()), S_OK);
        EXPECT_EQ(same.get(), &object);
        EXPECT_EQ(object.refs, 2);
        W::com_ptr<IDispatch> none;
        EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, none.put_void()), E_NOINTERFACE);
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(object.refs, 0);
}

} // namespace
