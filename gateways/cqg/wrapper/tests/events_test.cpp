// SPDX-License-Identifier: Apache-2.0
// Events fired by the substitute component reach the sinks' handlers
// through the real host, under Wine, each argument of the type the
// component's type library declares for it.
#include <windows.h>
#include <oleauto.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cqgcel.h"
#include "host_fixture.h"
#include "support.h"
#include "wheelhouse/apartment.h"
#include "wheelhouse/bstr.h"
#include "wheelhouse/com_error.h"
#include "wheelhouse/com_ptr.h"
#include "wheelhouse/text.h"
#include "wheelhouse/wheelhouse.h"

// The sink base declares its series handlers with a macro of its own,
// which must not reach the files that include it.
#ifdef WHEELHOUSE_SERIES_HANDLERS
#error "wheelhouse/cel_sink_base.h leaves WHEELHOUSE_SERIES_HANDLERS defined"
#endif

namespace cqg::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::ThrowsMessage;

// The kinds of parameter, each as the type library declares it, the plain
// value the test gives for it (from the argument's serial number n) and
// the argument as its handler receives it (see Typed). A value given in
// another type than declared shows the component converting it.
struct Object {  // an object of the component, whose Value is n
  using Handler = Dispatch;
  // The star belongs to the basic type, since VT_DISPATCH already stands for a pointer.
  // Ref<Object> adds a second one and reads "IDispatch**".
  static std::string Declared() { return "IDispatch*"; }
  static Variant Given(int n) { return Variant(n); }
  // The number is read back from the object's Value, so a match shows that the object made for
  // this very argument arrived, not merely some object.
  static std::string Arrives(int n) { return "object " + std::to_string(n); }
};
// Goes in as a number and has to come out as a string: serial 2 is given as the integer 2 and
// arrives as "text 2". Typed takes the word from the VARTYPE, so an unconverted number would not
// match.
struct Text {
  using Handler = Variant;
  static std::string Declared() { return "BSTR"; }
  static Variant Given(int n) { return Variant(n); }
  static std::string Arrives(int n) { return "text " + std::to_string(n); }
};
// The reverse of Text: serial 8 is given as the string "8" and has to arrive as "long 8".
struct Long {
  using Handler = Variant;
  static std::string Declared() { return "long"; }
  static Variant Given(int n) { return Variant(std::to_wstring(n)); }
  static std::string Arrives(int n) { return "long " + std::to_string(n); }
};
struct Date {
  using Handler = Variant;
  static std::string Declared() { return "DATE"; }
  // The quarter keeps the time of day in play, as a DATE counts days and 0.25 is six in the
  // morning. It is also exact in binary, so serial 4 prints as "date 4.25" without rounding.
  static Variant Given(int n) { return Variant(n + 0.25); }
  static std::string Arrives(int n) { return "date " + std::to_string(n) + ".25"; }
};
struct Bool {
  using Handler = Variant;
  static std::string Declared() { return "VARIANT_BOOL"; }
  // Only the parity of the serial survives in a truth value: serial 3 gives 1 and arrives as "bool
  // true", an even serial gives 0 and arrives as "bool false".
  static Variant Given(int n) { return Variant(n % 2); }
  static std::string Arrives(int n) { return n % 2 != 0 ? "bool true" : "bool false"; }
};
struct Any {  // a VARIANT parameter: the value goes as given
  using Handler = Variant;
  static std::string Declared() { return "VARIANT"; }
  // A string is given here as for Long, but with no declared type to convert to it has to arrive
  // as a string still: "text 9", where Long would say "long 9".
  static Variant Given(int n) { return Variant(std::to_wstring(n)); }
  static std::string Arrives(int n) { return "text " + std::to_string(n); }
};
// Enumerations arrive as longs.
struct ConnectionStatus : Long {
  // Hides Long's function of the same name and inherits the rest. Nothing here is virtual: the
  // table calls Declared on the kind it is given as template argument, which is what picks this
  // one.
  static std::string Declared() { return "eConnectionStatus"; }
};
struct ChangeType : Long {
  static std::string Declared() { return "eChangeType"; }
};
struct OrderSide : Long {
  static std::string Declared() { return "eOrderSide"; }
};
// A parameter of `Kind` passed by reference; its handler receives the
// value referred to.
template <class Kind>
struct Ref : Kind {
  // Only the declared text changes: Ref<Bool> reads "VARIANT_BOOL*", while Handler, Given and
  // Arrives are those of Bool, because the handler sees the value and not the reference.
  static std::string Declared() { return Kind::Declared() + "*"; }
};

