// cqg::Variant::Copy, which every plain event argument goes through: a
// value of every kind comes out equal and independent of its source, a
// by-reference one taken by value.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "wheelhouse/bstr.h"
#include "wheelhouse/variant.h"

namespace cqg::testing {
namespace {

// A VARIANT made by the test and cleared with it.
class Source {
 public:
  explicit Source(const std::function<void(VARIANT&)>& fill) {
    VariantInit(&value_);
    fill(value_);
  }
  ~Source() { VariantClear(&value_); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_;
};

using Fill = std::function<void(VARIANT&)>;

struct Case {
  std::string name;
  Fill source;
  Fill byValue;  // the value the copy must hold
};

TEST(VariantTest, ACopyHoldsItsSourcesValueByValueAndOnItsOwn) {
  LONG referenced = 42;
  Bstr referencedText(L"by reference");
  BSTR referencedRaw = referencedText.get();
  const Fill text = [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"text"); };
  const Fill number = [](VARIANT& v) { v.vt = VT_I4, v.lVal = 42; };
  const Fill byReference = [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"by reference"); };
  const std::vector<Case> cases = {
      {"empty", [](VARIANT&) {}, {}},
      {"long", [](VARIANT& v) { v.vt = VT_I4, v.lVal = -7; }, {}},
      {"64-bit", [](VARIANT& v) { v.vt = VT_I8, v.llVal = 1LL << 40; }, {}},
      {"unsigned byte", [](VARIANT& v) { v.vt = VT_UI1, v.bVal = 200; }, {}},
      {"double", [](VARIANT& v) { v.vt = VT_R8, v.dblVal = 2.5; }, {}},
      {"boolean", [](VARIANT& v) { v.vt = VT_BOOL, v.boolVal = VARIANT_TRUE; }, {}},
      {"date", [](VARIANT& v) { v.vt = VT_DATE, v.date = 46000.25; }, {}},
      {"currency", [](VARIANT& v) { v.vt = VT_CY, v.cyVal.int64 = 12345; }, {}},
      {"text", text, {}},
      {"long by reference", [&](VARIANT& v) { v.vt = VT_BYREF | VT_I4, v.plVal = &referenced; }, number},
      {"text by reference", [&](VARIANT& v) { v.vt = VT_BYREF | VT_BSTR, v.pbstrVal = &referencedRaw; },
       byReference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Variant> copies;
    {
      const Source source(c.source);
      copies.push_back(Variant::Copy(source.get()));
      copies.push_back(copies.front().Clone());
    }  // the source is cleared: the copies hold what they hold on their own
    const Source expected(c.byValue ? c.byValue : c.source);
    for (const Variant& copy : copies) {
      EXPECT_EQ(copy.Type(), expected.get().vt);
      EXPECT_EQ(VarCmp(const_cast<VARIANT*>(&copy.get()), const_cast<VARIANT*>(&expected.get()),
                       LOCALE_USER_DEFAULT, 0),
                VARCMP_EQ);
    }
    if (copies.front().Type() == VT_BSTR) {
      EXPECT_NE(copies.front().get().bstrVal, copies.back().get().bstrVal);
    }
  }
}

}  // namespace
}  // namespace cqg::testing
