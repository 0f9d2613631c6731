// SPDX-License-Identifier: Apache-2.0
#include "type_library.h"

#include <oleauto.h>

#include <string>

#include "wheelhouse/com_error.h"
#include "wheelhouse/text.h"
#include "type_info_owners.h"

namespace cqg {
namespace {

// {51F35562-AEB4-4AB3-99E8-AC9666344B64}
constexpr GUID kComponentTypeLibrary = {
    0x51F35562, 0xAEB4, 0x4AB3, {0x99, 0xE8, 0xAC, 0x96, 0x66, 0x34, 0x4B, 0x64}};

}  // namespace

ComPtr<ITypeLib> LoadComponentTypeLibrary() {
  ComPtr<ITypeLib> library;
  Check(LoadRegTypeLib(kComponentTypeLibrary, 4, 0, 0, library.Put()),
        "LoadRegTypeLib({51F35562-AEB4-4AB3-99E8-AC9666344B64} 4.0)");
  return library;
}

Variant TypeLibraryConstant(ITypeLib& library, std::wstring_view name) {
  const UINT count = library.GetTypeInfoCount();
  for (UINT n = 0; n < count; ++n) {
    TYPEKIND kind;
    // A type whose kind cannot be read is passed over like one that is not an enumeration, while
    // an enumeration that fails to load ends the search with an error.
    if (FAILED(library.GetTypeInfoType(n, &kind)) || kind != TKIND_ENUM) continue;
    ComPtr<ITypeInfo> info;
    Check(library.GetTypeInfo(n, info.Put()), "ITypeLib::GetTypeInfo");
    const TypeAttributes attributes(*info.get());
    for (UINT v = 0; v < attributes->cVars; ++v) {
      const VariableDescription variable(*info.get(), v);
      // The kind is tested first because lpvarValue shares a union and holds a value only for
      // VAR_CONST.
      if (variable->varkind == VAR_CONST && MemberName(*info.get(), variable->memid) == name) {
        // The value belongs to the description, which is released on return, so a copy goes out.
        // The first match in library order wins.
        return Variant::Copy(*variable->lpvarValue);
      }
    }
  }
  throw ComError("type library constant " + Narrow(name), TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace cqg
