// SPDX-License-Identifier: Apache-2.0
// What Wheelhouse adds, under Wine with the substitute component:
//
//  - an event the component fires reaching a handler in both of the host's
//    sinks, against the same component calling two bare IDispatch sinks
//    (an Invoke that only counts) on a thread of our own: the overhead of
//    the dispatch layer (type-library names, arguments, handlers);
//  - a property write from the calling thread through the host's proxy
//    (cqgCEL's APIConfiguration), against a bare IDispatch::Invoke of the
//    same write on a proxy marshaled without the host.
//
// A write costs one cross-apartment round trip (some 100 us under Wine),
// and on a shared machine that round trip, like the pace of a component's
// thread firing events, moves by tens of per cent within seconds. So the
// host and the bare component live side by side, each on a
// single-threaded apartment thread pumping the same way, and their
// samples are taken in rounds, one sample of each kind a round in
// rotating order: a slow stretch of the machine falls on both. The
// substitute's control fires each event sample at the component of its
// kind, by creation number.
//
// Prints the figures as a table, and as one line "FIGURES <json>" for
// bench/run. `--quick` takes the fewest samples.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cqgcel.h"
#include "component_control.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/dispatch.h"
#include "wheelhouse/unique_handle.h"
#include "wheelhouse/variant.h"
#include "wheelhouse/wheelhouse.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr DISPID kReadyStatusCheck = 3;  // ICQGAPIConfig, cqgcel.idl
constexpr DISPID kApiConfiguration = 3;  // ICQGCEL

struct Sizes {
  long events = 10000;     // per sample
  int event_rounds = 100;  // each takes one sample of every kind of event
  long writes = 200;       // per sample
  int write_rounds = 150;  // each takes one sample of every kind of write
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Microseconds per item of `items` done by one `run`.
double time_us(long items, const std::function<void()>& run) {
  const auto started = Clock::now();
  run();
  const std::chrono::duration<double, std::micro> took = Clock::now() - started;
  return took.count() / static_cast<double>(items);
}

// Counts the events a sink gets on its component's thread, notes when a
// sample's first and last count came, and wakes the benchmark's thread
// after the last. The benchmark's thread sleeps while a sample runs:
// polling the count would take a CPU from the component's thread on a busy
// machine and pull the count's cache line, and whatever shares it, from
// that thread on every event.
class EventCounter {
 public:
  // One more event. The component's thread.
  void Count() {
    const long count = count_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count == first_.load(std::memory_order_acquire)) first_at_ = Clock::now();
    if (count == last_.load(std::memory_order_acquire)) {
      last_at_ = Clock::now();
      SetEvent(reached_.get());
    }
  }
  // Runs `fire`, which starts `counts` counts, and waits until they have
  // all come; the microseconds from the first count to the last. The
  // benchmark's thread, with nothing counted between samples.
  double Time(long counts, const std::function<void()>& fire) {
    ResetEvent(reached_.get());
    const long before = count_.load(std::memory_order_acquire);
    first_.store(before + 1, std::memory_order_release);
    last_.store(before + counts, std::memory_order_release);
    fire();
    if (WaitForSingleObject(reached_.get(), 60000) != WAIT_OBJECT_0) {
      throw std::runtime_error("the events of a sample did not all come");
    }
    const std::chrono::duration<double, std::micro> took = last_at_ - first_at_;
    return took.count();
  }

 private:
  std::atomic<long> count_{0};
  std::atomic<long> first_{0};
  std::atomic<long> last_{0};
  // Written on the component's thread before it sets reached_, read after
  // the wait for it.
  Clock::time_point first_at_;
  Clock::time_point last_at_;
  cqg::UniqueHandle reached_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The application's sink of the host figures: counts LineTimeChanged.
class CountingSink : public cqg::CELSinkBase {
 public:
  void OnLineTimeChanged(const cqg::Variant&) override { events.Count(); }
  EventCounter events;
};

// A sink with nothing between the component and the handler: its Invoke
// counts and returns.
class BareSink final : public IDispatch {
 public:
  explicit BareSink(EventCounter& events) : events_(events) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__ICQGCELEvents) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    events_.Count();
    return S_OK;
  }

 private:
  ~BareSink() = default;
  EventCounter& events_;
  std::atomic<ULONG> references_{1};
};

// The component without the host: created on a single-threaded apartment
// thread of this object's, which advises `sinks` bare sinks, marshals the
// component to the constructing thread and pumps messages until the object
// goes, as the host thread does (HostThread::pumpMessages: the same wait,
// the same wake mask, every message dispatched).
class BareComponent {
 public:
  explicit BareComponent(int sinks) {
    thread_ = std::thread([this, sinks] { Serve(sinks); });
    WaitForSingleObject(ready_.get(), INFINITE);
    if (FAILED(failure_)) {
      Stop();
      cqg::Check(failure_, "bare component");
    }
    IDispatch* proxy = nullptr;
    cqg::Check(CoGetInterfaceAndReleaseStream(stream_, IID_IDispatch, reinterpret_cast<void**>(&proxy)),
               "CoGetInterfaceAndReleaseStream");
    proxy_ = cqg::ComPtr<IDispatch>::Attach(proxy);
  }
  ~BareComponent() {
    proxy_.Reset();
    Stop();
  }
  BareComponent(const BareComponent&) = delete;
  BareComponent& operator=(const BareComponent&) = delete;

