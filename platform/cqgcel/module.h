// SPDX-License-Identifier: Apache-2.0
// The substitute's DLL module: its handle and its own type library.
#ifndef CQGCEL_MODULE_H_
#define CQGCEL_MODULE_H_

#include <windows.h>
#include <oaidl.h>

#include <string>

#include "com_object.h"

namespace cqgcel {

// Full path of the DLL. Any thread.
std::wstring ModulePath();

// Instance handle of the DLL, for its window class. Any thread.
HINSTANCE ModuleInstance();

// The type description of `guid` from the type library inside the DLL,
// whether or not it is registered. Any thread; nullptr on failure.
ComPtr<ITypeInfo> OwnTypeInfo(REFGUID guid);

}  // namespace cqgcel

#endif  // CQGCEL_MODULE_H_
