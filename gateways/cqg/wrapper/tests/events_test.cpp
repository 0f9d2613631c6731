// Events fired by the substitute component reach the sinks' handlers
// through the real host, under Wine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "support.h"
#include "wheelhouse/com_error.h"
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

using D = Dispatch;
using V = Variant;

// Every event of the component with its parameters in declared order, as
// the sink base is to receive them: E<n>(Event, Type1, name1, ...), with D
// for an object and V for a plain value.
#define SERIES(E1, E2, Family, p) \
  E2(Family##Resolved, D, p, D, cqgError) \
  E1(Family##Added, D, p) \
  E2(Family##Updated, D, p, V, index) \
  E2(Family##Inserted, D, p, V, index) \
  E2(Family##Removed, D, p, V, index)

#define CEL_EVENTS(E0, E1, E2, E3, E5)                                                              \
  E0(CELStarted)                                                                                   \
  E2(DataError, D, cqgError, V, errorDescription)                                                  \
  E1(IsReady, V, readyStatus)                                                                      \
  E0(Idle)                                                                                         \
  E1(LineTimeChanged, V, newLineTime)                                                              \
  E1(GWConnectionStatusChanged, V, newStatus)                                                      \
  E1(DataConnectionStatusChanged, V, newStatus)                                                    \
  E1(ICConnectionStatusChanged, V, newStatus)                                                      \
  E3(GWEnvironmentChanged, V, eventCode, V, accountId, V, phase)                                   \
  E2(AuthenticationStatusChanged, V, newStatus, D, cqgError)                                       \
  E2(PasswordChanged, V, requestStatus, D, cqgError)                                               \
  E2(InstrumentSubscribed, V, symbol, D, cqgInstrument)                                            \
  E3(InstrumentChanged, D, cqgInstrument, D, cqgQuotes, D, cqgInstrumentProperties)                \
  E3(InstrumentDOMChanged, D, cqgInstrument, V, prevAsks, V, prevBids)                             \
  E1(IncorrectSymbol, V, symbol)                                                                   \
  E3(InstrumentResolved, V, symbol, D, cqgInstrument, D, cqgError)                                 \
  E3(CommodityInstrumentsResolved, V, commodityName, V, instrumentTypes, D, cqgCommodityInstruments) \
  E2(InstrumentsGroupResolved, D, cqgInstrumentsGroup, D, cqgError)                                \
  E3(InstrumentsGroupChanged, V, changeType, D, cqgInstrumentsGroup, V, instrumentsNames)          \
  E1(CurrencyRatesChanged, D, cqgCurrencyRates)                                                    \
  E2(DataSourcesResolved, D, cqgDataSources, D, cqgError)                                          \
  E3(DataSourceSymbolsResolved, V, dataSourceAbbreviation, D, cqgDataSourceSymbols, D, cqgError)   \
  E2(CustomSessionsResolved, D, cqgSessionsCollection, D, cqgError)                                \
  E3(HistoricalSessionsResolved, D, cqgHistoricalSessions, D, cqgHistoricalSessionsRequest, D, cqgError) \
  E2(BarsTimestampsResolved, D, cqgBarsTimestamps, D, cqgError)                                    \
  E2(StrategyDefinitionProgress, D, cqgDefinition, D, cqgError)                                    \
  E3(StrategyQuoteRequestResolved, D, cqgRFQ, V, isProcessed, D, cqgError)                         \
  E3(AccountChanged, V, changeType, D, cqgAccount, D, cqgPosition)                                 \
  E5(OrderChanged, V, changeType, D, cqgOrder, V, oldProperties, D, cqgFill, D, cqgError)          \
  E2(QueryProgress, D, cqgOrdersQuery, D, cqgError)                                                \
  E3(AllOrdersCanceled, V, orderSide, V, gwAccountIds, V, instrumentNames)                         \
  E2(AlgorithmicOrderRegistrationComplete, V, guid, D, cqgError)                                   \
  E3(AlgorithmicOrderPlaced, V, guid, V, mainParams, V, customProps)                               \
  E3(TradableCommoditiesResolved, V, gwAccountId, D, cqgCommodities, D, cqgError)                  \
  E3(TradableExchangesResolved, V, gwAccountId, D, cqgExchanges, D, cqgError)                      \
  E2(SummariesStatementResolved, D, cqgSummariesStatement, D, cqgError)                            \
  E2(PositionsStatementResolved, D, cqgPositionsStatement, D, cqgError)                            \
  E2(ManualFillUpdateResolved, D, cqgManualFillRequest, D, cqgError)                               \
  E2(ManualFillsResolved, D, cqgManualFills, D, cqgError)                                          \
  E2(ManualFillChanged, D, cqgManualFill, V, modifyType)                                           \
  E2(TicksResolved, D, cqgTicks, D, cqgError)                                                      \
  E2(TicksAdded, D, cqgTicks, V, added_ticks_count)                                                \
  E2(TicksRemoved, D, cqgTicks, V, removedTickIndex)                                               \
  SERIES(E1, E2, TimedBars, cqgTimedBars)                                                          \
  SERIES(E1, E2, ConstantVolumeBars, cqgConstantVolumeBars)                                        \
  SERIES(E1, E2, PointAndFigureBars, cqgPointAndFigureBars)                                        \
  SERIES(E1, E2, Yields, cqgYields)                                                                \
  SERIES(E1, E2, TFlowBars, cqgTFlowBars)                                                          \
  SERIES(E1, E2, SubMinuteBars, cqgSubminuteBars)                                                  \
  SERIES(E1, E2, CustomStudy, cqgCustomStudy)                                                      \
  SERIES(E1, E2, Condition, cqgCondition)                                                          \
  SERIES(E1, E2, Expression, cqgExpression)                                                        \
  SERIES(E1, E2, AdvancedStudy, cqgAdvancedStudy)                                                  \
  E2(CustomStudyDefinitionsResolved, D, cqgCustomStudyDefinitions, D, cqgError)                    \
  E2(TradingSystemDefinitionsResolved, D, cqgTradingSystemDefinitions, D, cqgError)                \
  E2(ConditionDefinitionsResolved, D, cqgConditionDefinitions, D, cqgError)                        \
  E2(QFormulaDefinitionsResolved, D, cqgQFormulaDefinitions, D, cqgError)                          \
  E2(AdvancedStudyDefinitionsResolved, D, cqgAdvancedStudyDefinitions, D, cqgError)                \
  E2(TradingSystemResolved, D, cqgTradingSystem, D, cqgError)                                      \
  E2(TradingSystemAddNotification, D, cqgTradingSystem, D, cqgTradingSystemAddInfo)                \
  E2(TradingSystemUpdateNotification, D, cqgTradingSystem, D, cqgTradingSystemUpdateInfo)          \
  E2(TradingSystemInsertNotification, D, cqgTradingSystem, D, cqgTradingSystemInsertInfo)          \
  E2(TradingSystemRemoveNotification, D, cqgTradingSystem, D, cqgTradingSystemRemoveInfo)          \
  E2(TradingSystemTradeRelationAddNotification, D, cqgTradingSystem, D, cqgTradingSystemRelationAddInfo)

struct Event {
  std::string name;
  std::vector<std::string> parameters;
};

#define TABLE0(e) Event{#e, {}},
#define TABLE1(e, T1, a) Event{#e, {#a}},
#define TABLE2(e, T1, a, T2, b) Event{#e, {#a, #b}},
#define TABLE3(e, T1, a, T2, b, T3, c) Event{#e, {#a, #b, #c}},
#define TABLE5(e, T1, a, T2, b, T3, c, T4, d, T5, f) Event{#e, {#a, #b, #c, #d, #f}},
const std::vector<Event> kEvents = {CEL_EVENTS(TABLE0, TABLE1, TABLE2, TABLE3, TABLE5)};

// Overrides every handler and records each call on the probe.
#define RECORD(handler, ...) Probe::Instance().Record(Call{handler, GetCurrentThreadId(), {__VA_ARGS__}})
#define OVERRIDE0(e) \
  void On##e() override { RECORD("On" #e); }
#define OVERRIDE1(e, T1, a) \
  void On##e(const T1& a) override { RECORD("On" #e, Render(a)); }
#define OVERRIDE2(e, T1, a, T2, b) \
  void On##e(const T1& a, const T2& b) override { RECORD("On" #e, Render(a), Render(b)); }
#define OVERRIDE3(e, T1, a, T2, b, T3, c) \
  void On##e(const T1& a, const T2& b, const T3& c) override { RECORD("On" #e, Render(a), Render(b), Render(c)); }
#define OVERRIDE5(e, T1, a, T2, b, T3, c, T4, d, T5, f)                                \
  void On##e(const T1& a, const T2& b, const T3& c, const T4& d, const T5& f) override { \
    RECORD("On" #e, Render(a), Render(b), Render(c), Render(d), Render(f));           \
  }
class RecordingSink : public ProbeApplication {
 public:
  CEL_EVENTS(OVERRIDE0, OVERRIDE1, OVERRIDE2, OVERRIDE3, OVERRIDE5)
};

// Overrides a single handler.
class TicksAddedSink : public ProbeApplication {
 public:
  void OnTicksAdded(const Dispatch& cqgTicks, const Variant& added_ticks_count) override {
    RECORD("OnTicksAdded", Render(cqgTicks), Render(added_ticks_count));
  }
};

// A handler that throws, next to one that records.
class ThrowingSink : public ProbeApplication {
 public:
  void OnIdle() override { throw std::runtime_error("idle failed"); }
  void OnIsReady(const Variant& readyStatus) override { RECORD("OnIsReady", Render(readyStatus)); }
};

std::string Marker(const Event& event, const std::string& parameter) { return event.name + ":" + parameter; }

std::vector<Variant> Markers(const Event& event) {
  std::vector<Variant> arguments;
  for (const std::string& parameter : event.parameters) arguments.emplace_back(Widen(Marker(event, parameter)));
  return arguments;
}

std::vector<Variant> Empties(const Event& event) { return std::vector<Variant>(event.parameters.size()); }

using EventsTest = HostTest;

TEST_P(EventsTest, EveryEventReachesItsHandlerWithItsArgumentsInOrderOnTheHostThread) {
  ASSERT_EQ(kEvents.size(), 104u);
  Probe::Instance().start = [this](Wheelhouse&) {
    for (const Event& event : kEvents) control().Fire(Variant(Widen(event.name)), Markers(event));
    EXPECT_TRUE(Probe::Instance().WaitForCalls(1 + kEvents.size()));
  };
  const PrintedRun run = CaptureStart<RecordingSink>();

  const DWORD host = run.host;
  ASSERT_NE(host, run.calling);
  std::vector<Call> expected = {Call{"OnCELStarted", host, {}}};  // the start-up's own
  for (const Event& event : kEvents) {
    Call call{"On" + event.name, host, {}};
    for (const std::string& parameter : event.parameters) call.arguments.push_back(Marker(event, parameter));
    expected.push_back(call);
  }
  EXPECT_THAT(Probe::Instance().Calls(), ElementsAreArray(expected));
  // The internal sink, subscribed beside it, saw them too.
  const std::vector<std::string> hostMessages = run.hostMessages();
  EXPECT_EQ(std::count(hostMessages.begin(), hostMessages.end(), "SinkInternal: CELStarted!"), 2);
  EXPECT_THAT(hostMessages, Contains(HasSubstr("SinkInternal: OnDataError: the error object could not be read")));
  ExpectNothingLeft(control());
}

TEST_P(EventsTest, ASinkWithOneOverrideAnswersEveryOtherEvent) {
  const Event ticksAdded{"TicksAdded", {"cqgTicks", "added_ticks_count"}};
  Probe::Instance().start = [&](Wheelhouse&) {
    for (const Event& event : kEvents) {
      if (event.name != "DataError") control().Fire(Variant(Widen(event.name)), Empties(event));
    }
    control().Fire(Variant(L"TicksAdded"), Markers(ticksAdded));
    EXPECT_TRUE(Probe::Instance().WaitForCalls(3));
  };
  const PrintedRun run = CaptureStart<TicksAddedSink>();

  const DWORD host = run.host;
  EXPECT_THAT(Probe::Instance().Calls(),
              ElementsAreArray({Call{"OnCELStarted", host, {}}, Call{"OnCELStarted", host, {}},
                                Call{"OnTicksAdded", host, {"<empty>", "<empty>"}},
                                Call{"OnTicksAdded", host, {"TicksAdded:cqgTicks", "TicksAdded:added_ticks_count"}}}));
  // No event went unanswered or failed.
  EXPECT_THAT(run.hostMessages(),
              ElementsAreArray(Joined({CreationLines(), {"SinkInternal: CELStarted!", "SinkInternal: CELStarted!"},
                                       UninitializationLines()})));
  ExpectNothingLeft(control());
}

TEST_P(EventsTest, FailuresOfDeliveryAreReportedAndThePumpGoesOn) {
  Probe::Instance().start = [this](Wheelhouse&) {
    control().Fire(Variant(L"Idle"), {});
    control().Fire(Variant(9999), {});
    control().Fire(Variant(L"IsReady"), {});
    std::vector<Variant> ready;
    ready.emplace_back(L"ready");
    control().Fire(Variant(L"IsReady"), ready);
    EXPECT_TRUE(Probe::Instance().WaitForCalls(2));
  };
  const PrintedRun run = CaptureStart<ThrowingSink>();

  const DWORD host = run.host;
  EXPECT_THAT(Probe::Instance().Calls(),
              ElementsAreArray({Call{"OnCELStarted", host, {}}, Call{"OnIsReady", host, {"ready"}}}));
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

// Two hosts alive at once: the control fires at a component by its
// creation number, and Fire still goes to the one created last alone.
TEST_P(EventsTest, TheControlFiresAtTheComponentOfTheGivenNumber) {
  Wheelhouse first;
  first.Init<RecordingSink>();
  const long firstNumber = control().LatestComponent();
  Wheelhouse second;
  second.Init<RecordingSink>();
  const long secondNumber = control().LatestComponent();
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
    ASSERT_TRUE(Probe::Instance().WaitForCalls(calls));
  };
  // Each Init waited for its own CELStarted.
  ASSERT_TRUE(Probe::Instance().WaitForCalls(2));
  fire(firstNumber, L"at the first", 3);
  fire(secondNumber, L"at the second", 4);
  fire(0, L"at the latest", 5);
  second.Shutdown();
  EXPECT_EQ(control().LatestComponent(), 0);
  constexpr char kGone[] = "failed: HRESULT 0x8000FFFF";  // E_UNEXPECTED
  EXPECT_THAT([&] { fire(secondNumber, L"at a gone one", 6); },
              ThrowsMessage<ComError>(HasSubstr(std::string("FireEventAt ") + kGone)));
  // The one created last is gone, so Fire has none, older ones alive or not.
  EXPECT_THAT([&] { fire(0, L"at the latest, gone", 6); },
              ThrowsMessage<ComError>(HasSubstr(std::string("FireEvent ") + kGone)));
  fire(firstNumber, L"at the first again", 6);
  first.Shutdown();

  const std::vector<Call> calls = Probe::Instance().Calls();
  ASSERT_EQ(calls.size(), 6u);
  const DWORD firstHost = calls[0].thread;
  const DWORD secondHost = calls[1].thread;
  EXPECT_NE(firstHost, secondHost);
  EXPECT_THAT(calls, ElementsAreArray({Call{"OnCELStarted", firstHost, {}}, Call{"OnCELStarted", secondHost, {}},
                                       Call{"OnIncorrectSymbol", firstHost, {"at the first"}},
                                       Call{"OnIncorrectSymbol", secondHost, {"at the second"}},
                                       Call{"OnIncorrectSymbol", secondHost, {"at the latest"}},
                                       Call{"OnIncorrectSymbol", firstHost, {"at the first again"}}}));
  ExpectNothingLeft(control());
}

WHEELHOUSE_IN_BOTH_APARTMENTS(EventsTest);

}  // namespace
}  // namespace cqg::testing
