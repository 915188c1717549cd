/*
 * Exercises the locking one- and two-dimensional views over a variant's SAFEARRAY: extents,
 * element addresses, index checks and the arrays they refuse. An array is made inside a variant
 * that owns it, a view is laid over it, and the descriptor's cLocks is read to see that the lock
 * lasts exactly as long as the view. Expected failures go through outcome, which turns either the
 * lambda's text or the thrown result's name into one string to compare.
 */
#include "W/com_array.h"

#include "com_test_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using test::outcome;

constexpr ULONG variant_size = sizeof(VARIANT);

// A variant owning a new SAFEARRAY of `type`; bounds are given dimension 1 first.
void make_array(W::variant& owner, VARTYPE type, std::initializer_list<SAFEARRAYBOUND> bounds) {
    owner.vt = VT_ARRAY | type;
    // SafeArrayCreate takes a non-const pointer but only reads the bounds, so casting away the
    // const of the list's storage changes nothing.
    owner.parray = SafeArrayCreate(type, static_cast<UINT>(bounds.size()),
                                   const_cast<SAFEARRAYBOUND*>(bounds.begin()));
    ASSERT_NE(owner.parray, nullptr);
}

TEST(com_array, view_2d_addresses_dimension_1_fastest_whatever_the_lower_bounds) {
    W::variant owner;
    make_array(owner, VT_VARIANT, {{3, 1}, {2, 1}}); // 3 x 2, both from 1
    for (LONG i = 0; i < 3; ++i)
        for (LONG j = 0; j < 2; ++j) {
            // The system's indices start at the lower bound, here 1, while the view's start at 0
            // whatever the bound is.
            LONG index[] = {i + 1, j + 1};
            VARIANT value;
            value.vt = VT_I4, value.lVal = 10 * i + j;
            ASSERT_EQ(SafeArrayPutElement(owner.parray, index, &value), S_OK);
        }
    {
        // The view has a scope of its own so that its destructor has run before the lock count is
        // read again below.
        W::array_view_2d view(owner, VT_VARIANT, variant_size);
        EXPECT_EQ(view.extent(), 3);
        EXPECT_EQ(view.extent2(), 2);
        EXPECT_EQ(owner.parray->cLocks, 1u);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 2; ++j)
                EXPECT_EQ(view.element(i, j).as_int(), 10 * i + j);
        // Dimension 1 varies fastest, so element (2, 1) lies at 2 + 1 * 3 = 5, the last of the
        // six.
        EXPECT_EQ(&view.element(2, 1), static_cast<W::variant*>(owner.parray->pvData) + 5);
        // {3, 0} would fall on offset 3, still inside the block, so each index has to be checked
        // against its own extent; a check of the flat offset alone would let it through.
        const int outside[][2] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}};
        for (const auto& ij : outside)
            EXPECT_EQ(outcome([&] { return std::to_string(view.element(ij[0], ij[1]).vt); }),
                      "E_INVALIDARG");
    }
    EXPECT_EQ(owner.parray->cLocks, 0u);
}

TEST(com_array, view_counts_elements_from_the_bounds) {
    struct row {
        ULONG elements;
        LONG lower;
    } rows[] = {{4, -5}, {1, 0}, {0, 0}, {0, 7}};
    // The lower bound must not leak into the extent: four elements from -5 count as 4, and none
    // from 7 as 0.
    for (const row& r : rows) {
        W::variant owner;
        make_array(owner, VT_BSTR, {{r.elements, r.lower}});
        W::array_view view(owner, VT_BSTR, sizeof(BSTR));
        EXPECT_EQ(view.extent(), static_cast<int>(r.elements));
        if (r.elements) {
            EXPECT_EQ(&view.element<BSTR>(0), owner.parray->pvData);
            // The index equals the element count, one past the last, which is the nearest one that
            // must be refused.
            EXPECT_EQ(outcome([&] { return std::to_string(view.element<BSTR>(r.elements) != 0); }),
                      "E_INVALIDARG");
        }
    }
}

TEST(com_array, empty_variant_gives_an_empty_view_without_a_lock) {
    // A variant holding nothing stands for an array without elements and is accepted, whereas one
    // holding a plain number is an error.
    W::variant empty;
    W::array_view view(empty, VT_VARIANT, variant_size);
    EXPECT_EQ(view.extent(), 0);
    EXPECT_EQ(outcome([&] { return std::to_string(view.element(0).vt); }), "E_INVALIDARG");
    W::array_view_2d view_2d(empty, VT_VARIANT, variant_size);
    EXPECT_EQ(view_2d.extent2(), 0);

    W::variant number;
    number.vt = VT_I4;
    EXPECT_EQ(outcome([&] { return std::to_string(W::array_view(number, VT_I4, 4).extent()); }),
              "E_INVALIDARG");
}

