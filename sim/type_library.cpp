/*
 * Writes a type library that describes the simulator's interfaces, and registers it together with
 * the local server's class under HKEY_LOCAL_MACHINE. Registration runs from register_local_server
 * through register_library, which generates the file from method tables and loads it back, to
 * register_class, which points the class at the executable and the library. A 64-bit process does
 * this for 32-bit clients first and then for its own kind. The first failing step ends the run and
 * leaves the earlier ones in place. Unregistering removes the registry entries but not the library
 * files.
 */
#include "sim/type_library.h"

#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "W/com_ptr.h"
#include "rt/vireo/vireo_api.h"

namespace SIM {
namespace {

struct parameter {
    const wchar_t* name;
    VARTYPE type; // of the value, or of what the pointer points to
    USHORT flags; // PARAMFLAG_FIN / PARAMFLAG_FOUT
    bool pointer;
};

struct method {
    int slot; // in the function table; a dispatch identifier for an event
    // Borrowed: a literal, or a string that with_fillers keeps for the life of the process.
    const wchar_t* name;
    std::vector<parameter> parameters;
};

// Returns from the enclosing function, which must itself return an HRESULT. Interfaces held in
// com_ptr are released on that early return; a raw handle such as an HKEY would stay open. The
// do/while makes the macro a single statement.
#define HR_CHECK(call)                                                                             \
    do {                                                                                           \
        HRESULT hr_ = (call);                                                                      \
        if (FAILED(hr_))                                                                           \
            return hr_;                                                                            \
    } while (0)

constexpr USHORT in = PARAMFLAG_FIN;
constexpr USHORT out = PARAMFLAG_FOUT;

// Unnamed slots keep the named ones at their positions; they take no argument.
std::vector<method> with_fillers(int first, int last, std::vector<method> named) {
    std::vector<method> all;
    size_t next = 0;
    for (int slot = first; slot <= last; ++slot) {
        // The named methods must be in ascending slot order and start no lower than first: one
        // that is never matched holds back all those after it, and they turn into fillers. For 7
        // to 14 with 7 and 14 named, Slot8 to Slot13 are filled in between.
        if (next < named.size() && named[next].slot == slot) {
            all.push_back(named[next++]);
        } else {
            // Static because the returned methods still point at these names after the call.
            // Appending to a deque does not move its elements, whereas a growing vector would move
            // short strings along with their characters.
            static std::deque<std::wstring> names; // stable addresses
            names.push_back(L"Slot" + std::to_wstring(slot));
            all.push_back({slot, names.back().c_str(), {}});
        }
    }
    return all;
}

// Describes the methods of one interface. The event interfaces are dual interfaces too, not
// dispinterfaces: Wine's marshaler of dispinterfaces asks the client's sink for IDispatch itself,
// which a sink need not answer (it answers its event interface); a dual one asks for the
// interface's own IID. Their methods stand after IDispatch's, identified by their DISPIDs.
HRESULT add_methods(ICreateTypeInfo* info, const std::vector<method>& methods, bool events,
                    int slot_size) {
    UINT index = 0;
    for (const method& m : methods) {
        std::vector<ELEMDESC> params(m.parameters.size());
        // Sized up front and never grown, since the pointer parameters' descriptions hold
        // addresses of its elements until AddFuncDesc has run.
        std::vector<TYPEDESC> pointees(m.parameters.size());
        // The method's own name comes first and the parameters follow in order, so the count
        // passed below is one more than the number of parameters.
        std::vector<LPOLESTR> names{const_cast<LPOLESTR>(m.name)};
        for (size_t i = 0; i < m.parameters.size(); ++i) {
            const parameter& p = m.parameters[i];
            ELEMDESC& e = params[i];
            e = {};
            if (p.pointer) {
                pointees[i].vt = p.type;
                e.tdesc.vt = VT_PTR;
                e.tdesc.lptdesc = &pointees[i];
            } else {
                e.tdesc.vt = p.type;
            }
            e.paramdesc.wParamFlags = p.flags;
            names.push_back(const_cast<LPOLESTR>(p.name));
        }
        FUNCDESC f{};
        // An event keeps its DISPID, which is what the sink is invoked with. Other methods get an
        // identifier derived from their slot: slot 7 gives 0x60020007.
        f.memid = events ? m.slot : 0x60020000 + m.slot;
        f.funckind = FUNC_PUREVIRTUAL;
        f.invkind = INVOKE_FUNC;
        f.callconv = CC_STDCALL;
        f.cParams = static_cast<SHORT>(params.size());
        f.lprgelemdescParam = params.empty() ? nullptr : params.data();
        // A byte offset into the function table, not an index. IDispatch fills slots 0 to 6, so
        // the first event stands at 7, which is byte 56 with 8-byte slots; slot 25 of a list is
        // byte 100 with 4-byte slots.
        f.oVft = static_cast<SHORT>((events ? 7 + static_cast<int>(index) : m.slot) * slot_size);
        f.elemdescFunc.tdesc.vt = VT_HRESULT;
        HR_CHECK(info->AddFuncDesc(index, &f));
        HR_CHECK(info->SetFuncAndParamNames(index, names.data(), static_cast<UINT>(names.size())));
        ++index;
    }
    return S_OK;
}

HRESULT add_interface(ICreateTypeLib2* lib, ITypeInfo* dispatch, const wchar_t* name,
                      const GUID& iid, const std::vector<method>& methods, bool events,
                      int slot_size) {
    W::com_ptr<ICreateTypeInfo> info;
    HR_CHECK(lib->CreateTypeInfo(const_cast<LPOLESTR>(name), TKIND_INTERFACE, info.put()));
    HR_CHECK(info->SetGuid(iid));
    HR_CHECK(info->SetTypeFlags(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
    // The base is named by a reference local to this type description, so IDispatch has to be
    // imported before it can be added as the parent. Its seven methods account for the tables
    // starting at slot 7.
    HREFTYPE base = 0;
    HR_CHECK(info->AddRefTypeInfo(dispatch, &base));
    HR_CHECK(info->AddImplType(0, base));
    HR_CHECK(add_methods(info.get(), methods, events, slot_size));
    // Comes last, because the layout is worked out from the base and the functions already added.
    return info->LayOut();
}

std::wstring class_key() {
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t clsid[40];
    StringFromGUID2(vireo::clsid_data_api, clsid, static_cast<int>(std::size(clsid)));
    return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

// Writes the unnamed value of a key, creating the key and any missing parents. The view flag picks
// the 32-bit or 64-bit side of the registry; 0 means the one native to this process.
HRESULT set_default(const std::wstring& key, const std::wstring& value, REGSAM view) {
    HKEY k = nullptr;
    LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view,
                             nullptr, &k, nullptr);
    if (e != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(e);
    }
    e = RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return HRESULT_FROM_WIN32(e);
}

} // namespace

// Kind sets the pointer size the library is written for, which need not be that of the running
// process. A 64-bit process can thus write the 32-bit library too, with all offsets computed from
// slot_size.
HRESULT write_type_library(const wchar_t* path, SYSKIND kind) {
    W::com_ptr<ITypeLib> stdole;
    HR_CHECK(LoadTypeLib(L"stdole2.tlb", stdole.put()));
    W::com_ptr<ITypeInfo> dispatch;
    HR_CHECK(stdole->GetTypeInfoOfGuid(IID_IDispatch, dispatch.put()));

    W::com_ptr<ICreateTypeLib2> lib;
    HR_CHECK(CreateTypeLib2(kind, path, lib.put()));
    const int slot_size = kind == SYS_WIN64 ? 8 : 4;
    HR_CHECK(lib->SetGuid(libid_sim));
    HR_CHECK(lib->SetName(const_cast<LPOLESTR>(L"VireoSimulator")));
    HR_CHECK(lib->SetVersion(1, 0));
    HR_CHECK(lib->SetLcid(LANG_NEUTRAL));

    HR_CHECK(
        add_interface(lib.get(), dispatch.get(), L"IVireoDesktopDataAPI", vireo::iid_data_api,
                      with_fillers(7, 14,
                                   {
                                       // [in, out]: the preset crosses, as in process
                                       {7, L"Initialize", {{L"result", VT_I4, in | out, true}}},
                                       {14, L"CreateList", {{L"list", VT_UNKNOWN, out, true}}},
                                   }),
                      false, slot_size));
    // The slot numbers are the contract with the client's function table: the marshaler finds a
    // method by its offset, so a named entry must keep its slot and its exact argument types.
    // UpdatedFields, at 25, closes the table.
    HR_CHECK(add_interface(
        lib.get(), dispatch.get(), L"IRtList", vireo::iid_rt_list,
        with_fillers(7, 25,
                     {
                         {8, L"Source", {{L"source", VT_BSTR, in, false}}},
                         {11,
                          L"RegisterItems",
                          {{L"items", VT_VARIANT, in, false}, {L"fields", VT_VARIANT, in, false}}},
                         {12, L"UnregisterItems", {{L"items", VT_VARIANT, in, false}}},
                         {17, L"StartUpdates", {{L"mode", VT_I4, in, false}}},
                         {25,
                          L"UpdatedFields",
                          {{L"item", VT_BSTR, in, false},
                           {L"what", VT_I4, in, false},
                           {L"how", VT_I4, in, false},
                           {L"fields", VT_VARIANT, out, true}}},
                     }),
        false, slot_size));
    HR_CHECK(add_interface(
        lib.get(), dispatch.get(), L"VireoDesktopDataAPIEvents", vireo::iid_data_api_events,
        {{vireo::dispid_on_status_changed, L"OnStatusChanged", {{L"status", VT_I4, in, false}}}},
        true, slot_size));
    // No fillers here: the order of the entries fixes their slots, 7 to 10, while the DISPIDs
    // identify them separately. Reordering the list would move the slots without changing the
    // DISPIDs.
    HR_CHECK(add_interface(lib.get(), dispatch.get(), L"IRtListEvents", vireo::iid_rt_list_events,
                           {{vireo::dispid_on_update,
                             L"OnUpdate",
                             {{L"item", VT_BSTR, in, false},
                              {L"sequence", VT_VARIANT, in, false},
                              {L"status", VT_I4, in, false}}},
                            {vireo::dispid_on_image, L"OnImage", {{L"image", VT_I4, in, false}}},
                            {vireo::dispid_ignored, L"OnOther", {}},
                            {vireo::dispid_on_status_change,
                             L"OnStatusChange",
                             {{L"list", VT_I4, in, false},
                              {L"source", VT_I4, in, false},
                              {L"mode", VT_I4, in, false}}}},
                           true, slot_size));
    return lib->SaveAllChanges();
}

static HRESULT register_library(const std::wstring& path, SYSKIND kind) {
    // Clears a library left by an earlier registration; the result is ignored because there may be
    // none.
    DeleteFileW(path.c_str());
    HR_CHECK(write_type_library(path.c_str(), kind));
    W::com_ptr<ITypeLib> loaded;
    // Loaded without registering, so that the explicit call below does it with this path. The
    // writer's references are already released by then, as they ended with write_type_library.
    HR_CHECK(LoadTypeLibEx(path.c_str(), REGKIND_NONE, loaded.put()));
    return RegisterTypeLib(loaded.get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
}

static HRESULT register_class(const wchar_t* exe, REGSAM view) {
    std::wstring key = class_key();
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | view, &classes) ==
        ERROR_SUCCESS) {
        // An in-process entry would be preferred by clients that accept either kind of server, and
        // they would then never start this process. A class that is not registered yet has nothing
        // to remove.
        RegDeleteTreeW(classes, L"InprocServer32");
        RegCloseKey(classes);
    }
    HR_CHECK(set_default(key, L"Vireo Desktop Data API (simulator, local server)", view));
    // Quoted so that a path with spaces is read as one program name.
    HR_CHECK(set_default(key + L"\\LocalServer32", L"\"" + std::wstring(exe) + L"\"", view));
    wchar_t libid[40];
    StringFromGUID2(libid_sim, libid, static_cast<int>(std::size(libid)));
    return set_default(key + L"\\TypeLib", libid, view);
}

HRESULT register_local_server(const wchar_t* exe) {
    std::wstring stem = exe;
    // The libraries sit beside the executable: C:\sim\server.exe gives server-32.tlb and
    // server.tlb in the same folder.
    stem = stem.substr(0, stem.rfind(L'.'));
    if (sizeof(void*) == 8) {
        HR_CHECK(register_library(stem + L"-32.tlb", SYS_WIN32));
        // Both registry views name the same executable, since a local server can serve clients of
        // either width through the marshaler.
        HR_CHECK(register_class(exe, KEY_WOW64_32KEY));
    }
    HR_CHECK(register_library(stem + L".tlb", sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32));
    return register_class(exe, 0);
}

HRESULT unregister_local_server() {
    wchar_t clsid[40];
    StringFromGUID2(vireo::clsid_data_api, clsid, static_cast<int>(std::size(clsid)));
    // Both views are cleared whatever the width of this process. The parent key is opened because
    // RegDeleteTreeW, given a subkey name, deletes that subkey along with its contents.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY classes = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0, KEY_ALL_ACCESS | view,
                          &classes) == ERROR_SUCCESS) {
            RegDeleteTreeW(classes, clsid);
            RegCloseKey(classes);
        }
    }
    for (SYSKIND kind : {SYS_WIN64, SYS_WIN32}) {
        UnRegisterTypeLib(libid_sim, 1, 0, LANG_NEUTRAL, kind); // absent: nothing to remove
    }
    // Missing entries and failed removals are not reported, so a second run succeeds as well.
    return S_OK;
}

} // namespace SIM
