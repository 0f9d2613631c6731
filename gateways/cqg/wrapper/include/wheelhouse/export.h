// SPDX-License-Identifier: Apache-2.0
// Symbols of Wheelhouse.dll.
#ifndef WHEELHOUSE_EXPORT_H_
#define WHEELHOUSE_EXPORT_H_

#ifdef WHEELHOUSE_BUILDING_DLL
// Taken only where WHEELHOUSE_BUILDING_DLL is defined; other code imports the symbols instead.
#define WHEELHOUSE_API __declspec(dllexport)
#else
#define WHEELHOUSE_API __declspec(dllimport)
#endif

#endif  // WHEELHOUSE_EXPORT_H_
