// SPDX-License-Identifier: Apache-2.0
#include "event_handlers.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace cqg {
namespace {

// Argument `position` in declared order; DISPPARAMS stores them last-first.
const VARIANT& Declared(const DISPPARAMS& params, size_t position) {
  // With three arguments, position 0 reads rgvarg[2] and position 2 reads rgvarg[0]. The position
  // must be below cArgs; the count check in Call ensures it.
  return params.rgvarg[params.cArgs - 1 - position];
}

// Declared without a general body: only the Dispatch and Variant versions below exist, so a
// handler with another parameter type does not build.
template <class Parameter>
Parameter Convert(const VARIANT& argument, size_t position);

template <>
Dispatch Convert<Dispatch>(const VARIANT& argument, size_t position) {
  try {
    return Variant::Copy(argument).AsDispatch();
  } catch (const std::exception&) {
    // The position counts from zero and the message from one, so position 0 is reported as
    // "argument 1". This text replaces whatever the conversion threw.
    throw std::invalid_argument("argument " + std::to_string(position + 1) + " is not an object");
  }
}

template <>
Variant Convert<Variant>(const VARIANT& argument, size_t /*position*/) {
  return Variant::Copy(argument);
}

// The parameter types are deduced from the handler's own declaration, so changing a signature in
// CELSinkBase changes the expected count and conversions with it.
template <class... Parameters>
void Call(CELSinkBase& sink, void (CELSinkBase::*handler)(Parameters...), const DISPPARAMS& params) {
  if (params.cNamedArgs != 0) throw std::invalid_argument("named arguments are not supported");
  // Must come before any argument is read: Declared does not check its index, and with no
  // arguments its unsigned cArgs - 1 would wrap around.
  if (params.cArgs != sizeof...(Parameters)) {
    throw std::invalid_argument(std::to_string(params.cArgs) + " arguments where " +
                                std::to_string(sizeof...(Parameters)) + " are declared");
  }
  // The index sequence pairs each parameter with its position: two parameters give conversions of
  // positions 0 and 1. Stripping const and reference lets a const Dispatch& parameter select
  // Convert<Dispatch>. The converted values are temporaries that live until the handler returns,
  // so a handler must not keep a reference to one. Their evaluation order is unspecified, so with
  // several bad arguments any of them may be the one reported.
  [&]<size_t... position>(std::index_sequence<position...>) {
    (sink.*handler)(Convert<std::remove_cvref_t<Parameters>>(Declared(params, position), position)...);
  }(std::index_sequence_for<Parameters...>{});
}

// Having the handler as a template argument gives handlers of different signatures one common
// function type, which is what EventHandler::deliver can point to.
template <auto handler>
void Deliver(CELSinkBase& sink, const DISPPARAMS& params) {
  Call(sink, handler, params);
}

// EVENT(Idle) pairs L"Idle" with the delivery to CELSinkBase::OnIdle, so a name without such a
// member does not compile.
#define EVENT(name) EventHandler{L## #name, &Deliver<&CELSinkBase::On##name>}
#define SERIES_EVENTS(family)                                                        \
  EVENT(family##Resolved), EVENT(family##Added), EVENT(family##Updated), \
      EVENT(family##Inserted), EVENT(family##Removed)

constexpr std::array kHandlers = {
    // Start-up, connections and status.
    EVENT(CELStarted), EVENT(DataError), EVENT(IsReady), EVENT(Idle), EVENT(LineTimeChanged),
    EVENT(GWConnectionStatusChanged), EVENT(DataConnectionStatusChanged),
    EVENT(ICConnectionStatusChanged), EVENT(GWEnvironmentChanged),
    EVENT(AuthenticationStatusChanged), EVENT(PasswordChanged),
    // Instruments, market data and data sources.
    EVENT(InstrumentSubscribed), EVENT(InstrumentChanged), EVENT(InstrumentDOMChanged),
    EVENT(IncorrectSymbol), EVENT(InstrumentResolved), EVENT(CommodityInstrumentsResolved),
    EVENT(InstrumentsGroupResolved), EVENT(InstrumentsGroupChanged), EVENT(CurrencyRatesChanged),
    EVENT(DataSourcesResolved), EVENT(DataSourceSymbolsResolved), EVENT(CustomSessionsResolved),
    EVENT(HistoricalSessionsResolved), EVENT(BarsTimestampsResolved),
    EVENT(StrategyDefinitionProgress), EVENT(StrategyQuoteRequestResolved),
    // Accounts, orders, fills and positions.
    EVENT(AccountChanged), EVENT(OrderChanged), EVENT(QueryProgress), EVENT(AllOrdersCanceled),
    EVENT(AlgorithmicOrderRegistrationComplete), EVENT(AlgorithmicOrderPlaced),
    EVENT(TradableCommoditiesResolved), EVENT(TradableExchangesResolved),
    EVENT(SummariesStatementResolved), EVENT(PositionsStatementResolved),
    EVENT(ManualFillUpdateResolved), EVENT(ManualFillsResolved), EVENT(ManualFillChanged),
    // Ticks.
    EVENT(TicksResolved), EVENT(TicksAdded), EVENT(TicksRemoved),
    // Series and study families.
    SERIES_EVENTS(TimedBars), SERIES_EVENTS(ConstantVolumeBars), SERIES_EVENTS(PointAndFigureBars),
    SERIES_EVENTS(Yields), SERIES_EVENTS(TFlowBars), SERIES_EVENTS(SubMinuteBars),
    SERIES_EVENTS(CustomStudy), SERIES_EVENTS(Condition), SERIES_EVENTS(Expression),
    SERIES_EVENTS(AdvancedStudy),
    // Definitions.
    EVENT(CustomStudyDefinitionsResolved), EVENT(TradingSystemDefinitionsResolved),
    EVENT(ConditionDefinitionsResolved), EVENT(QFormulaDefinitionsResolved),
    EVENT(AdvancedStudyDefinitionsResolved),
    // Trading systems.
    EVENT(TradingSystemResolved), EVENT(TradingSystemAddNotification),
    EVENT(TradingSystemUpdateNotification), EVENT(TradingSystemInsertNotification),
    EVENT(TradingSystemRemoveNotification), EVENT(TradingSystemTradeRelationAddNotification),
};

#undef SERIES_EVENTS
#undef EVENT

// Ten families of five events make 50, and the single entries add 54. The check catches a dropped
// or extra entry, but not one entry listed twice in place of another.
static_assert(kHandlers.size() == 104, "CELSinkBase has one handler per event of the component");

}  // namespace

const EventHandler* FindEventHandler(std::wstring_view event) {
  // A linear search with an exact, case-sensitive match. EventInterface::Of does it once per
  // described function and keeps the result, which stays valid because the table has static
  // storage.
  const auto found = std::find_if(kHandlers.begin(), kHandlers.end(),
                                  [event](const EventHandler& handler) { return handler.event == event; });
  return found == kHandlers.end() ? nullptr : &*found;
}

}  // namespace cqg
