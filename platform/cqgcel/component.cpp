// SPDX-License-Identifier: Apache-2.0
#include "component.h"

#include <mutex>
#include <utility>

#include "api_configuration.h"
#include "module.h"
#include "property_bag.h"
#include "value.h"

namespace cqgcel {
namespace {

// Runs the substitute component on its creator's thread and delivers scripted events to its sinks.
// Startup, or another thread through the script, hands a Firing to Post, which queues it under
// posted_mutex_ and posts kFirePosted to a message-only window. The creating thread's message loop
// then reaches FirePosted, which drains the queue, and Fire, which invokes each sink. That thread
// must therefore pump messages, or no event arrives. sinks_ has no lock because it belongs to that
// thread.
constexpr UINT kFirePosted = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"CQGCELSubstituteEvents";

void RegisterWindowClass(WNDPROC procedure) {
  static std::once_flag once;
  std::call_once(once, [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ModuleInstance();
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);
  });
}

// The arguments are built by a callable that Fire runs on the component's thread, so the error
// object is made in the apartment that hands it out. Without a scripted error this is event 1 with
// no arguments; with one it is event 2 with the error object, or a null IDispatch, followed by the
// description.
Firing StartupAnswer() {
  const std::optional<DataErrorAnswer> answer = Script::Instance().StartupAnswer();
  if (!answer) return Firing{1, [] { return std::vector<Argument>{}; }};
  return Firing{2, [answer = *answer] {
                  Value error;
                  if (answer.with_error_object) {
                    error = Value(PropertyBag::Make(PropertyBag::Properties{
                                                        {L"Code", Value(answer.code)},
                                                        {L"Description", Value(answer.description)}})
                                      .Get());
                  } else {
                    error = Value(static_cast<IDispatch*>(nullptr));
                  }
                  return std::vector<Argument>{{error}, {Value(answer.description)}};
                }};
}

}  // namespace

Component::Component()
    : configuration_(ApiConfiguration::Make()) {
  RegisterWindowClass(&WindowProcedure);
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            ModuleInstance(), nullptr);
  // Messages sent while CreateWindowExW runs arrive before this pointer is set, so WindowProcedure
  // reads it for kFirePosted alone. Register, which lets the script post, has to come after this
  // line.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  number_ = Script::Instance().Register(this);
}

// Unregister comes first: it waits for a post in progress and stops later ones, so the script
// cannot post to a destroyed window. Sinks still advised at this point are counted as abandoned.
Component::~Component() {
  Script::Instance().Unregister(number_);
  Script::Instance().RecordAbandonedConnections(static_cast<long>(sinks_.size()));
  DestroyWindow(window_);
}

STDMETHODIMP Component::Startup() {
  if (const HRESULT failure = Script::Instance().TakeFailure(L"Startup"); FAILED(failure)) {
    return Fail(failure, L"Startup refused by the substitute");
  }
  // Queued before the startup is recorded, so an event fired by a test that waited for the startup
  // comes after this answer.
  if (Script::Instance().StartupAnswered()) Post(StartupAnswer(), 1);
  Script::Instance().RecordStartup();
  return S_OK;
}

STDMETHODIMP Component::Shutdown() {
  if (const HRESULT failure = Script::Instance().TakeFailure(L"Shutdown"); FAILED(failure)) {
    return Fail(failure, L"Shutdown refused by the substitute");
  }
  return S_OK;
}

STDMETHODIMP Component::get_APIConfiguration(IDispatch** value) {
  if (value == nullptr) return E_POINTER;
  return configuration_.CopyTo(value);
}

STDMETHODIMP Component::EnumConnectionPoints(IEnumConnectionPoints**) { return E_NOTIMPL; }

STDMETHODIMP Component::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  if (iid != DIID__ICQGCELEvents) return CONNECT_E_NOCONNECTION;
  *point = this;
  // The component is its own connection point, so a held point keeps the whole component alive.
  AddRef();
  return S_OK;
}

STDMETHODIMP Component::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = DIID__ICQGCELEvents;
  return S_OK;
}

STDMETHODIMP Component::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = this;
  AddRef();
  return S_OK;
}

STDMETHODIMP Component::Advise(IUnknown* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  ComPtr<IDispatch> events;
  // Like any connection point, it asks for the outgoing interface itself.
  if (FAILED(sink->QueryInterface(DIID__ICQGCELEvents, reinterpret_cast<void**>(events.GetAddressOf())))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = next_cookie_++;
  sinks_.emplace_back(*cookie, std::move(events));
  return S_OK;
}

STDMETHODIMP Component::Unadvise(DWORD cookie) {
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->first == cookie) {
      sinks_.erase(it);
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP Component::EnumConnections(IEnumConnections**) { return E_NOTIMPL; }

void Component::Post(Firing firing, long count) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.emplace_back(std::move(firing), count);
  }
  PostMessageW(window_, kFirePosted, 0, 0);
}

LRESULT CALLBACK Component::WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != kFirePosted) return DefWindowProcW(window, message, w, l);
  auto* component = reinterpret_cast<Component*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  ComPtr<Component> alive(component);  // a sink may release the last reference
  component->FirePosted();
  return 0;
}

void Component::FirePosted() {
  for (;;) {
    std::pair<Firing, long> next;
    {
      std::lock_guard lock(posted_mutex_);
      if (posted_.empty()) return;
      next = std::move(posted_.front());
      posted_.pop_front();
    }
    // The entry is off the queue and the lock released before a handler runs, so a handler may
    // post again or pump messages without a deadlock or a repeated entry.
    for (long n = 0; n < next.second; ++n) Fire(next.first);
  }
}

void Component::Fire(const Firing& firing) {
  std::vector<Argument> declared = firing.arguments();  // what a by-reference argument refers to
  std::vector<VARIANT> arguments;
  arguments.reserve(declared.size());
  // DISPPARAMS holds arguments last first: the declared pair (error, description) is passed as
  // (description, error).
  for (auto it = declared.rbegin(); it != declared.rend(); ++it) {
    arguments.push_back(it->referred_as == VT_EMPTY ? it->value.get() : it->value.Reference(it->referred_as));
  }
  DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
  const auto sinks = sinks_;  // a handler may unadvise
  // The copy also holds a reference to each sink, so one unadvised by an earlier handler still
  // gets this firing but not the next. A sink's failure is ignored and the rest are still called.
  for (const auto& [cookie, sink] : sinks) {
    sink->Invoke(firing.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                 nullptr, nullptr);
  }
}

}  // namespace cqgcel
