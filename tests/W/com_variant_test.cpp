/*
 * Checks how W::variant converts, lends and replaces the value it holds, directly and through
 * by-reference variants. The first test is a table: each row fills a variant, and its three
 * conversions are compared as text, with a thrown com_error turned into text by test::outcome. The
 * other tests compare pointers, types and string units after as_bstr, text assignment and
 * get_array. Since the tests write vt and the union members by hand, they also have to keep track
 * of who owns each string and array.
 */
#include "W/com_variant.h"

#include "com_test_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using test::outcome;
using test::units;

// W::variant adds no data to VARIANT, so a pointer to one can stand where a VARIANT pointer is
// wanted, as pvarVal does below.
static_assert(sizeof(W::variant) == sizeof(VARIANT));

// Values that by-reference variants point to, fresh for every row.
struct targets {
    // The numbers repeat those of the direct rows, so a by-reference row expects the same text as
    // its direct one. 0.5 and 2.25 are exact in binary and print without rounding.
    SHORT i2 = -2;
    LONG i4 = 7;
    FLOAT r4 = 0.5f;
    DOUBLE r8 = 2.25;
    // Owned here and only borrowed by the variants that point to it. An assignment through such a
    // variant replaces this pointer, so the destructor frees whichever string is here by then.
    BSTR text = SysAllocString(L"\x00e9");
    W::variant inner;
    ~targets() { SysFreeString(text); }
};

// %g drops trailing zeros, so 7.0 gives "7", where std::to_string would give "7.000000".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

