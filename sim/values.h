// Scenario values as automation values, and automation values as the call log writes them.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves the automation types out of windows.h.
#include <oleauto.h>

#include <deque>
#include <string>

#include "W/com_variant.h"
#include "sim/scenario.h"

namespace SIM {

// Keeps what by-reference values point to, until the event that carries them has been handled.
class value_store {
public:
    value_store() = default;
    value_store(const value_store&) = delete;
    value_store& operator=(const value_store&) = delete;

    VARIANT& hold() { return held_.emplace_back(); }
    void clear() { held_.clear(); }

private:
    std::deque<W::variant> held_; // never moved: events point into it
};

// The value as a VARIANT the caller owns (VariantClear). Placeholders ($item...) must have been
// resolved; a sequence placeholder becomes VT_I4 0.
void build_variant(const value& v, value_store& store, VARIANT& out);

// The updated-fields query's answer: VT_EMPTY, a 2-D array of VARIANT, or a failure.
HRESULT build_fields(const fields_answer& f, value_store& store, VARIANT& out);

// Makes a rows x columns array of VARIANT (rows in dimension 1) and hands out its storage,
// element (i, j) at i + j * rows; the caller unlocks it with SafeArrayUnaccessData.
SAFEARRAY* new_field_array(ULONG rows, ULONG columns, VARIANT** data);

BSTR make_bstr(const std::u16string& text);

// The log's value syntax: 3, "X", r8:1.5, empty, ref:r8:1.5...
std::string describe(const VARIANT& v);
std::string quote(const wchar_t* text, size_t length);
std::string quote(BSTR text); // bstr:null for a null BSTR

} // namespace SIM
