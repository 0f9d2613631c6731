// SPDX-License-Identifier: Apache-2.0
// cqg::Dispatch's late-bound calls through the calling thread's proxy,
// under Wine with the host and the substitute component: how often the
// object is asked for a member's dispatch identifier. And the identifiers
// an owner keeps when several threads call it at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "support.h"
#include "test_dispatch.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/dispatch.h"
#include "wheelhouse/wheelhouse.h"

namespace cqg::testing {
namespace {

using ::testing::ElementsAreArray;

// Passes every call on to the object it wraps and counts GetIDsOfNames,
// each of which is a round trip through a proxy. Calling thread only.
class CountingDispatch final : public TestDispatch<CountingDispatch> {
 public:
  explicit CountingDispatch(Dispatch inner) : inner_(std::move(inner)) {}

  // A new owner of this object.
  Dispatch Owner() { return Dispatch::Copy(this); }
  int lookups() const { return lookups_; }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override { return inner_.get()->GetTypeInfoCount(count); }
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return inner_.get()->GetTypeInfo(index, locale, info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
    ++lookups_;
    return inner_.get()->GetIDsOfNames(iid, names, count, locale, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) override {
    return inner_.get()->Invoke(id, iid, locale, flags, params, result, exception, argument_error);
  }

 private:
  Dispatch inner_;
  int lookups_ = 0;
};

using DispatchTest = HostTest;

TEST_P(DispatchTest, AnOwnerAsksForEachNameOnceAndAgainAfterARefusal) {
  Probe::Instance().start = [](Wheelhouse& host) {
    const ComPtr<CountingDispatch> config =
        CountingDispatch::Make(host.Component().Get(L"APIConfiguration").AsDispatch());
    {
      const Dispatch owner = config->Owner();
      owner.Put(L"ReadyStatusCheck", Variant(1L));
      owner.Put(L"ReadyStatusCheck", Variant(2L));
      EXPECT_EQ(owner.Get(L"ReadyStatusCheck").AsLong(), 2);
      EXPECT_EQ(config->lookups(), 1);

      // A name the object does not know is not remembered as known.
      EXPECT_THROW(owner.Put(L"NoSuchProperty", Variant(0L)), ComError);
      EXPECT_THROW(owner.Put(L"NoSuchProperty", Variant(0L)), ComError);
      EXPECT_EQ(config->lookups(), 3);
    }
    // What an owner learnt goes with it.
    config->Owner().Put(L"ReadyStatusCheck", Variant(3L));
    EXPECT_EQ(config->lookups(), 4);
  };
  Start<ProbeApplication>();

  std::vector<std::string> writes = {"CollectionsThrowException=false", "NewInstrumentChangeMode=true",
                                     "ReadyStatusCheck=0",              "TimeZoneCode=19",
                                     "IncludeOrderTransactions=true",   "UseOrderSide=true",
                                     "ReadyStatusCheck=1",              "ReadyStatusCheck=2",
                                     "ReadyStatusCheck=3"};
  EXPECT_THAT(control().Writes(), ElementsAreArray(writes));
  ExpectNothingLeft(control());
}

WHEELHOUSE_IN_BOTH_APARTMENTS(DispatchTest);

// An object of any number of properties, free-threaded: the property named
// "P<n>" has the identifier n + 1 and the value n.
class NumberedProperties final : public TestDispatch<NumberedProperties> {
 public:
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || names[0][0] != L'P') return DISP_E_UNKNOWNNAME;
    ids[0] = std::stoi(names[0] + 1) + 1;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = id - 1;
    return S_OK;
  }
};

// The identifiers are a cache behind const members, which threads that
// share an owner (as threads of the multithreaded apartment may share a
// proxy) call at once, each asking for names the others are asking for.
TEST(DispatchCacheTest, ThreadsCallingOneOwnerAtOnceEachGetTheirProperty) {
  constexpr int kThreads = 8;
  constexpr int kNames = 1009;  // a prime: every thread's stride below visits every name
  const Dispatch owner = Dispatch::Copy(NumberedProperties::Make().get());
  std::atomic<int> wrong{0};
  std::latch together(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      together.arrive_and_wait();
      for (int n = 0; n < kNames; ++n) {
        const int property = (n * (t + 1)) % kNames;  // an order of its own
        if (owner.Get(L"P" + std::to_wstring(property)).AsLong() != property) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace cqg::testing