// Every event of the component with its parameters in declared order:
// E<n>(Event, Kind1, name1, ...).
#define SERIES(E1, E2, Family, p) \
  E2(Family##Resolved, Object, p, Object, cqgError) \
  E1(Family##Added, Object, p) \
  E2(Family##Updated, Object, p, Long, index) \
  E2(Family##Inserted, Object, p, Long, index) \
  E2(Family##Removed, Object, p, Long, index)

// One list serves two expansions: with the TABLE macros it becomes the data of AllEvents, with the
// OVERRIDE macros the handlers of RecordingSink. An event added here therefore joins both at once.
// The order of rows and parameters decides the serial numbers, and so the values that are fired:
// DataError takes 1 and 2, IsReady takes 3, LineTimeChanged takes 4.
#define CEL_EVENTS(E0, E1, E2, E3, E5)                                                                  \
  E0(CELStarted)                                                                                       \
  E2(DataError, Object, cqgError, Text, errorDescription)                                              \
  E1(IsReady, Ref<Bool>, readyStatus)                                                                  \
  E0(Idle)                                                                                             \
  E1(LineTimeChanged, Date, newLineTime)                                                               \
  E1(GWConnectionStatusChanged, ConnectionStatus, newStatus)                                           \
  E1(DataConnectionStatusChanged, ConnectionStatus, newStatus)                                         \
  E1(ICConnectionStatusChanged, Ref<ConnectionStatus>, newStatus)                                      \
  E3(GWEnvironmentChanged, Long, eventCode, Text, accountId, Long, phase)                              \
  E2(AuthenticationStatusChanged, Long, newStatus, Object, cqgError)                                   \
  E2(PasswordChanged, Long, requestStatus, Object, cqgError)                                           \
  E2(InstrumentSubscribed, Text, symbol, Object, cqgInstrument)                                        \
  E3(InstrumentChanged, Object, cqgInstrument, Object, cqgQuotes, Object, cqgInstrumentProperties)     \
  E3(InstrumentDOMChanged, Object, cqgInstrument, Any, prevAsks, Any, prevBids)                        \
  E1(IncorrectSymbol, Text, symbol)                                                                    \
  E3(InstrumentResolved, Ref<Text>, symbol, Object, cqgInstrument, Object, cqgError)                   \
  E3(CommodityInstrumentsResolved, Text, commodityName, Long, instrumentTypes, Object,                 \
     cqgCommodityInstruments)                                                                          \
  E2(InstrumentsGroupResolved, Object, cqgInstrumentsGroup, Object, cqgError)                          \
  E3(InstrumentsGroupChanged, ChangeType, changeType, Object, cqgInstrumentsGroup, Any, instrumentsNames) \
  E1(CurrencyRatesChanged, Object, cqgCurrencyRates)                                                   \
  E2(DataSourcesResolved, Object, cqgDataSources, Object, cqgError)                                    \
  E3(DataSourceSymbolsResolved, Text, dataSourceAbbreviation, Object, cqgDataSourceSymbols, Object,    \
     cqgError)                                                                                         \
  E2(CustomSessionsResolved, Object, cqgSessionsCollection, Object, cqgError)                          \
  E3(HistoricalSessionsResolved, Object, cqgHistoricalSessions, Object, cqgHistoricalSessionsRequest,  \
     Object, cqgError)                                                                                 \
  E2(BarsTimestampsResolved, Object, cqgBarsTimestamps, Object, cqgError)                              \
  E2(StrategyDefinitionProgress, Object, cqgDefinition, Object, cqgError)                              \
  E3(StrategyQuoteRequestResolved, Object, cqgRFQ, Bool, isProcessed, Object, cqgError)                \
  E3(AccountChanged, ChangeType, changeType, Object, cqgAccount, Object, cqgPosition)                  \
  E5(OrderChanged, ChangeType, changeType, Object, cqgOrder, Ref<Any>, oldProperties, Ref<Object>,     \
     cqgFill, Object, cqgError)                                                                        \
  E2(QueryProgress, Object, cqgOrdersQuery, Object, cqgError)                                          \
  E3(AllOrdersCanceled, OrderSide, orderSide, Any, gwAccountIds, Any, instrumentNames)                 \
  E2(AlgorithmicOrderRegistrationComplete, Text, guid, Object, cqgError)                               \
  E3(AlgorithmicOrderPlaced, Text, guid, Any, mainParams, Any, customProps)                            \
  E3(TradableCommoditiesResolved, Long, gwAccountId, Object, cqgCommodities, Object, cqgError)         \
  E3(TradableExchangesResolved, Long, gwAccountId, Object, cqgExchanges, Object, cqgError)             \
  E2(SummariesStatementResolved, Object, cqgSummariesStatement, Object, cqgError)                      \
  E2(PositionsStatementResolved, Object, cqgPositionsStatement, Object, cqgError)                      \
  E2(ManualFillUpdateResolved, Object, cqgManualFillRequest, Object, cqgError)                         \
  E2(ManualFillsResolved, Object, cqgManualFills, Object, cqgError)                                    \
  E2(ManualFillChanged, Object, cqgManualFill, ChangeType, modifyType)                                 \
  E2(TicksResolved, Object, cqgTicks, Object, cqgError)                                                \
  E2(TicksAdded, Object, cqgTicks, Long, added_ticks_count)                                            \
  E2(TicksRemoved, Object, cqgTicks, Ref<Long>, removedTickIndex)                                      \
  SERIES(E1, E2, TimedBars, cqgTimedBars)                                                              \
  SERIES(E1, E2, ConstantVolumeBars, cqgConstantVolumeBars)                                            \
  SERIES(E1, E2, PointAndFigureBars, cqgPointAndFigureBars)                                            \
  SERIES(E1, E2, Yields, cqgYields)                                                                    \
  SERIES(E1, E2, TFlowBars, cqgTFlowBars)                                                              \
  SERIES(E1, E2, SubMinuteBars, cqgSubminuteBars)                                                      \
  SERIES(E1, E2, CustomStudy, cqgCustomStudy)                                                          \
  SERIES(E1, E2, Condition, cqgCondition)                                                              \
  SERIES(E1, E2, Expression, cqgExpression)                                                            \
  SERIES(E1, E2, AdvancedStudy, cqgAdvancedStudy)                                                      \
  E2(CustomStudyDefinitionsResolved, Object, cqgCustomStudyDefinitions, Object, cqgError)              \
  E2(TradingSystemDefinitionsResolved, Object, cqgTradingSystemDefinitions, Object, cqgError)          \
  E2(ConditionDefinitionsResolved, Object, cqgConditionDefinitions, Object, cqgError)                  \
  E2(QFormulaDefinitionsResolved, Object, cqgQFormulaDefinitions, Object, cqgError)                    \
  E2(AdvancedStudyDefinitionsResolved, Object, cqgAdvancedStudyDefinitions, Object, cqgError)          \
  E2(TradingSystemResolved, Object, cqgTradingSystem, Object, cqgError)                                \
  E2(TradingSystemAddNotification, Object, cqgTradingSystem, Object, cqgTradingSystemAddInfo)          \
  E2(TradingSystemUpdateNotification, Object, cqgTradingSystem, Object, cqgTradingSystemUpdateInfo)    \
  E2(TradingSystemInsertNotification, Object, cqgTradingSystem, Object, cqgTradingSystemInsertInfo)    \
  E2(TradingSystemRemoveNotification, Object, cqgTradingSystem, Object, cqgTradingSystemRemoveInfo)    \
  E2(TradingSystemTradeRelationAddNotification, Object, cqgTradingSystem, Object,                      \
     cqgTradingSystemRelationAddInfo)

// What one parameter needs on both sides of a test: the name and type to compare with the type
// library, the value to fire and the text expected from the handler. The last two come from the
// same serial, so swapped arguments show up as wrong numbers.
struct Parameter {
  std::string name;
  std::string declared;
  int serial;
  // A plain function pointer, so that parameters of different kinds fit one vector. The Variant is
  // made anew at each firing.
  Variant (*given)(int serial);
  std::string arrives;
};

struct Event {
  std::string name;
  std::vector<Parameter> parameters;
};

// Numbers the parameters of the table in order.
class Serials {
 public:
  template <class Kind>
  Parameter Of(const char* name) {
    // Taken once and used for both Given and Arrives; advancing the counter between the two would
    // make them disagree.
    const int n = next_++;
    return Parameter{name, Kind::Declared(), n, &Kind::Given, Kind::Arrives(n)};
  }

 private:
  // Starts at 1 so that no serial looks like an empty argument, which arrives as 0 where a long is
  // declared.
  int next_ = 1;
};

// The comma at the end separates the rows, and the one after the last row is allowed in a braced
// list. In the rows that follow, the calls of serials.Of stand inside braces, where C++ evaluates
// from left to right; as arguments of a function call their order, and so the numbering, would be
// open.
#define TABLE0(e) Event{#e, {}},
#define TABLE1(e, T1, a) Event{#e, {serials.Of<T1>(#a)}},
#define TABLE2(e, T1, a, T2, b) Event{#e, {serials.Of<T1>(#a), serials.Of<T2>(#b)}},
#define TABLE3(e, T1, a, T2, b, T3, c) Event{#e, {serials.Of<T1>(#a), serials.Of<T2>(#b), serials.Of<T3>(#c)}},
#define TABLE5(e, T1, a, T2, b, T3, c, T4, d, T5, f) \
  Event{#e, {serials.Of<T1>(#a), serials.Of<T2>(#b), serials.Of<T3>(#c), serials.Of<T4>(#d), serials.Of<T5>(#f)}},
// Each call starts a new Serials, so two calls return equal tables and a test may make its own.
std::vector<Event> AllEvents() {
  Serials serials;
  return {CEL_EVENTS(TABLE0, TABLE1, TABLE2, TABLE3, TABLE5)};
}

std::string Number(double value) {
  char text[32];
  // "%g" drops trailing zeros, so 4.25 prints as "4.25", matching Date's expected text;
  // std::to_string would print "4.250000". It keeps six significant digits, enough for serials of
  // up to four digits with their ".25".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// An argument as a handler received it: the kind of value and the value.
std::string Typed(const Dispatch& object) {
  // A null object is checked for first, as there is no Value to ask it for. It is what an object
  // parameter becomes when its argument was empty.
  return object ? "object " + Narrow(object.Get(L"Value").AsText()) : "object <none>";
}
std::string Typed(const Variant& value) {
  // Decides by the type the value has on arrival and not by what it could convert to, so a number
  // delivered as a string reads "text 8" and fails against "long 8".
  switch (value.Type()) {
    case VT_I4:
      return "long " + Narrow(value.AsText());
    case VT_BSTR:
      return "text " + Narrow(value.AsText());
    case VT_DATE:
      return "date " + Number(value.AsDouble());
    case VT_BOOL:
      return value.AsBool() ? "bool true" : "bool false";
    default:
      // Reached by a type that no kind above expects, an empty value among them. The type's number
      // goes into the text, so a failed comparison says what came instead.
      return "VARTYPE " + std::to_string(value.Type()) + " " + Render(value);
  }
}

// Overrides every handler and records each call on the probe.
#define RECORD(handler, ...) Probe::Instance().Record(Call{handler, GetCurrentThreadId(), {__VA_ARGS__}})
// The override keyword makes the compiler hold the table against the sink's base: an event whose
// handler is missing there, or takes other parameter types, does not build.
#define OVERRIDE0(e) \
  void On##e() override { RECORD("On" #e); }
// T1::Handler is Dispatch or Variant, and that choice also selects the overload of Typed that
// writes the argument down.
#define OVERRIDE1(e, T1, a) \
  void On##e(const T1::Handler& a) override { RECORD("On" #e, Typed(a)); }
#define OVERRIDE2(e, T1, a, T2, b) \
  void On##e(const T1::Handler& a, const T2::Handler& b) override { RECORD("On" #e, Typed(a), Typed(b)); }
#define OVERRIDE3(e, T1, a, T2, b, T3, c)                                                   \
  void On##e(const T1::Handler& a, const T2::Handler& b, const T3::Handler& c) override { \
    RECORD("On" #e, Typed(a), Typed(b), Typed(c));                                         \
  }
#define OVERRIDE5(e, T1, a, T2, b, T3, c, T4, d, T5, f)                                                \
  void On##e(const T1::Handler& a, const T2::Handler& b, const T3::Handler& c, const T4::Handler& d, \
             const T5::Handler& f) override {                                                         \
    RECORD("On" #e, Typed(a), Typed(b), Typed(c), Typed(d), Typed(f));                               \
  }
class RecordingSink : public ProbeApplication {
 public:
  // SERIES is expanded inside this list with the same E1 and E2, so the five events of each family
  // get their handlers here too.
  CEL_EVENTS(OVERRIDE0, OVERRIDE1, OVERRIDE2, OVERRIDE3, OVERRIDE5)
};

// Overrides a single handler.
class TicksAddedSink : public ProbeApplication {
 public:
  // Written out by hand, unlike the handlers above, in the way an application overrides the one
  // event it wants. The other events fall to the handlers it inherits.
  void OnTicksAdded(const Dispatch& cqgTicks, const Variant& added_ticks_count) override {
    RECORD("OnTicksAdded", Typed(cqgTicks), Typed(added_ticks_count));
  }
};

// A handler that throws, next to one that records.
class ThrowingSink : public ProbeApplication {
 public:
  // Records nothing, so an Idle event leaves its trace in the host's messages alone and does not
  // count towards WaitForCalls.
  void OnIdle() override { throw std::runtime_error("idle failed"); }
  void OnIsReady(const Variant& readyStatus) override { RECORD("OnIsReady", Typed(readyStatus)); }
};

std::vector<Variant> Given(const Event& event) {
  std::vector<Variant> arguments;
  // The order is the declared one, which is what Fire expects.
  for (const Parameter& parameter : event.parameters) arguments.push_back(parameter.given(parameter.serial));
  return arguments;
}

// As many arguments as are declared, each an empty Variant. The count has to be right, because a
// delivery with too few arguments is reported as a failure of the handler.
std::vector<Variant> Empties(const Event& event) { return std::vector<Variant>(event.parameters.size()); }

const Event& Find(const std::vector<Event>& events, const std::string& name) {
  // The name has to be in the table, since the end iterator would be dereferenced otherwise. The
  // reference returned points into `events`, which must outlive it.
  return *std::find_if(events.begin(), events.end(), [&](const Event& event) { return event.name == name; });
}

// A type of the type library written as in IDL.
std::string TypeText(ITypeInfo& owner, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_PTR:
      // One star for each level of indirection: a pointer to a VT_BOOL gives "VARIANT_BOOL*", a
      // pointer to a VT_DISPATCH gives "IDispatch**", just as Ref writes them.
      return TypeText(owner, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> referred;
      BSTR name = nullptr;
      // An enumeration is stored as a reference that has a meaning only within the type
      // information it came from, hence the `owner` parameter. MEMBERID_NIL asks for the name of
      // the type itself, such as "eChangeType", and not of one of its members.
      if (FAILED(owner.GetRefTypeInfo(type.hreftype, referred.Put())) ||
          FAILED(referred->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
        // Returned as a text that equals no declared type, so the comparison fails at this
        // parameter and the others are still shown.
        return "an unreadable type";
      }
      return Narrow(Bstr::Attach(name).Text());
    }
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_BSTR:
      return "BSTR";
    case VT_I4:
      return "long";
    case VT_DATE:
      return "DATE";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_VARIANT:
      return "VARIANT";
    default:
      // An unlisted type also ends as a mismatch, with its number in the text.
      return "VARTYPE " + std::to_string(type.vt);
  }
}

// The parameters of the event `name` of `events`, each one's name and
// type, as the type library declares them.
std::vector<std::pair<std::string, std::string>> DeclaredParameters(ITypeInfo& events, const std::string& name) {
  // A copy that can be written to, because GetIDsOfNames takes its names as non-const pointers.
  std::wstring wanted = Widen(name);
  LPOLESTR names[] = {wanted.data()};
  MEMBERID id = MEMBERID_NIL;
  std::vector<std::pair<std::string, std::string>> parameters;
  // A pair in place of an empty list: for an event without parameters an empty list is the right
  // answer, and a missing CELStarted would pass unnoticed.
  if (FAILED(events.GetIDsOfNames(names, 1, &id))) return {{"no such event", name}};
  TYPEATTR* attributes = nullptr;
  Check(events.GetTypeAttr(&attributes), "GetTypeAttr");
  // Copied out first, as the attributes belong to the type information and are gone after
  // ReleaseTypeAttr.
  const WORD functions = attributes->cFuncs;
  events.ReleaseTypeAttr(attributes);
  for (UINT n = 0; n < functions; ++n) {
    FUNCDESC* description = nullptr;
    Check(events.GetFuncDesc(n, &description), "GetFuncDesc");
    // A FUNCDESC has to go back to the ITypeInfo that handed it out. The unique_ptr sees to that
    // on the `continue` below and when a Check throws.
    const auto release = [&events](FUNCDESC* done) { events.ReleaseFuncDesc(done); };
    const std::unique_ptr<FUNCDESC, decltype(release)> function(description, release);
    // Functions are listed by position, which says nothing about their identifier, so they are
    // searched for the one that was asked for.
    if (function->memid != id) continue;
    // GetNames puts the function's own name first and the parameters' after it, hence one more
    // than cParams. For DataError that is DataError, cqgError, errorDescription, and parameter p
    // is found at p + 1 below. Places that are not filled stay null.
    std::vector<BSTR> given(static_cast<size_t>(function->cParams) + 1, nullptr);
    UINT count = 0;
    Check(events.GetNames(id, given.data(), static_cast<UINT>(given.size()), &count), "GetNames");
    std::vector<Bstr> texts;
    // The strings belong to the caller. The function's own name is attached as well, though it is
    // not used, so that it is freed with the rest.
    for (BSTR text : given) texts.push_back(Bstr::Attach(text));
    for (SHORT p = 0; p < function->cParams; ++p) {
      parameters.emplace_back(Narrow(texts[p + 1].Text()), TypeText(events, function->lprgelemdescParam[p].tdesc));
    }
  }
  return parameters;
}

// The table above is the component's event interface as its type library
// declares it: the events' names, and their parameters' names and types
// in order.
TEST(EventTableTest, IsTheEventInterfaceOfTheTypeLibrary) {
  // Declared before the interface pointers, so it is destroyed after them: they have to be
  // released while COM is still initialized on this thread.
  const ApartmentGuard apartment = InitializeApartment(COINIT_MULTITHREADED);
  ComPtr<ITypeLib> library;
  // Looks the library up in the registry as version 4.0 with the neutral locale, so it has to be
  // registered where the test runs.
  ASSERT_EQ(LoadRegTypeLib(LIBID_CQGCEL, 4, 0, 0, library.Put()), S_OK);
  ComPtr<ITypeInfo> events;
  ASSERT_EQ(library->GetTypeInfoOfGuid(DIID__ICQGCELEvents, events.Put()), S_OK);
  const std::vector<Event> table = AllEvents();
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(events->GetTypeAttr(&attributes), S_OK);
  // The loop below goes through the table and would not notice an event that only the library has;
  // equal counts together with every name being found rule that out.
  EXPECT_EQ(attributes->cFuncs, table.size());
  events->ReleaseTypeAttr(attributes);
  for (const Event& event : table) {
    SCOPED_TRACE(event.name);
    std::vector<std::pair<std::string, std::string>> expected;
    // Name and type are compared as a pair and in order, so two parameters of the same type that
    // changed places are found by their names.
    for (const Parameter& parameter : event.parameters) expected.emplace_back(parameter.name, parameter.declared);
    EXPECT_THAT(DeclaredParameters(*events.get(), event.name), ElementsAreArray(expected));
  }
}

using EventsTest = HostTest;

TEST_P(EventsTest, EveryEventReachesItsHandlerWithEachArgumentOfItsDeclaredTypeInOrderOnTheHostThread) {
  const std::vector<Event> events = AllEvents();
  // 54 events listed singly and ten families of five. A fixed number notices a row lost from the
  // list, which would otherwise vanish from the firing and the expectation alike.
  ASSERT_EQ(events.size(), 104u);
  Probe::Instance().start = [&](Wheelhouse&) {
    for (const Event& event : events) control().Fire(Variant(Widen(event.name)), Given(event));
    // Fire returns before the event is delivered, so the calls are waited for here. The one added
    // is the start-up's own CELStarted: 105 in all.
    EXPECT_TRUE(Probe::Instance().WaitForCalls(1 + events.size()));
  };
  const PrintedRun run = CaptureStart<RecordingSink>();

  const DWORD host = run.host;
  // If the two threads were the same, the thread in the expected calls would prove nothing about
  // where the handlers run.
  ASSERT_NE(host, run.calling);
  std::vector<Call> expected = {Call{"OnCELStarted", host, {}}};  // the start-up's own
  for (const Event& event : events) {
    Call call{"On" + event.name, host, {}};
    // The same serial that made the fired value gives the expected text, so DataError is expected
    // with "object 1" and "text 2".
    for (const Parameter& parameter : event.parameters) call.arguments.push_back(parameter.arrives);
    expected.push_back(call);
  }
  EXPECT_THAT(Probe::Instance().Calls(), ElementsAreArray(expected));
  // The internal sink, subscribed beside it, saw them too.
  const std::vector<std::string> hostMessages = run.hostMessages();
  // Once for the start-up and once for the CELStarted fired from the table.
  EXPECT_EQ(std::count(hostMessages.begin(), hostMessages.end(), "SinkInternal: CELStarted!"), 2);
  // The object fired with DataError is made to carry a Value, and the internal sink cannot read it
  // as an error. It says so and the remaining events still arrive.
  EXPECT_THAT(hostMessages, Contains(HasSubstr("SinkInternal: OnDataError: the error object could not be read")));
  ExpectNothingLeft(control());
}

TEST_P(EventsTest, ASinkWithOneOverrideAnswersEveryOtherEvent) {
  const std::vector<Event> events = AllEvents();
  const Event& ticksAdded = Find(events, "TicksAdded");
  Probe::Instance().start = [&](Wheelhouse&) {
    for (const Event& event : events) {
      // DataError is left out because the internal sink prints a line for it, as the test above
      // shows, and the messages below are compared in full.
      if (event.name != "DataError") control().Fire(Variant(Widen(event.name)), Empties(event));
    }
    control().Fire(Variant(L"TicksAdded"), Given(ticksAdded));
    EXPECT_TRUE(Probe::Instance().WaitForCalls(3));
  };
  const PrintedRun run = CaptureStart<TicksAddedSink>();

  const DWORD host = run.host;
  // CELStarted is there twice, from the start-up and from the table. The first TicksAdded had
  // empty arguments and arrives as no object and a zero, the second carries its serial values.
  EXPECT_THAT(Probe::Instance().Calls(),
              ElementsAreArray({Call{"OnCELStarted", host, {}}, Call{"OnCELStarted", host, {}},
                                Call{"OnTicksAdded", host, {"object <none>", "long 0"}},  // empty, as declared
                                Call{"OnTicksAdded", host,
                                     {ticksAdded.parameters[0].arrives, ticksAdded.parameters[1].arrives}}}));
  // No event went unanswered or failed.
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(), {"SinkInternal: CELStarted!", "SinkInternal: CELStarted!"},
                                       UninitializationLines()})));
  ExpectNothingLeft(control());
}

TEST_P(EventsTest, FailuresOfDeliveryAreReportedAndThePumpGoesOn) {
  Probe::Instance().start = [this](Wheelhouse&) {
    // Fails inside the handler of ThrowingSink. The internal sink takes the same event without
    // complaint, so this gives one line where the next two firings give two each.
    control().Fire(Variant(L"Idle"), {});
    control().Fire(Variant(9999), {});
    // The control lets a wrong number of arguments through, so the mismatch is first found on
    // delivery, in front of the handler.
    control().Fire(Variant(L"IsReady"), {});
    std::vector<Variant> ready;
    ready.emplace_back(true);
    // Sent after the three failures on purpose: its arrival shows that the pump survived them.
    control().Fire(Variant(L"IsReady"), ready);
    // The start-up's CELStarted and the last IsReady. The failed deliveries record nothing and
    // must not be counted.
    EXPECT_TRUE(Probe::Instance().WaitForCalls(2));
  };
  const PrintedRun run = CaptureStart<ThrowingSink>();

  const DWORD host = run.host;
  EXPECT_THAT(Probe::Instance().Calls(),
              ElementsAreArray({Call{"OnCELStarted", host, {}}, Call{"OnIsReady", host, {"bool true"}}}));
  // One line per failure and subscription: the internal sink is subscribed
  // too, and its base handlers cannot take a wrong argument count either.
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(),
                                       {"SinkInternal: CELStarted!", "Handler OnIdle failed: idle failed",
                                        "Event with dispatch identifier 9999 is not in the type library",
                                        "Event with dispatch identifier 9999 is not in the type library",
                                        "Handler OnIsReady failed: 0 arguments where 1 are declared",
                                        "Handler OnIsReady failed: 0 arguments where 1 are declared"},
                                       UninitializationLines()})));
  ExpectNothingLeft(control());
}

