#pragma once

#include "W/owned.h"

#include <windows.h>

#include <unknwn.h>

namespace W {

template <class T>
struct interface_traits {
    using type = T*;
    static T* none() { return nullptr; }
    static bool holds(T* p) { return p != nullptr; }
    static void close(T* p) { p->Release(); }
};

// Holds one reference to a COM interface and releases it once. Trap: construction from a raw
// pointer adopts the reference that pointer already carries (no AddRef), as a creating call or
// QueryInterface hands one over.
template <class T>
class com_ptr : public owned<interface_traits<T>> {
public:
    using owned<interface_traits<T>>::owned;

    T* operator->() const { return this->get(); }
    // For the void** out-parameter of CoCreateInstance and QueryInterface.
    void** put_void() noexcept { return reinterpret_cast<void**>(this->put()); }
};

} // namespace W
