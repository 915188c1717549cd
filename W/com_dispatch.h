#pragma once

#include "TK/no_copy.h"
#include "W/com_variant.h"
#include "W/wide_text.h"

#include <windows.h>

#include <oaidl.h>

#include <cstdint>

namespace W {

// The implementation half of a COM object: the reference count its face(s) forward to. The
// last Release destroys the whole object through the virtual destructor.
class i_impl_glue : TK::no_copy {
public:
    virtual ~i_impl_glue() = 0;

    ULONG add_ref();
    ULONG release();

private:
    LONG ref_count_ = 0;
};

// The implementation half of a dispatch object; i_dispatch_impl is its COM face.
class i_dispatch_glue : public i_impl_glue {
public:
    // Thrown by invoke or put to describe a failure in the caller's EXCEPINFO.
    struct exception {
        WORD code;
        wide_text source;      // null when there is none
        wide_text description; // null when there is none
    };

    virtual const IID* interface_id() const = 0;
    virtual DISPID dispid_of(const wchar_t* name) = 0; // negative when unknown
    virtual void invoke(DISPID dispid, std::int32_t argc, variant* argv, variant& result);
    virtual void put(DISPID dispid, variant* argv);

    // What the face's GetIDsOfNames and Invoke do.
    HRESULT get_ids_of_names(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT dispatch(DISPID dispid, REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* error);
};

// The IDispatch face of `Self`, which has i_dispatch_glue as its second base. A template rather
// than an extra virtual, so that the vtable is exactly IDispatch's.
template <class Self>
class i_dispatch_impl : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == *glue().interface_id()) {
            AddRef();
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return glue().add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return glue().release(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        return glue().get_ids_of_names(riid, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     UINT*) override {
        return glue().dispatch(dispid, riid, flags, params, result, error);
    }

protected:
    i_dispatch_impl() = default;
    ~i_dispatch_impl() = default;

private:
    i_dispatch_glue& glue() { return *static_cast<Self*>(this); }
};

} // namespace W
