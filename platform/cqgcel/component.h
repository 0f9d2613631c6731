// SPDX-License-Identifier: Apache-2.0
// The substitute CQGCEL component ("CQG.CQGCEL.4"): apartment-threaded, with
// Startup, Shutdown, APIConfiguration and one connection point for its
// default source interface. Events are fired asynchronously on the thread
// that created it, from a message it posts to its own hidden window, as a
// real single-threaded component does.
#ifndef CQGCEL_COMPONENT_H_
#define CQGCEL_COMPONENT_H_

#include <ocidl.h>
#include <olectl.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "cqgcel.h"
#include "dispatch_object.h"
#include "script.h"

namespace cqgcel {

class Component final
    : public DispatchObject<Component, ICQGCEL, IConnectionPointContainer, IConnectionPoint> {
 public:
  Component();
  ~Component();

  // ICQGCEL, on the component's thread.
  STDMETHODIMP Startup() override;
  STDMETHODIMP Shutdown() override;
  STDMETHODIMP get_APIConfiguration(IDispatch** value) override;

  // IConnectionPointContainer and IConnectionPoint, on the component's thread.
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections**) override;

  // Queues a firing and wakes the component's thread. Any thread.
  void Post(Firing firing, long count);

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM, LPARAM);
  void FirePosted();
  void Fire(const Firing& firing);

  HWND window_ = nullptr;
  ComPtr<IDispatch> configuration_;
  std::vector<std::pair<DWORD, ComPtr<IDispatch>>> sinks_;
  DWORD next_cookie_ = 1;
  long number_ = 0;  // the creation number the script gave
  std::mutex posted_mutex_;
  std::deque<std::pair<Firing, long>> posted_;
  LiveObject counted_;
};

}  // namespace cqgcel

#endif  // CQGCEL_COMPONENT_H_
