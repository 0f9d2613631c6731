// SPDX-License-Identifier: Apache-2.0
// cqg::Variant::Copy, which every plain event argument goes through: a
// value of every kind comes out equal and independent of its source, a
// by-reference one taken by value. Variant::AsDispatch, which every object
// argument goes through: the object of every form of object value, and a
// clear error for what holds none. What a failed conversion says.
#include <windows.h>
#include <oleauto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_dispatch.h"
#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/dispatch.h"
#include "wheelhouse/variant.h"

namespace cqg::testing {
namespace {

// A VARIANT made by the test and cleared with it.
class Source {
 public:
  // VariantInit comes first, so a fill that does nothing leaves a valid VT_EMPTY value.
  explicit Source(const std::function<void(VARIANT&)>& fill) {
    VariantInit(&value_);
    fill(value_);
  }
  // VariantClear frees a string held directly but leaves the target of a VT_BYREF value alone, so
  // the referenced locals of a test keep their owner.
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
  // An empty function means that the source itself describes the expected value; only the
  // by-reference cases need a separate one, as their type changes from, say, VT_BYREF | VT_I4 to
  // VT_I4.
  Fill byValue;  // the value the copy must hold
};

TEST(VariantTest, ACopyHoldsItsSourcesValueByValueAndOnItsOwn) {
  LONG referenced = 42;
  Bstr referencedText(L"by reference");
  // A by-reference string points to a BSTR variable, not to the characters, so the raw pointer
  // needs a variable of its own. The string still belongs to referencedText, and both must outlive
  // the sources that refer to them.
  BSTR referencedRaw = referencedText.get();
  const Fill text = [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"text"); };
  const Fill number = [](VARIANT& v) { v.vt = VT_I4, v.lVal = 42; };
  const Fill byReference = [](VARIANT& v) { v.vt = VT_BSTR, v.bstrVal = SysAllocString(L"by reference"); };
  // The values are picked to show a loss: 1LL << 40 would become 0 if cut to 32 bits, 200 would
  // turn negative as a signed byte, and the quarter in the date is a time of day that a whole
  // number would drop.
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
      // The clone is made from the copy, not from the source, so both ways of duplicating a value
      // face the same checks.
      copies.push_back(copies.front().Clone());
    }  // the source is cleared: the copies hold what they hold on their own
    const Source expected(c.byValue ? c.byValue : c.source);
    for (const Variant& copy : copies) {
      // The type is compared on its own because VarCmp can find values of different types equal,
      // such as a long and a double.
      EXPECT_EQ(copy.Type(), expected.get().vt);
      // VarCmp takes non-const pointers, hence the casts. Its result for equality is VARCMP_EQ,
      // which is 1 and not S_OK.
      EXPECT_EQ(VarCmp(const_cast<VARIANT*>(&copy.get()), const_cast<VARIANT*>(&expected.get()),
                       LOCALE_USER_DEFAULT, 0),
                VARCMP_EQ);
    }
    if (copies.front().Type() == VT_BSTR) {
      // Equal text is not enough: two variants sharing one BSTR would each free it.
      EXPECT_NE(copies.front().get().bstrVal, copies.back().get().bstrVal);
    }
  }
}

TEST(VariantTest, AConversionThatFailsNamesBothTypes) {
  // The text cannot be read as a number, so the conversion ends in DISP_E_TYPEMISMATCH,
  // 0x80020005. The message must give the source type first and the wanted type second.
  EXPECT_THAT([] { Variant(L"seven").AsLong(); },
              ::testing::ThrowsMessage<ComError>("VariantChangeType failed: HRESULT 0x80020005: VT_BSTR to VT_I4"));
  EXPECT_THAT([] { Variant(L"maybe").AsBool(); },
              ::testing::ThrowsMessage<ComError>("VariantChangeType failed: HRESULT 0x80020005: VT_BSTR to VT_BOOL"));
}

// A by-reference value whose reference is null holds nothing to copy.
TEST(VariantTest, ACopyOfANullReferenceFailsNamingIt) {
  const std::vector<VARTYPE> types = {VT_BYREF | VT_I4, VT_BYREF | VT_BSTR, VT_BYREF | VT_DISPATCH,
                                      VT_BYREF | VT_VARIANT};
  for (const VARTYPE type : types) {
    SCOPED_TRACE(type);
    // A bare VARIANT is enough here: a by-reference value owns nothing, so it needs no
    // VariantClear.
    VARIANT source;
    VariantInit(&source);
    source.vt = type;
    // The pointer members of a VARIANT share storage, so this one assignment makes the reference
    // null for each type in the list.
    source.byref = nullptr;
    EXPECT_THAT([&] { Variant::Copy(source); },
                ::testing::ThrowsMessage<ComError>(
                    "Variant::Copy failed: HRESULT 0x80004003: a by-reference value that refers to nothing"));
  }
}

