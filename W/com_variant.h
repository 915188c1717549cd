#pragma once

#include "TK/no_copy.h"
#include "W/com_bstr.h"

#include <windows.h>

#include <oleauto.h>

#include <cstdint>

namespace W {

// Owns one VARIANT and has exactly its layout, so that the argument array of an Invoke call can
// be read as an array of W::variant. Conversions accept only the exact automation types listed
// with each and throw com_error(E_INVALIDARG) for anything else; they leave the value unchanged
// when they throw. A "reference to a variant" is VT_VARIANT | VT_BYREF.
class variant : public VARIANT, TK::no_copy {
public:
    variant() { VariantInit(this); }
    ~variant() { VariantClear(this); }

    // Lenient: malformed UTF-8 becomes U+FFFD. Stores a new VT_BSTR, or writes through a
    // VT_BSTR reference or a reference to a variant. On failure the old value stays.
    variant& operator=(const char* utf8);
    variant& operator=(const wchar_t* text);

    std::int32_t as_int() const; // VT_I2, VT_I4
    double as_double() const;    // VT_I2, VT_I4, VT_R4, VT_R8
    BSTR as_bstr() const;        // VT_BSTR; borrowed, may be null
    narrow_text as_text() const; // VT_BSTR as UTF-8; malformed UTF-16 throws E_UNEXPECTED

    // The variant a reference to a variant points to.
    variant& referenced() const;

    // The SAFEARRAY held (or referenced) and its element type; no array and VT_NULL for an
    // empty or null variant.
    void get_array(SAFEARRAY*& array, VARTYPE& element_type) const;
};

static_assert(sizeof(variant) == sizeof(VARIANT), "W::variant must have VARIANT's layout");

} // namespace W
