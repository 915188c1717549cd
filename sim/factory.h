// The class factory of the data API class and the count of live objects, shared by both forms of
// the simulator: the DLL (DllGetClassObject) and the local server (CoRegisterClassObject).
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <objbase.h>

namespace SIM {

// A static object: it lives as long as the module, so its own count is not kept.
IClassFactory* class_factory();

// Objects alive and server locks (LockServer), for DllCanUnloadNow and the server's end.
extern LONG live_objects;
extern LONG server_locks;

void object_made();
void object_gone();

// What the local server does when its last object or lock goes, and when an event finds its
// client gone; the DLL sets neither.
struct server_hooks {
    void (*idle)() = nullptr;
    void (*client_gone)() = nullptr;
};
extern server_hooks hooks;

// An event's result: the client's process is gone (not a failure of the client's sink).
bool client_is_gone(HRESULT hr);

} // namespace SIM