TEST(com_variant, conversions_accept_exactly_their_types) {
    struct row {
        const char* name;
        void (*set)(W::variant& v, targets& t);
        // Each expected cell is either the converted value or the name of the thrown result.
        const char* as_int;
        const char* as_double;
        const char* as_text;
    } rows[] = {
        {"empty", [](W::variant&, targets&) {}, "E_INVALIDARG", "E_INVALIDARG", "E_INVALIDARG"},
        {"null", [](W::variant& v, targets&) { v.vt = VT_NULL; }, "E_INVALIDARG", "E_INVALIDARG",
         "E_INVALIDARG"},
        {"I2", [](W::variant& v, targets&) { v.vt = VT_I2, v.iVal = -2; }, "-2", "-2",
         "E_INVALIDARG"},
        {"I4", [](W::variant& v, targets&) { v.vt = VT_I4, v.lVal = 7; }, "7", "7", "E_INVALIDARG"},
        {"R4", [](W::variant& v, targets&) { v.vt = VT_R4, v.fltVal = 0.5f; }, "E_INVALIDARG",
         "0.5", "E_INVALIDARG"},
        {"R8", [](W::variant& v, targets&) { v.vt = VT_R8, v.dblVal = 2.25; }, "E_INVALIDARG",
         "2.25", "E_INVALIDARG"},
        {"BSTR", [](W::variant& v, targets&) { v = L"\x00e9"; }, "E_INVALIDARG", "E_INVALIDARG",
         "\xC3\xA9"},
        {"null BSTR", [](W::variant& v, targets&) { v.vt = VT_BSTR, v.bstrVal = nullptr; },
         "E_INVALIDARG", "E_INVALIDARG", ""},
        {"lone surrogate",
         [](W::variant& v, targets&) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"\xD800"); },
         "E_INVALIDARG", "E_INVALIDARG", "E_UNEXPECTED"},
        {"BOOL", [](W::variant& v, targets&) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; },
         "E_INVALIDARG", "E_INVALIDARG", "E_INVALIDARG"},
        {"UI4", [](W::variant& v, targets&) { v.vt = VT_UI4, v.ulVal = 7; }, "E_INVALIDARG",
         "E_INVALIDARG", "E_INVALIDARG"},
        {"I2 by ref", [](W::variant& v, targets& t) { v.vt = VT_I2 | VT_BYREF, v.piVal = &t.i2; },
         "-2", "-2", "E_INVALIDARG"},
        {"I4 by ref", [](W::variant& v, targets& t) { v.vt = VT_I4 | VT_BYREF, v.plVal = &t.i4; },
         "7", "7", "E_INVALIDARG"},
        {"R4 by ref", [](W::variant& v, targets& t) { v.vt = VT_R4 | VT_BYREF, v.pfltVal = &t.r4; },
         "E_INVALIDARG", "0.5", "E_INVALIDARG"},
        {"R8 by ref", [](W::variant& v, targets& t) { v.vt = VT_R8 | VT_BYREF, v.pdblVal = &t.r8; },
         "E_INVALIDARG", "2.25", "E_INVALIDARG"},
        {"BSTR by ref",
         [](W::variant& v, targets& t) { v.vt = VT_BSTR | VT_BYREF, v.pbstrVal = &t.text; },
         "E_INVALIDARG", "E_INVALIDARG", "\xC3\xA9"},
        {"I4 by null ref", [](W::variant& v, targets&) { v.vt = VT_I4 | VT_BYREF, v.plVal = 0; },
         "E_INVALIDARG", "E_INVALIDARG", "E_INVALIDARG"},
        {"ref to I4",
         [](W::variant& v, targets& t) {
             t.inner.vt = VT_I4, t.inner.lVal = 7;
             v.vt = VT_VARIANT | VT_BYREF, v.pvarVal = &t.inner;
         },
         "7", "7", "E_INVALIDARG"},
        {"ref to I2 by ref",
         [](W::variant& v, targets& t) {
             // Two steps to the value: v refers to inner, and inner refers to i2. This is still
             // accepted, because only the first step is a reference to a variant.
             t.inner.vt = VT_I2 | VT_BYREF, t.inner.piVal = &t.i2;
             v.vt = VT_VARIANT | VT_BYREF, v.pvarVal = &t.inner;
         },
         "-2", "-2", "E_INVALIDARG"},
        {"ref to BSTR",
         [](W::variant& v, targets& t) {
             t.inner = L"x";
             v.vt = VT_VARIANT | VT_BYREF, v.pvarVal = &t.inner;
         },
         "E_INVALIDARG", "E_INVALIDARG", "x"},
        {"ref to ref",
         [](W::variant& v, targets& t) {
             // Following references until a plain value turns up would never end here; the
             // expected E_INVALIDARG means a second reference to a variant is refused.
             t.inner.vt = VT_VARIANT | VT_BYREF, t.inner.pvarVal = &t.inner; // a cycle
             v.vt = VT_VARIANT | VT_BYREF, v.pvarVal = &t.inner;
         },
         "E_INVALIDARG", "E_INVALIDARG", "E_INVALIDARG"},
        {"null ref",
         [](W::variant& v, targets&) { v.vt = VT_VARIANT | VT_BYREF, v.pvarVal = nullptr; },
         "E_INVALIDARG", "E_INVALIDARG", "E_INVALIDARG"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared before v, so that it is destroyed after it and v never outlives what it points
        // to.
        targets t;
        W::variant v;
        r.set(v, t);
        VARTYPE before = v.vt;
        EXPECT_EQ(outcome([&] { return std::to_string(v.as_int()); }), r.as_int);
        EXPECT_EQ(outcome([&] { return number(v.as_double()); }), r.as_double);
        EXPECT_EQ(outcome([&] { return std::string(v.as_text().c_str()); }), r.as_text);
        // A conversion reads the value and must not coerce the variant in place.
        EXPECT_EQ(v.vt, before);
        if (t.inner.vt == (VT_VARIANT | VT_BYREF))
            t.inner.vt = VT_EMPTY; // not owned: nothing for VariantClear to follow
    }
}

// Pointers are compared rather than text: equality proves that no copy was made, so the caller
// must not free the result.
TEST(com_variant, as_bstr_lends_the_string_it_holds) {
    targets t;
    W::variant v;
    v.vt = VT_BSTR | VT_BYREF, v.pbstrVal = &t.text;
    EXPECT_EQ(v.as_bstr(), t.text);
    t.inner = L"y";
    v.vt = VT_VARIANT | VT_BYREF, v.pvarVal = &t.inner;
    EXPECT_EQ(v.as_bstr(), t.inner.bstrVal);
    EXPECT_EQ(&v.referenced(), &t.inner);
    // A null BSTR is a valid empty string and comes back as null, not as an error. Overwriting vt
    // loses nothing, since v held only a reference.
    v.vt = VT_BSTR, v.bstrVal = nullptr;
    EXPECT_EQ(v.as_bstr(), nullptr);
    EXPECT_EQ(outcome([&] { return std::to_string(v.referenced().vt); }), "E_INVALIDARG");
}

