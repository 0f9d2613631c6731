// SPDX-License-Identifier: Apache-2.0
// The component's type library: its identity, loading it from the
// registry, and reading its named constants.
#ifndef WHEELHOUSE_SRC_TYPE_LIBRARY_H_
#define WHEELHOUSE_SRC_TYPE_LIBRARY_H_

#include <oaidl.h>

#include <string_view>

#include "wheelhouse/com_ptr.h"
#include "wheelhouse/variant.h"

namespace cqg {

inline constexpr wchar_t kComponentProgId[] = L"CQG.CQGCEL.4";

// LoadRegTypeLib of {51F35562-AEB4-4AB3-99E8-AC9666344B64}, version 4.0,
// locale 0; throws a ComError naming it (TYPE_E_LIBNOTREGISTERED when it
// is not registered). The library is not bound to an apartment. Any thread.
ComPtr<ITypeLib> LoadComponentTypeLibrary();

// The value of the enumeration constant `name` declared in `library`;
// throws a ComError (TYPE_E_ELEMENTNOTFOUND) when there is none. Any thread.
Variant TypeLibraryConstant(ITypeLib& library, std::wstring_view name);

}  // namespace cqg

#endif  // WHEELHOUSE_SRC_TYPE_LIBRARY_H_
