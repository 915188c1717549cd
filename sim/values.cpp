/*
 * Turns scenario values into VARIANTs and VARIANTs into log text. build_fields fills a
 * two-dimensional array cell by cell through build_variant, which recurses for references and
 * parks their targets in the caller's value_store. The store must therefore outlive the use of
 * what was built: clearing it earlier leaves by-reference VARIANTs dangling. In the other
 * direction describe follows references recursively and hands strings to quote.
 */
#include "sim/values.h"

#include <charconv>
#include <cstdio>

namespace SIM {

// Passes the length explicitly, so embedded NULs survive. The cast relies on OLECHAR being 16 bits
// wide, as on Windows. Null when the allocation fails; otherwise the caller owns the string.
BSTR make_bstr(const std::u16string& text) {
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                             static_cast<UINT>(text.size()));
}

// VariantInit overwrites `out` without freeing it, so `out` must not own anything on entry.
void build_variant(const value& v, value_store& store, VARIANT& out) {
    VariantInit(&out);
    switch (v.kind) {
    case value_kind::null:
        out.vt = VT_NULL;
        break;
    case value_kind::i2:
        out.vt = VT_I2;
        out.iVal = static_cast<SHORT>(v.number);
        break;
    case value_kind::i4:
    case value_kind::sequence:
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(v.number);
        break;
    case value_kind::r4:
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(v.number);
        break;
    case value_kind::r8:
        out.vt = VT_R8;
        out.dblVal = v.number;
        break;
    case value_kind::boolean:
        out.vt = VT_BOOL;
        out.boolVal = v.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case value_kind::bstr:
        out.vt = VT_BSTR;
        out.bstrVal = make_bstr(v.text);
        break;
    case value_kind::ref: {
        // The reference stays good while the recursion below holds further values, because a
        // deque's emplace_back moves no existing element.
        VARIANT& held = store.hold();
        build_variant(*v.inner, store, held);
        // For a reference to i4 3, `held` is VT_I4 (0x0003) with lVal 3, and `out` becomes 0x4003
        // pointing at that 3. VariantClear on `out` frees nothing behind the pointer; the target
        // belongs to the store.
        out.vt = static_cast<VARTYPE>(held.vt | VT_BYREF);
        out.byref = &held.llVal; // every member of the value union starts here
        break;
    }
    case value_kind::vref: {
        VARIANT& held = store.hold();
        build_variant(*v.inner, store, held);
        out.vt = VT_VARIANT | VT_BYREF;
        out.pvarVal = &held;
        break;
    }
    default: // empty, and placeholders nobody resolved
        break;
    }
}

SAFEARRAY* new_field_array(ULONG rows, ULONG columns, VARIANT** data) {
    // The first bound is dimension 1, the one that varies fastest in storage.
    SAFEARRAYBOUND bounds[2] = {{rows, 0}, {columns, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (array == nullptr) {
        return nullptr;
    }
    // On success the array is returned still locked, and SafeArrayDestroy refuses a locked array,
    // so the caller has to unlock before anything can free it.
    if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(data)))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    return array;
}

// `out` is VT_EMPTY on every path that delivers no array, failures included.
HRESULT build_fields(const fields_answer& f, value_store& store, VARIANT& out) {
    VariantInit(&out);
    if (f.kind == fields_answer::fail) {
        return f.hr;
    }
    if (f.kind == fields_answer::empty) {
        return S_OK;
    }
    auto rows = static_cast<ULONG>(f.rows.size());
    VARIANT* data = nullptr;
    SAFEARRAY* array = new_field_array(rows, static_cast<ULONG>(f.columns), &data);
    if (array == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (ULONG i = 0; i < rows; ++i) {
        for (ULONG j = 0; j < static_cast<ULONG>(f.columns); ++j) {
            // Needs at least f.columns values in each row. With 2 rows and 3 columns, cell (1, 2)
            // lands at 1 + 2 * 2 = 5, the last of six.
            build_variant(f.rows[i][j], store, data[i + j * rows]);
        }
    }
    SafeArrayUnaccessData(array);
    // From here `out` owns the array: VariantClear destroys it together with the strings in its
    // cells.
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
    return S_OK;
}

namespace {

// Keeping T as float matters: to_chars gives the fewest digits that read back in that type, so
// 0.1f logs as 0.1, where widening to double would log 0.10000000149011612.
template <typename T>
std::string shortest(const char* prefix, T x) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return prefix + std::string(buffer, r.ptr);
}

std::string type_tag(VARTYPE vt) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "vt:0x%04X", vt);
    return buffer;
}

} // namespace

std::string quote(const wchar_t* text, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = text[i];
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == L'\n') {
            out += "\\n";
        } else if (c == L'\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out + "\"";
}

std::string quote(BSTR text) {
    return text == nullptr ? "bstr:null" : quote(text, SysStringLen(text));
}

std::string describe(const VARIANT& v) {
    VARTYPE vt = v.vt;
    if (vt == (VT_VARIANT | VT_BYREF)) {
        return v.pvarVal == nullptr ? "vref:null" : "vref:" + describe(*v.pvarVal);
    }
    // Tested before VT_BYREF because a by-reference array carries both flags and must not reach
    // the scalar code below.
    if ((vt & VT_ARRAY) != 0) {
        return type_tag(vt);
    }
    if ((vt & VT_BYREF) != 0) {
        if (v.byref == nullptr) {
            return type_tag(vt);
        }
        VARIANT plain; // a shallow copy: nothing here is freed
        // 0x4005 becomes 0x0005, VT_R8. With the flag gone the recursive call goes straight to the
        // final switch.
        plain.vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
        switch (plain.vt) {
        case VT_I2:
            plain.iVal = *v.piVal;
            break;
        case VT_I4:
            plain.lVal = *v.plVal;
            break;
        case VT_R4:
            plain.fltVal = *v.pfltVal;
            break;
        case VT_R8:
            plain.dblVal = *v.pdblVal;
            break;
        case VT_BOOL:
            plain.boolVal = *v.pboolVal;
            break;
        case VT_BSTR:
            plain.bstrVal = *v.pbstrVal;
            break;
        default:
            // Tags the original type, so the by-reference bit stays visible: a referenced VT_DATE
            // logs as vt:0x4007.
            return type_tag(vt);
        }
        return "ref:" + describe(plain);
    }
    switch (vt) {
    case VT_EMPTY:
        return "empty";
    case VT_NULL:
        return "null";
    case VT_I2:
        return "i2:" + std::to_string(v.iVal);
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_R4:
        return shortest("r4:", v.fltVal);
    case VT_R8:
        return shortest("r8:", v.dblVal);
    case VT_BOOL:
        return v.boolVal != VARIANT_FALSE ? "bool:1" : "bool:0";
    case VT_BSTR:
        return quote(v.bstrVal);
    default:
        return type_tag(vt);
    }
}

} // namespace SIM
