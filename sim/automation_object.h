// What the simulated API object and its lists have in common: a reference count, an IDispatch
// that the client never calls by name (it calls by slot), and a connection-point container whose
// one point is the object's own.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <ocidl.h>

namespace SIM {

// Derived provides point() (its connection_point) and final_release() (the events of "release"
// rules) and befriends this class, which deletes it when the last reference goes.
template <class Derived, class Interface>
class automation_object : public Interface, public IConnectionPointContainer {
public:
    // IUnknown (QueryInterface is the object's own)
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            // Held again while its events fire: their sinks may take and drop references.
            refs_ = 1;
            static_cast<Derived*>(this)->final_release();
            left = InterlockedDecrement(&refs_);
            if (left == 0) {
                delete static_cast<Derived*>(this);
            }
        }
        return static_cast<ULONG>(left);
    }
    // IDispatch: the client calls by slot only.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        return static_cast<Derived*>(this)->point().find(iid, point);
    }

protected:
    automation_object() = default;
    ~automation_object() = default;

private:
    LONG refs_ = 1;
};

} // namespace SIM
