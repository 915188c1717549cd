#include "W/com_array.h"

#include "W/com_error.h"

#include <cstdint>

namespace W {
namespace {

// The feature flag an array of `element_type` must carry among FADF_BSTR, FADF_UNKNOWN and
// FADF_VARIANT: it tells the system how to free the elements, so it has to match the type.
USHORT feature_of(VARTYPE element_type) {
    switch (element_type) {
    case VT_BSTR:
        return FADF_BSTR;
    case VT_VARIANT:
        return FADF_VARIANT;
    case VT_UNKNOWN:
        return FADF_UNKNOWN;
    default:
        return 0;
    }
}

constexpr USHORT element_features = FADF_BSTR | FADF_UNKNOWN | FADF_VARIANT; // 0xB00

} // namespace

array_view::array_view(const variant& value, VARTYPE element_type, ULONG element_size)
    : array_view(value, element_type, element_size, 1) {}

array_view::array_view(const variant& value, VARTYPE element_type, ULONG element_size,
                       UINT dimensions) {
    SAFEARRAY* array = nullptr;
    VARTYPE found_type = VT_NULL;
    value.get_array(array, found_type);
    if (!array)
        return;
    if (found_type != element_type ||
        (array->fFeatures & element_features) != feature_of(element_type) ||
        array->cbElements != element_size || SafeArrayGetDim(array) != dimensions)
        throw_com_error(e_invalidarg);
    if (SafeArrayLock(array) != S_OK)
        throw_com_error(e_unexpected);
    array_ = array;
    data_ = array->pvData;
    try {
        extent_ = dimension_extent(1);
    } catch (...) {
        // The destructor does not run for a constructor that throws: give the lock back here.
        SafeArrayUnlock(array_);
        throw;
    }
}

array_view::~array_view() {
    if (array_)
        SafeArrayUnlock(array_); // nothing to do about a failure while letting go
}

std::size_t array_view::checked(std::int32_t i, std::int32_t extent) {
    if (i < 0 || i >= extent)
        throw_com_error(e_invalidarg);
    return static_cast<std::size_t>(i);
}

std::int32_t array_view::dimension_extent(UINT dimension) const {
    LONG lower = 0;
    LONG upper = 0;
    if (SafeArrayGetUBound(array_, dimension, &upper) != S_OK ||
        SafeArrayGetLBound(array_, dimension, &lower) != S_OK)
        throw_com_error(e_unexpected);
    std::int64_t count = std::int64_t{upper} - lower + 1;
    if (count > INT32_MAX)
        throw_com_error(e_unexpected);
    return count < 0 ? 0 : static_cast<std::int32_t>(count);
}

array_view_2d::array_view_2d(const variant& value, VARTYPE element_type, ULONG element_size)
    : array_view(value, element_type, element_size, 2) {
    // From here on a throw unlocks through the base's destructor.
    if (array_)
        extent2_ = dimension_extent(2);
}

} // namespace W
