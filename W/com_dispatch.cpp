#include "W/com_dispatch.h"

#include "W/com_error.h"

#include <cstdint>

namespace W {
namespace {

// Called while a glue exception is being reported, where nothing may escape to the COM caller:
// a text that cannot be copied is left out.
BSTR copy_or_null(const wide_text& text) {
    if (!text.c_str())
        return nullptr;
    try {
        return make_bstr(text.c_str());
    } catch (const com_error&) {
        return nullptr;
    }
}

} // namespace

i_impl_glue::~i_impl_glue() = default;

ULONG i_impl_glue::add_ref() {
    return static_cast<ULONG>(InterlockedIncrement(&ref_count_));
}

ULONG i_impl_glue::release() {
    LONG count = InterlockedDecrement(&ref_count_);
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

void i_dispatch_glue::invoke(DISPID, std::int32_t, variant*, variant&) {
    throw_com_error(disp_e_membernotfound);
}

void i_dispatch_glue::put(DISPID, variant*) {
    throw_com_error(disp_e_membernotfound);
}

HRESULT i_dispatch_glue::get_ids_of_names(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) {
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (count != 1) {
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = DISPID_UNKNOWN;
    try {
        ids[0] = dispid_of(names[0]);
    } catch (const com_error& error) {
        return error.hr;
    }
    return ids[0] < 0 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT i_dispatch_glue::dispatch(DISPID dispid, REFIID riid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* error) {
    variant discarded; // written when the caller wants no result; cleared on every way out
    variant& target = result ? static_cast<variant&>(*result) : discarded;
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    bool call = flags == DISPATCH_METHOD || flags == DISPATCH_PROPERTYGET ||
                flags == (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    if (!call && flags != DISPATCH_PROPERTYPUT)
        return DISP_E_MEMBERNOTFOUND;
    // Marshalled calls always carry parameters; a direct caller that passes none is refused.
    if (!params || (params->cArgs != 0 && !params->rgvarg))
        return E_INVALIDARG;
    // The callback takes the count as a signed number: no call has that many arguments.
    if (params->cArgs > INT32_MAX)
        return DISP_E_BADPARAMCOUNT;
    auto* argv = static_cast<variant*>(params->rgvarg);
    try {
        if (call) {
            if (params->cNamedArgs != 0)
                return DISP_E_NONAMEDARGS;
            invoke(dispid, static_cast<std::int32_t>(params->cArgs), argv, target);
        } else {
            if (params->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            put(dispid, argv);
        }
        return S_OK;
    } catch (const com_error& failure) {
        if (failure.hr == S_OK)
            return S_OK;
        if (error) {
            error->wCode = 0;
            error->scode = failure.hr;
        }
        return DISP_E_EXCEPTION;
    } catch (const exception& failure) {
        if (error) {
            error->wCode = failure.code;
            if (failure.source.c_str())
                error->bstrSource = copy_or_null(failure.source);
            if (failure.description.c_str())
                error->bstrDescription = copy_or_null(failure.description);
        }
        return DISP_E_EXCEPTION;
    }
}

} // namespace W