TEST(com_variant, assigning_text_stores_a_bstr_or_writes_through_the_reference) {
    targets t;
    W::variant v;

    v = "A\xFF"; // lenient: the bad byte becomes U+FFFD
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(units(v.bstrVal), L"A\xFFFD");

    // Frees the string before vt is overwritten by hand; after that nothing would know that v held
    // one.
    VariantClear(&v);
    v.vt = VT_I4, v.lVal = 5;
    v = L"w";
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(units(v.bstrVal), L"w");

    // The text survives only if it is copied before the old string is freed.
    v = v.as_bstr(); // its own string, which the assignment replaces
    EXPECT_EQ(units(v.bstrVal), L"w");

    W::variant by_ref;
    by_ref.vt = VT_BSTR | VT_BYREF, by_ref.pbstrVal = &t.text;
    by_ref = "\xC3\xA9!";
    EXPECT_EQ(by_ref.vt, VT_BSTR | VT_BYREF);
    EXPECT_EQ(units(t.text), L"\x00e9!");

    // Assigning through a reference to a variant may change the type of its target, here from
    // VT_R8 to VT_BSTR, while the outer variant stays a reference.
    t.inner.vt = VT_R8, t.inner.dblVal = 1;
    W::variant reference;
    reference.vt = VT_VARIANT | VT_BYREF, reference.pvarVal = &t.inner;
    reference = L"in";
    EXPECT_EQ(reference.vt, VT_VARIANT | VT_BYREF);
    EXPECT_EQ(t.inner.vt, VT_BSTR);
    EXPECT_EQ(units(t.inner.bstrVal), L"in");

    W::variant null_ref;
    null_ref.vt = VT_BSTR | VT_BYREF, null_ref.pbstrVal = nullptr;
    EXPECT_EQ(outcome([&] { return (null_ref = L"x").vt == 0 ? "" : "assigned"; }), "E_INVALIDARG");
}

TEST(com_variant, get_array_finds_the_array_held_referenced_or_none) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(array, nullptr);
    W::variant owner;
    // From here owner holds the array; the rows below only borrow it.
    owner.vt = VT_ARRAY | VT_BSTR, owner.parray = array;
    // A by-reference array may point to a null array pointer: that counts as no array, yet its
    // element type is still reported.
    SAFEARRAY* no_array = nullptr;

    struct row {
        const char* name;
        VARTYPE vt;
        void* pointer;
        SAFEARRAY* array;
        VARTYPE element_type;
    } rows[] = {
        {"empty", VT_EMPTY, nullptr, nullptr, VT_NULL},
        {"null", VT_NULL, nullptr, nullptr, VT_NULL},
        {"array", VT_ARRAY | VT_BSTR, array, array, VT_BSTR},
        {"array by ref", VT_ARRAY | VT_BSTR | VT_BYREF, &owner.parray, array, VT_BSTR},
        {"null array by ref", VT_ARRAY | VT_VARIANT | VT_BYREF, &no_array, nullptr, VT_VARIANT},
        {"null reference to an array", VT_ARRAY | VT_I4 | VT_BYREF, nullptr, nullptr, VT_I4},
        {"ref to array", VT_VARIANT | VT_BYREF, &owner, array, VT_BSTR},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        W::variant v;
        // byref shares its storage with parray and pvarVal, so one assignment serves every row.
        v.vt = r.vt, v.byref = r.pointer;
        // Neither starting value is expected by a row, so a match shows that get_array wrote both
        // outputs, even when it found no array.
        SAFEARRAY* found = reinterpret_cast<SAFEARRAY*>(1);
        VARTYPE type = 0;
        v.get_array(found, type);
        EXPECT_EQ(found, r.array);
        EXPECT_EQ(type, r.element_type);
        v.vt = VT_EMPTY; // borrowed
    }
    // Unlike empty and null, which count as having no array, a value of another type is an error.
    const VARTYPE not_arrays[] = {VT_I4, VT_BSTR, VT_I4 | VT_BYREF};
    for (VARTYPE vt : not_arrays) {
        W::variant v;
        v.vt = vt;
        SAFEARRAY* found = nullptr;
        VARTYPE type = 0;
        // The comma yields "found" only if get_array returns without throwing.
        EXPECT_EQ(outcome([&] { return v.get_array(found, type), std::string("found"); }),
                  "E_INVALIDARG");
        // The VT_BSTR case never set a string pointer, so the type is taken back before anything
        // could try to free one.
        v.vt = VT_EMPTY;
    }
}

} // namespace