  // The component's proxy on the constructing thread.
  IDispatch* proxy() const { return proxy_.get(); }
  EventCounter& events() { return events_; }

 private:
  void Serve(int sinks) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      cqg::ComPtr<IDispatch> component;
      std::vector<std::pair<cqg::ComPtr<IConnectionPoint>, DWORD>> advised;
      failure_ = Create(component, advised, sinks);
      SetEvent(ready_.get());
      if (SUCCEEDED(failure_)) Pump();
      for (auto& [point, cookie] : advised) point->Unadvise(cookie);
    }
    CoUninitialize();
  }

  HRESULT Create(cqg::ComPtr<IDispatch>& component,
                 std::vector<std::pair<cqg::ComPtr<IConnectionPoint>, DWORD>>& advised, int sinks) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"CQG.CQGCEL.4", &clsid);
    if (SUCCEEDED(hr)) {
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, component.PutVoid());
    }
    cqg::ComPtr<IConnectionPointContainer> container;
    if (SUCCEEDED(hr)) {
      hr = component->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
    }
    for (int n = 0; SUCCEEDED(hr) && n < sinks; ++n) {
      cqg::ComPtr<IConnectionPoint> point;
      hr = container->FindConnectionPoint(DIID__ICQGCELEvents, point.Put());
      BareSink* sink = new BareSink(events_);
      DWORD cookie = 0;
      if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
      sink->Release();
      if (SUCCEEDED(hr)) advised.emplace_back(std::move(point), cookie);
    }
    if (SUCCEEDED(hr)) {
      hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, component.get(), &stream_);
    }
    return hr;
  }

  void Pump() {
    HANDLE stop = stop_.get();
    while (MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
  }

  void Stop() {
    SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
  }

  cqg::UniqueHandle ready_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  cqg::UniqueHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  EventCounter events_;
  HRESULT failure_ = S_OK;
  IStream* stream_ = nullptr;
  cqg::ComPtr<IDispatch> proxy_;
  std::thread thread_;
};

std::vector<cqg::Variant> line_time() {
  std::vector<cqg::Variant> arguments;
  arguments.emplace_back(0L);
  return arguments;
}

// One sample of events, in microseconds per event: `sizes.events` fired
// at the component numbered `component`, with `counter` counting
// `per_event` times each. Timed on the component's thread from the first
// event's count to the last's, so the sample holds the events back to back
// and not what starts them (the control's call, which reads the event's
// type description, and the wake-up of the component's thread): that is
// the same for both kinds and would only dilute their difference.
std::function<double()> event_sample(cqgcel::ComponentControl& control, long component, EventCounter& counter,
                                     long per_event, const Sizes& sizes) {
  return [&control, component, &counter, per_event, events = sizes.events] {
    const double took = counter.Time(per_event * events, [&] {
      control.FireAt(component, cqg::Variant(L"LineTimeChanged"), line_time(), events);
    });
    return took / static_cast<double>(events - 1);
  };
}

// One sample of writes, in microseconds per write: `sizes.writes` of
// `write`.
std::function<double()> write_sample(std::function<void()> write, const Sizes& sizes) {
  return [write = std::move(write), writes = sizes.writes] {
    return time_us(writes, [&] {
      for (long w = 0; w < writes; ++w) write();
    });
  };
}

// One ReadyStatusCheck write through a bare Invoke on `config`.
void bare_write(IDispatch* config) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 0;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  cqg::Check(config->Invoke(kReadyStatusCheck, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                            &params, nullptr, nullptr, nullptr),
             "IDispatch::Invoke(ReadyStatusCheck)");
}

// The same write late-bound by name, as a client without the host that
// does not keep the dispatch identifier would make it.
void bare_write_by_name(IDispatch* config) {
  wchar_t name[] = L"ReadyStatusCheck";
  LPOLESTR names[] = {name};
  DISPID id = DISPID_UNKNOWN;
  cqg::Check(config->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
             "IDispatch::GetIDsOfNames(ReadyStatusCheck)");
  bare_write(config);
}

cqg::ComPtr<IDispatch> bare_api_configuration(IDispatch* component) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  cqg::Check(component->Invoke(kApiConfiguration, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                               &none, &result, nullptr, nullptr),
             "IDispatch::Invoke(APIConfiguration)");
  return cqg::ComPtr<IDispatch>::Attach(result.pdispVal);
}

struct Figure {
  std::string figure;
  double value_us;
  std::string baseline;
  double baseline_us;
  double max_ratio;
};