// What the control cannot fire as the type library declares it, it refuses
// at once, naming the event or the argument.
TEST_P(EventsTest, TheControlRefusesWhatItCannotFireAsDeclared) {
  std::vector<Variant> maybe;
  // A string with no reading as a truth value, whereas the convertible ones in the table are
  // accepted.
  maybe.emplace_back(L"maybe");
  // 0x80020006 is DISP_E_UNKNOWNNAME. The text after it is the control's own description, which
  // Checked fetched, so this also tests that path.
  EXPECT_THAT([&] { control().Fire(Variant(L"IsReadyNow"), {}); },
              ThrowsMessage<ComError>("FireEvent failed: HRESULT 0x80020006: the component has no event named "
                                      "IsReadyNow"));
  // 0x80020005 is DISP_E_TYPEMISMATCH. Arguments are counted from 1 in the message.
  EXPECT_THAT([&] { control().Fire(Variant(L"IsReady"), maybe); },
              ThrowsMessage<ComError>("FireEvent failed: HRESULT 0x80020005: argument 1 (readyStatus) of IsReady "
                                      "does not convert to the type it is declared with"));
}

// Two hosts alive at once: the control fires at a component by its
// creation number, and Fire still goes to the one created last alone.
TEST_P(EventsTest, TheControlFiresAtTheComponentOfTheGivenNumber) {
  Wheelhouse first;
  first.Init<RecordingSink>();
  // Has to be read before the second Init, after which the latest component is the second host's.
  const long firstNumber = control().LatestComponent();
  Wheelhouse second;
  second.Init<RecordingSink>();
  const long secondNumber = control().LatestComponent();
  // 0 would mean that no component is alive, and the lambda below uses 0 to choose Fire over
  // FireAt.
  ASSERT_GT(firstNumber, 0);
  ASSERT_GT(secondNumber, firstNumber);

  // One at a time, so that the calls are in the order fired.
  const auto fire = [this](long component, const wchar_t* symbol, size_t calls) {
    std::vector<Variant> arguments;
    arguments.emplace_back(symbol);
    if (component == 0) {
      control().Fire(Variant(L"IncorrectSymbol"), arguments);
    } else {
      control().FireAt(component, Variant(L"IncorrectSymbol"), arguments);
    }
    // `calls` is the total since the test began, not the number of new ones. Without this wait the
    // two hosts, each on its own thread, could record their calls in either order.
    ASSERT_TRUE(Probe::Instance().WaitForCalls(calls));
  };
  // Each Init waited for its own CELStarted.
  ASSERT_TRUE(Probe::Instance().WaitForCalls(2));
  // Two CELStarted and this one make three; each firing that succeeds raises the total by one.
  fire(firstNumber, L"at the first", 3);
  fire(secondNumber, L"at the second", 4);
  fire(0, L"at the latest", 5);
  second.Shutdown();
  // It does not fall back to the first component, although that one is still alive.
  EXPECT_EQ(control().LatestComponent(), 0);
  constexpr char kGone[] = "failed: HRESULT 0x8000FFFF";  // E_UNEXPECTED
  // The firing throws before it gets to wait, so the 6 is not used up. The same holds for the next
  // refusal, and the last firing below is the one that brings the total to 6.
  EXPECT_THAT([&] { fire(secondNumber, L"at a gone one", 6); },
              ThrowsMessage<ComError>(HasSubstr(std::string("FireEventAt ") + kGone)));
  // The one created last is gone, so Fire has none, older ones alive or not.
  EXPECT_THAT([&] { fire(0, L"at the latest, gone", 6); },
              ThrowsMessage<ComError>(HasSubstr(std::string("FireEvent ") + kGone)));
  fire(firstNumber, L"at the first again", 6);
  first.Shutdown();

  const std::vector<Call> calls = Probe::Instance().Calls();
  // Exactly six, so the two refused firings reached no handler. It is an ASSERT because the lines
  // below index into the vector.
  ASSERT_EQ(calls.size(), 6u);
  // The first host was started before the second was created, so its CELStarted is the first call.
  // The threads of these two calls then identify the hosts in the rest.
  const DWORD firstHost = calls[0].thread;
  const DWORD secondHost = calls[1].thread;
  EXPECT_NE(firstHost, secondHost);
  EXPECT_THAT(calls, ElementsAreArray({Call{"OnCELStarted", firstHost, {}}, Call{"OnCELStarted", secondHost, {}},
                                       Call{"OnIncorrectSymbol", firstHost, {"text at the first"}},
                                       Call{"OnIncorrectSymbol", secondHost, {"text at the second"}},
                                       Call{"OnIncorrectSymbol", secondHost, {"text at the latest"}},
                                       Call{"OnIncorrectSymbol", firstHost, {"text at the first again"}}}));
  ExpectNothingLeft(control());
}

WHEELHOUSE_IN_BOTH_APARTMENTS(EventsTest);

}  // namespace
}  // namespace cqg::testing