// An object whose references the test counts.
class Object final : public TestDispatch<Object> {};

struct ObjectCase {
  std::string name;
  // The Variant that receives the value releases such a reference when it goes, so a fill that
  // stores the object directly must add one; a by-reference fill must not.
  Fill value;  // a reference it holds directly is its own
  IDispatch* object;  // what AsDispatch gives
  std::optional<std::string> failure;  // or what it throws instead
};

TEST(VariantTest, AsDispatchGivesTheObjectOfEachFormOrFailsNamingWhatItGot) {
  // This pointer holds the single reference that the count returns to after each case.
  const ComPtr<Object> owned = Object::Make();
  Object& object = *owned.get();
  IDispatch* pointer = &object;
  IDispatch* nothing = nullptr;
  // It must not be cleared: no reference was added for it, so VariantClear would release the one
  // that belongs to the test.
  VARIANT held;  // borrows the test's reference
  VariantInit(&held);
  held.vt = VT_DISPATCH;
  held.pdispVal = &object;
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  // 0x80004003 is E_POINTER, for a reference that leads nowhere; 0x80020005 in the next text is
  // DISP_E_TYPEMISMATCH, for a value of the wrong kind. An empty value or a null object is
  // neither, and yields a null Dispatch without an error.
  constexpr char kNoReference[] = "AsDispatch failed: HRESULT 0x80004003: a by-reference value that refers to nothing";
  constexpr char kNumber[] = "AsDispatch failed: HRESULT 0x80020005: a value of type VT_I4 is not an object";
  const std::vector<ObjectCase> cases = {
      {"empty", [](VARIANT&) {}, nullptr, {}},
      {"null", [](VARIANT& v) { v.vt = VT_NULL; }, nullptr, {}},
      {"no object", [](VARIANT& v) { v.vt = VT_DISPATCH, v.pdispVal = nullptr; }, nullptr, {}},
      {"object", [&](VARIANT& v) { v.vt = VT_DISPATCH, v.pdispVal = &object, object.AddRef(); }, &object, {}},
      {"unknown", [&](VARIANT& v) { v.vt = VT_UNKNOWN, v.punkVal = &object, object.AddRef(); }, &object, {}},
      {"object by reference", [&](VARIANT& v) { v.vt = VT_BYREF | VT_DISPATCH, v.ppdispVal = &pointer; }, &object,
       {}},
      {"no object by reference", [&](VARIANT& v) { v.vt = VT_BYREF | VT_DISPATCH, v.ppdispVal = &nothing; },
       nullptr, {}},
      {"object in a variant by reference", [&](VARIANT& v) { v.vt = VT_BYREF | VT_VARIANT, v.pvarVal = &held; },
       &object, {}},
      {"null object reference", [](VARIANT& v) { v.vt = VT_BYREF | VT_DISPATCH, v.ppdispVal = nullptr; },
       nullptr, kNoReference},
      {"null variant reference", [](VARIANT& v) { v.vt = VT_BYREF | VT_VARIANT, v.pvarVal = nullptr; }, nullptr,
       kNoReference},
      {"a number", [](VARIANT& v) { v.vt = VT_I4, v.lVal = 7; }, nullptr, kNumber},
      {"a number in a variant by reference",
       [&](VARIANT& v) { v.vt = VT_BYREF | VT_VARIANT, v.pvarVal = &number; }, nullptr, kNumber},
  };
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Variant value;
      c.value(*value.Put());
      // Read after the fill, so a reference held by the value is already counted: 2 for an object
      // held directly, 1 for one held by reference.
      const ULONG references = object.references();
      if (c.failure) {
        EXPECT_THAT([&] { value.AsDispatch(); }, ::testing::ThrowsMessage<ComError>(*c.failure));
      } else {
        const Dispatch found = value.AsDispatch();
        EXPECT_EQ(found.get(), c.object);
        // The result must own a reference of its own: the count goes from 2 to 3 for a direct
        // object and from 1 to 2 for a referenced one, and stays put when there is no object.
        EXPECT_EQ(object.references(), references + (c.object != nullptr ? 1 : 0));
      }
    }
    // Checked outside the inner scope, once the value and the result are both destroyed. A count
    // above 1 would mean a leaked reference, and the check also follows the cases that throw.
    EXPECT_EQ(object.references(), 1u);  // nothing kept, nothing released twice
  }
}

}  // namespace
}  // namespace cqg::testing
