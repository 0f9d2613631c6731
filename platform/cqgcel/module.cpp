// SPDX-License-Identifier: Apache-2.0
// The DLL's entry points: class objects, registration, unloading.
#include "module.h"

#include <initguid.h>  // defines the GUIDs of cqgcel.h in this file

#include <olectl.h>

#include <atomic>
#include <string>

#include "component.h"
#include "cqgcel.h"
#include "script.h"
#include "test_control.h"

namespace cqgcel {
namespace {

// Serves the DLL's two classes to COM and keeps the module-wide state they rely on. DllMain stores
// the instance handle, from which ModulePath finds the DLL's file, and that path leads to the type
// library and the registered server entry. DllGetClassObject hands out a ClassFactory for the
// component or the test control, whose CreateInstance makes the object. Registration writes the
// type library and both classes to the registry, while DllInstall handles the library alone.
HINSTANCE module_instance = nullptr;
std::atomic<long> live_objects{0};

constexpr wchar_t kProgId[] = L"CQG.CQGCEL.4";
constexpr wchar_t kControlProgId[] = L"CQG.CQGCELTestControl.1";

template <class Object>
class ClassFactory final : public ComObject<ClassFactory<Object>, IClassFactory> {
 public:
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // Make returns the object with one reference, held by a temporary that ends with this
    // statement. A successful QueryInterface adds the caller's own; a failed one adds none, and
    // the object is destroyed here.
    return Object::Make()->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

std::wstring Text(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// A null name sets the key's default value. The size is in bytes and includes the terminator:
// "Both" gives (4 + 1) * 2 = 10.
HRESULT SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return HRESULT_FROM_WIN32(status);
}

HRESULT RegisterComClass(REFCLSID clsid, const wchar_t* prog_id, const wchar_t* description,
                      const wchar_t* threading_model) {
  const std::wstring clsid_key = L"CLSID\\" + Text(clsid);
  // The list is built before the loop starts, so all seven writes are attempted in order even when
  // one fails; the loop then returns the first failure.
  for (HRESULT hr : {SetValue(clsid_key, nullptr, description),
                     SetValue(clsid_key + L"\\InprocServer32", nullptr, ModulePath()),
                     SetValue(clsid_key + L"\\InprocServer32", L"ThreadingModel", threading_model),
                     SetValue(clsid_key + L"\\ProgID", nullptr, prog_id),
                     SetValue(clsid_key + L"\\TypeLib", nullptr, Text(LIBID_CQGCEL)),
                     SetValue(prog_id, nullptr, description),
                     SetValue(std::wstring(prog_id) + L"\\CLSID", nullptr, Text(clsid))}) {
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void UnregisterComClass(REFCLSID clsid, const wchar_t* prog_id) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + Text(clsid)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, prog_id);
}

HRESULT RegisterOwnTypeLibrary() {
  ComPtr<ITypeLib> library;
  std::wstring path = ModulePath();
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.GetAddressOf());
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(library.Get(), path.data(), nullptr);
}

HRESULT UnregisterOwnTypeLibrary() { return UnRegisterTypeLib(LIBID_CQGCEL, 4, 0, 0, SYS_WIN64); }

}  // namespace

LiveObject::LiveObject() : maker_(GetCurrentThreadId()) { ++live_objects; }
// Runs on the thread that drops the owner's last reference, and calls into the script, which takes
// its lock, when that is not the maker's thread.
LiveObject::~LiveObject() {
  --live_objects;
  if (GetCurrentThreadId() != maker_) Script::Instance().RecordForeignRelease();
}
long LiveObjectCount() { return live_objects; }

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(module_instance, path.data(), static_cast<DWORD>(path.size()));
  // The length leaves out the terminator, so this trims the padding; a failed call gives 0 and so
  // an empty path.
  path.resize(length);
  return path;
}

HINSTANCE ModuleInstance() { return module_instance; }

ComPtr<ITypeInfo> OwnTypeInfo(REFGUID guid) {
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> info;
  // REGKIND_NONE loads the library without registering it. info stays null when the load fails or
  // the library does not describe this guid.
  if (SUCCEEDED(LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, library.GetAddressOf()))) {
    library->GetTypeInfoOfGuid(guid, info.GetAddressOf());
  }
  return info;
}

}  // namespace cqgcel

using cqgcel::ClassFactory;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    cqgcel::module_instance = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_CQGCEL) return ClassFactory<cqgcel::Component>::Make()->QueryInterface(iid, out);
  if (clsid == CLSID_CQGCELTestControl) {
    return ClassFactory<cqgcel::TestControl>::Make()->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// The module stays loaded: its process-wide script outlives any object.
STDAPI DllCanUnloadNow() { return S_FALSE; }

STDAPI DllRegisterServer() {
  // The library goes first, and each later step runs only if those before it succeeded. Whichever
  // step fails, the caller gets SELFREG_E_CLASS.
  HRESULT hr = cqgcel::RegisterOwnTypeLibrary();
  if (SUCCEEDED(hr)) {
    hr = cqgcel::RegisterComClass(CLSID_CQGCEL, cqgcel::kProgId, L"CQGCEL substitute component",
                               L"Apartment");
  }
  if (SUCCEEDED(hr)) {
    hr = cqgcel::RegisterComClass(CLSID_CQGCELTestControl, cqgcel::kControlProgId,
                               L"CQGCEL substitute test control", L"Both");
  }
  return FAILED(hr) ? SELFREG_E_CLASS : S_OK;
}

// Results are ignored, so a missing key does not stop the remaining steps, and unregistering twice
// still returns S_OK.
STDAPI DllUnregisterServer() {
  cqgcel::UnregisterComClass(CLSID_CQGCEL, cqgcel::kProgId);
  cqgcel::UnregisterComClass(CLSID_CQGCELTestControl, cqgcel::kControlProgId);
  cqgcel::UnregisterOwnTypeLibrary();
  return S_OK;
}

// "regsvr32 /n /i:typelib" registers the type library alone: a prefix in
// which the component's library is known but the component is not.
STDAPI DllInstall(BOOL install, LPCWSTR command) {
  if (command == nullptr || _wcsicmp(command, L"typelib") != 0) return E_INVALIDARG;
  return install ? cqgcel::RegisterOwnTypeLibrary() : cqgcel::UnregisterOwnTypeLibrary();
}