TEST(com_array, views_refuse_arrays_of_the_wrong_kind_and_leave_them_unlocked) {
    // In the "feature flags" row the tag claims VARIANTs and the expected size of 8 fits the VT_I8
    // elements, so only the descriptor's features can give the array away.
    struct row {
        const char* name;
        VARTYPE type;
        std::initializer_list<SAFEARRAYBOUND> bounds;
        VARTYPE claimed_type; // what the variant's tag says the elements are
        ULONG expected_size;
        bool two_dimensional;
        // The extent as text when the view can be made, otherwise the name of the thrown result.
        const char* result;
    } rows[] = {
        {"BSTR elements", VT_BSTR, {{2, 0}}, VT_BSTR, variant_size, false, "E_INVALIDARG"},
        {"element size", VT_VARIANT, {{2, 0}}, VT_VARIANT, variant_size + 8, false, "E_INVALIDARG"},
        {"feature flags", VT_I8, {{2, 0}}, VT_VARIANT, 8, false, "E_INVALIDARG"},
        {"one dimension", VT_VARIANT, {{3, 0}}, VT_VARIANT, variant_size, true, "E_INVALIDARG"},
        {"two dimensions in the 1-D view",
         VT_VARIANT,
         {{3, 0}, {2, 0}},
         VT_VARIANT,
         variant_size,
         false,
         "E_INVALIDARG"},
        {"three dimensions",
         VT_VARIANT,
         {{3, 0}, {2, 0}, {1, 0}},
         VT_VARIANT,
         variant_size,
         true,
         "E_INVALIDARG"},
        {"fits", VT_VARIANT, {{3, 0}, {2, 0}}, VT_VARIANT, variant_size, true, "3"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        W::variant owner;
        make_array(owner, r.type, r.bounds);
        // Overwriting the tag after creation lets a row misstate its element type while the
        // descriptor keeps its true features and size.
        owner.vt = VT_ARRAY | r.claimed_type;
        EXPECT_EQ(outcome([&] {
                      if (r.two_dimensional)
                          return std::to_string(
                              W::array_view_2d(owner, VT_VARIANT, r.expected_size).extent());
                      return std::to_string(
                          W::array_view(owner, VT_VARIANT, r.expected_size).extent());
                  }),
                  r.result);
        // This holds for the row that fits too, because its view is a temporary that dies inside
        // the lambda.
        EXPECT_EQ(owner.parray->cLocks, 0u);
        owner.vt = VT_ARRAY | r.type; // so that the array is freed as what it is
    }
}

TEST(com_array, a_failing_lock_throws_e_unexpected_and_a_dimensionless_array_is_refused) {
    // Hand-made descriptors reach the failures that a well-formed array never shows.
    VARIANT storage[1];
    // A SAFEARRAY declares room for one bound, which is enough for the zero and one dimensions
    // used here.
    SAFEARRAY descriptor{};
    descriptor.fFeatures = FADF_VARIANT;
    descriptor.cbElements = variant_size;
    descriptor.pvData = storage;
    SAFEARRAY* pointer = &descriptor;
    W::variant by_ref; // by reference, so that clearing it leaves the descriptor alone
    by_ref.vt = VT_ARRAY | VT_VARIANT | VT_BYREF, by_ref.pparray = &pointer;

    descriptor.cDims = 0; // no dimension 1: not the one-dimensional array the view is for
    EXPECT_EQ(outcome([&] {
                  return std::to_string(W::array_view(by_ref, VT_VARIANT, variant_size).extent());
              }),
              "E_INVALIDARG");
    EXPECT_EQ(descriptor.cLocks, 0u);

    descriptor.cDims = 1;
    // One element from 0 gives the descriptor a valid shape, so the lock is the step that fails.
    descriptor.rgsabound[0] = {1, 0};
    descriptor.cLocks = 0xFFFF; // the system allows no more locks
    EXPECT_EQ(outcome([&] {
                  return std::to_string(W::array_view(by_ref, VT_VARIANT, variant_size).extent());
              }),
              "E_UNEXPECTED");
    // A lock that was never taken must not be released: an unlock on the failure path would leave
    // 0xFFFE here.
    EXPECT_EQ(descriptor.cLocks, 0xFFFFu);
}

} // namespace
