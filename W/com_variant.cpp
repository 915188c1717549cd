/*
 * Reads and writes automation values where they live, following by-reference forms to the storage
 * they point at. Conversions switch on the exact type tag and never coerce; a reference to a
 * variant is resolved by referenced() and handed to the same method again. That recursion ends
 * after one step, because referenced() refuses a target that is itself such a reference.
 * Assignments build the new string before touching the old one.
 */
#include "W/com_variant.h"

#include "TK/text_buffer.h"
#include "W/com_error.h"

namespace W {
namespace {

constexpr VARTYPE variant_reference = VT_VARIANT | VT_BYREF;

// A by-reference value whose pointer is null has nothing to read or write.
template <typename T>
T& through(T* pointer) {
    if (!pointer)
        throw_com_error(e_invalidarg);
    return *pointer;
}

} // namespace

variant& variant::operator=(const char* utf8) {
    TK::wide_text_buffer wide;
    if (utf8)
        wide.append_utf8(utf8); // malformed bytes are already replaced by U+FFFD
    return *this = wide.data() ? wide.data() : L"";
}

variant& variant::operator=(const wchar_t* text) {
    // The new string is made before the old value goes: `text` may point into that value.
    if (vt == (VT_BSTR | VT_BYREF)) {
        // The variant keeps its tag and pointer here; only the BSTR in the referenced slot is
        // freed and replaced.
        BSTR& target = through(pbstrVal);
        BSTR fresh = make_bstr(text);
        SysFreeString(target);
        target = fresh;
    } else if (vt == variant_reference) {
        // The target's own tag picks the branch there, so it may be retyped to VT_BSTR while this
        // variant stays a reference.
        referenced() = text;
    } else {
        BSTR fresh = make_bstr(text);
        // Clearing frees the old value and resets the tag to VT_EMPTY, so tag and string must be
        // set afterwards.
        VariantClear(this);
        vt = VT_BSTR;
        bstrVal = fresh;
    }
    return *this;
}

std::int32_t variant::as_int() const {
    switch (vt) {
    case VT_I2:
        return iVal;
    case VT_I4:
        return lVal;
    case VT_I2 | VT_BYREF:
        return through(piVal);
    case VT_I4 | VT_BYREF:
        return through(plVal);
    case variant_reference:
        return referenced().as_int();
    default:
        throw_com_error(e_invalidarg);
    }
}

double variant::as_double() const {
    switch (vt) {
    case VT_I2:
        return iVal;
    case VT_I4:
        return lVal;
    case VT_R4:
        return fltVal;
    case VT_R8:
        return dblVal;
    case VT_I2 | VT_BYREF:
        return through(piVal);
    case VT_I4 | VT_BYREF:
        return through(plVal);
    case VT_R4 | VT_BYREF:
        return through(pfltVal);
    case VT_R8 | VT_BYREF:
        return through(pdblVal);
    case variant_reference:
        return referenced().as_double();
    default:
        throw_com_error(e_invalidarg);
    }
}

BSTR variant::as_bstr() const {
    switch (vt) {
    case VT_BSTR:
        return bstrVal;
    case VT_BSTR | VT_BYREF:
        return through(pbstrVal);
    case variant_reference:
        return referenced().as_bstr();
    default:
        throw_com_error(e_invalidarg);
    }
}

narrow_text variant::as_text() const {
    return bstr_to_text(as_bstr());
}

variant& variant::referenced() const {
    if (vt != variant_reference)
        throw_com_error(e_invalidarg);
    VARIANT& target = through(pvarVal);
    // Automation forbids a reference to a reference; refusing it also rules out cycles.
    if (target.vt == variant_reference)
        throw_com_error(e_invalidarg);
    return static_cast<variant&>(target);
}

void variant::get_array(SAFEARRAY*& array, VARTYPE& element_type) const {
    // Answered first, since neither tag carries VT_ARRAY and both would throw below.
    if (vt == VT_EMPTY || vt == VT_NULL) {
        array = nullptr;
        element_type = VT_NULL;
        return;
    }
    if (vt == variant_reference) {
        referenced().get_array(array, element_type);
        return;
    }
    if (!(vt & VT_ARRAY))
        throw_com_error(e_invalidarg);
    // A null pparray yields a null array with its element type, whereas scalar references throw on
    // null.
    if (vt & VT_BYREF)
        array = pparray ? *pparray : nullptr;
    else
        array = parray;
    // For example, VT_ARRAY | VT_BYREF | VT_I4 is 0x6003; clearing 0x6000 leaves 3, VT_I4.
    element_type = vt & static_cast<VARTYPE>(~(VT_ARRAY | VT_BYREF));
}

} // namespace W