// Samples of each kind of `kinds` (each run takes one sample and gives
// its microseconds per item), taken in `rounds` rounds (see the top): one
// sample of every kind a round, the kind that goes first moving on by one
// each round.
std::vector<std::vector<double>> interleaved_samples(int rounds,
                                                     const std::vector<std::function<double()>>& kinds) {
  std::vector<std::vector<double>> samples(kinds.size());
  for (const auto& kind : kinds) kind();  // proxies, identifiers and threads settled, untimed
  for (int round = 0; round < rounds; ++round) {
    for (size_t n = 0; n < kinds.size(); ++n) {
      const size_t kind = (n + static_cast<size_t>(round)) % kinds.size();
      samples[kind].push_back(kinds[kind]());
    }
  }
  return samples;
}

std::vector<double> medians(const std::vector<std::vector<double>>& samples) {
  std::vector<double> each;
  for (const std::vector<double>& kind : samples) each.push_back(median(kind));
  return each;
}

// How far apart two kinds of sample are within one stretch of the
// machine: the quartiles of their ratio round by round.
void print_round_ratios(const char* what, const std::vector<double>& value, const std::vector<double>& baseline) {
  std::vector<double> ratios;
  for (size_t round = 0; round < value.size(); ++round) ratios.push_back(value[round] / baseline[round]);
  std::sort(ratios.begin(), ratios.end());
  const size_t n = ratios.size();
  std::printf("%s, %zu rounds: median of the rounds' ratios %.3f, quartiles %.3f to %.3f\n", what, n,
              ratios[n / 2], ratios[n / 4], ratios[n * 3 / 4]);
}

std::vector<Figure> measure(const Sizes& sizes) {
  cqgcel::ComponentControl control;  // resets the substitute
  cqg::Wheelhouse host;
  CountingSink& sink = host.Init<CountingSink>();
  const long host_component = control.LatestComponent();
  std::vector<double> event_us;
  std::vector<double> write_us;
  {
    BareComponent bare(2);
    const long bare_component = control.LatestComponent();
    // The host's application sink counts each event once, the two bare
    // sinks twice.
    const std::vector<std::vector<double>> events =
        interleaved_samples(sizes.event_rounds,
                            {event_sample(control, host_component, sink.events, 1, sizes),
                             event_sample(control, bare_component, bare.events(), 2, sizes)});
    event_us = medians(events);
    print_round_ratios("Host's event against the two bare sinks", events[0], events[1]);

    const cqg::Dispatch host_config = host.Component().Get(L"APIConfiguration").AsDispatch();
    const cqg::ComPtr<IDispatch> bare_config = bare_api_configuration(bare.proxy());
    // The fourth kind, a bare Invoke on the host's own proxy, splits what
    // the host adds into its calling thread's part (Dispatch::Put) and its
    // apartment's part (the host thread and its pump).
    const std::vector<std::vector<double>> writes = interleaved_samples(
        sizes.write_rounds,
        {write_sample([&] { host_config.Put(L"ReadyStatusCheck", cqg::Variant(0L)); }, sizes),
         write_sample([&] { bare_write(bare_config.get()); }, sizes),
         write_sample([&] { bare_write_by_name(bare_config.get()); }, sizes),
         write_sample([&] { bare_write(host_config.get()); }, sizes)});
    write_us = medians(writes);
    print_round_ratios("Host's write against the bare Invoke", writes[0], writes[1]);
    print_round_ratios("Host's write against a bare Invoke on the host's proxy", writes[0], writes[3]);
    print_round_ratios("Bare Invoke on the host's proxy against the bare Invoke", writes[3], writes[1]);
  }
  host.Shutdown();
  return {{"Wheelhouse: an event to a handler in both sinks", event_us[0], "two bare IDispatch sinks",
           event_us[1], 2.0},
          {"Wheelhouse: a property write through cqgCEL", write_us[0], "bare marshaled Invoke", write_us[1], 1.05},
          {"Wheelhouse: the same write, against a bare write by name", write_us[0],
           "bare GetIDsOfNames + Invoke", write_us[2], 1.05}};
}

std::string json(const std::vector<Figure>& figures) {
  std::string out = "[";
  for (size_t n = 0; n < figures.size(); ++n) {
    const Figure& f = figures[n];
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s{\"figure\": \"%s\", \"value_us\": %.4f, \"baseline\": \"%s\", "
                  "\"baseline_us\": %.4f, \"max_ratio\": %.2f}",
                  n ? ", " : "", f.figure.c_str(), f.value_us, f.baseline.c_str(), f.baseline_us,
                  f.max_ratio);
    out += line;
  }
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  Sizes sizes;
  if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) sizes = {500, 1, 200, 1};
  try {
    auto apartment = cqg::InitializeApartment(COINIT_MULTITHREADED);
    const std::vector<Figure> figures = measure(sizes);
    for (const Figure& f : figures) {
      std::printf("%-50s %10.3f us   %-26s %10.3f us   ratio %.2f (target <= %.2f)\n",
                  f.figure.c_str(), f.value_us, f.baseline.c_str(), f.baseline_us,
                  f.value_us / f.baseline_us, f.max_ratio);
    }
    std::printf("FIGURES %s\n", json(figures).c_str());
    std::fflush(stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "wheelhouse_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
