// SPDX-License-Identifier: Apache-2.0
// CELSinkBase: one overridable handler per event of the CQGCEL component,
// each named On followed by the event's name and taking the event's
// arguments in their declared order. The base handlers do nothing, so a
// derived sink overrides only what it cares about and still answers every
// event.
//
// Parameters named cqg... carry the component's objects (possibly empty,
// as cqgError often is); all others carry plain automation values as the
// component sends them, a by-reference one taken by value. Both are lent
// for the call: a sink that keeps an object (Dispatch::Clone) uses it on
// the host thread only, since the objects belong to its apartment.
//
// The sink rule: the host destroys the application's sink on the host
// thread, before that thread leaves its apartment, so whatever component
// objects the sink keeps are released there; the sink is therefore not
// used after Shutdown. (Only when the host thread's pump ended on its own,
// by WM_QUIT or a failure, is its apartment gone first, and the sink goes
// with the host on the calling thread.)
//
// Every handler runs on the host thread, one at a time, inside its message
// pump; a handler that blocks holds up every event and every call of the
// calling thread into the component. A handler that throws is reported
// with one line and the pump goes on.
#ifndef WHEELHOUSE_CEL_SINK_BASE_H_
#define WHEELHOUSE_CEL_SINK_BASE_H_

#include "wheelhouse/dispatch.h"
#include "wheelhouse/variant.h"

// The five events of one family of series or studies, with p the family's
// object parameter: Resolved(p, cqgError), Added(p), Updated(p, index),
// Inserted(p, index), Removed(p, index). Undefined at the end of this
// header.
#define WHEELHOUSE_SERIES_HANDLERS(Family)                                                \
  virtual void On##Family##Resolved(const Dispatch& /*object*/, const Dispatch& /*cqgError*/) {} \
  virtual void On##Family##Added(const Dispatch& /*object*/) {}                            \
  virtual void On##Family##Updated(const Dispatch& /*object*/, const Variant& /*index*/) {} \
  virtual void On##Family##Inserted(const Dispatch& /*object*/, const Variant& /*index*/) {} \
  virtual void On##Family##Removed(const Dispatch& /*object*/, const Variant& /*index*/) {}

namespace cqg {

class CELSinkBase {
 public:
  virtual ~CELSinkBase() = default;

  // Start-up, connections and status.
  virtual void OnCELStarted() {}
  virtual void OnDataError(const Dispatch& /*cqgError*/, const Variant& /*errorDescription*/) {}
  virtual void OnIsReady(const Variant& /*readyStatus*/) {}
  virtual void OnIdle() {}
  virtual void OnLineTimeChanged(const Variant& /*newLineTime*/) {}
  virtual void OnGWConnectionStatusChanged(const Variant& /*newStatus*/) {}
  virtual void OnDataConnectionStatusChanged(const Variant& /*newStatus*/) {}
  virtual void OnICConnectionStatusChanged(const Variant& /*newStatus*/) {}
  virtual void OnGWEnvironmentChanged(const Variant& /*eventCode*/, const Variant& /*accountId*/,
                                      const Variant& /*phase*/) {}
  virtual void OnAuthenticationStatusChanged(const Variant& /*newStatus*/, const Dispatch& /*cqgError*/) {}
  virtual void OnPasswordChanged(const Variant& /*requestStatus*/, const Dispatch& /*cqgError*/) {}

  // Instruments, market data and data sources.
  virtual void OnInstrumentSubscribed(const Variant& /*symbol*/, const Dispatch& /*cqgInstrument*/) {}
  virtual void OnInstrumentChanged(const Dispatch& /*cqgInstrument*/, const Dispatch& /*cqgQuotes*/,
                                   const Dispatch& /*cqgInstrumentProperties*/) {}
  virtual void OnInstrumentDOMChanged(const Dispatch& /*cqgInstrument*/, const Variant& /*prevAsks*/,
                                      const Variant& /*prevBids*/) {}
  virtual void OnIncorrectSymbol(const Variant& /*symbol*/) {}
  virtual void OnInstrumentResolved(const Variant& /*symbol*/, const Dispatch& /*cqgInstrument*/,
                                    const Dispatch& /*cqgError*/) {}
  virtual void OnCommodityInstrumentsResolved(const Variant& /*commodityName*/,
                                              const Variant& /*instrumentTypes*/,
                                              const Dispatch& /*cqgCommodityInstruments*/) {}
  virtual void OnInstrumentsGroupResolved(const Dispatch& /*cqgInstrumentsGroup*/,
                                          const Dispatch& /*cqgError*/) {}
  virtual void OnInstrumentsGroupChanged(const Variant& /*changeType*/,
                                         const Dispatch& /*cqgInstrumentsGroup*/,
                                         const Variant& /*instrumentsNames*/) {}
  virtual void OnCurrencyRatesChanged(const Dispatch& /*cqgCurrencyRates*/) {}
  virtual void OnDataSourcesResolved(const Dispatch& /*cqgDataSources*/, const Dispatch& /*cqgError*/) {}
  virtual void OnDataSourceSymbolsResolved(const Variant& /*dataSourceAbbreviation*/,
                                           const Dispatch& /*cqgDataSourceSymbols*/,
                                           const Dispatch& /*cqgError*/) {}
  virtual void OnCustomSessionsResolved(const Dispatch& /*cqgSessionsCollection*/,
                                        const Dispatch& /*cqgError*/) {}
  virtual void OnHistoricalSessionsResolved(const Dispatch& /*cqgHistoricalSessions*/,
                                            const Dispatch& /*cqgHistoricalSessionsRequest*/,
                                            const Dispatch& /*cqgError*/) {}
  virtual void OnBarsTimestampsResolved(const Dispatch& /*cqgBarsTimestamps*/, const Dispatch& /*cqgError*/) {}
  virtual void OnStrategyDefinitionProgress(const Dispatch& /*cqgDefinition*/, const Dispatch& /*cqgError*/) {}
  virtual void OnStrategyQuoteRequestResolved(const Dispatch& /*cqgRFQ*/, const Variant& /*isProcessed*/,
                                              const Dispatch& /*cqgError*/) {}

  // Accounts, orders, fills and positions.
  virtual void OnAccountChanged(const Variant& /*changeType*/, const Dispatch& /*cqgAccount*/,
                                const Dispatch& /*cqgPosition*/) {}
  virtual void OnOrderChanged(const Variant& /*changeType*/, const Dispatch& /*cqgOrder*/,
                              const Variant& /*oldProperties*/, const Dispatch& /*cqgFill*/,
                              const Dispatch& /*cqgError*/) {}
  virtual void OnQueryProgress(const Dispatch& /*cqgOrdersQuery*/, const Dispatch& /*cqgError*/) {}
  virtual void OnAllOrdersCanceled(const Variant& /*orderSide*/, const Variant& /*gwAccountIds*/,
                                   const Variant& /*instrumentNames*/) {}
  virtual void OnAlgorithmicOrderRegistrationComplete(const Variant& /*guid*/, const Dispatch& /*cqgError*/) {}
  virtual void OnAlgorithmicOrderPlaced(const Variant& /*guid*/, const Variant& /*mainParams*/,
                                        const Variant& /*customProps*/) {}
  virtual void OnTradableCommoditiesResolved(const Variant& /*gwAccountId*/, const Dispatch& /*cqgCommodities*/,
                                             const Dispatch& /*cqgError*/) {}
  virtual void OnTradableExchangesResolved(const Variant& /*gwAccountId*/, const Dispatch& /*cqgExchanges*/,
                                           const Dispatch& /*cqgError*/) {}
  virtual void OnSummariesStatementResolved(const Dispatch& /*cqgSummariesStatement*/,
                                            const Dispatch& /*cqgError*/) {}
  virtual void OnPositionsStatementResolved(const Dispatch& /*cqgPositionsStatement*/,
                                            const Dispatch& /*cqgError*/) {}
  virtual void OnManualFillUpdateResolved(const Dispatch& /*cqgManualFillRequest*/,
                                          const Dispatch& /*cqgError*/) {}
  virtual void OnManualFillsResolved(const Dispatch& /*cqgManualFills*/, const Dispatch& /*cqgError*/) {}
  virtual void OnManualFillChanged(const Dispatch& /*cqgManualFill*/, const Variant& /*modifyType*/) {}

  // Ticks.
  virtual void OnTicksResolved(const Dispatch& /*cqgTicks*/, const Dispatch& /*cqgError*/) {}
  virtual void OnTicksAdded(const Dispatch& /*cqgTicks*/, const Variant& /*added_ticks_count*/) {}
  virtual void OnTicksRemoved(const Dispatch& /*cqgTicks*/, const Variant& /*removedTickIndex*/) {}

  // Series and study families; the object parameter of each is named
  // after its family: cqgTimedBars, cqgConstantVolumeBars,
  // cqgPointAndFigureBars, cqgYields, cqgTFlowBars, cqgSubminuteBars (lower
  // case m, while the handlers say SubMinute), cqgCustomStudy,
  // cqgCondition, cqgExpression, cqgAdvancedStudy.
  WHEELHOUSE_SERIES_HANDLERS(TimedBars)
  WHEELHOUSE_SERIES_HANDLERS(ConstantVolumeBars)
  WHEELHOUSE_SERIES_HANDLERS(PointAndFigureBars)
  WHEELHOUSE_SERIES_HANDLERS(Yields)
  WHEELHOUSE_SERIES_HANDLERS(TFlowBars)
  WHEELHOUSE_SERIES_HANDLERS(SubMinuteBars)
  WHEELHOUSE_SERIES_HANDLERS(CustomStudy)
  WHEELHOUSE_SERIES_HANDLERS(Condition)
  WHEELHOUSE_SERIES_HANDLERS(Expression)
  WHEELHOUSE_SERIES_HANDLERS(AdvancedStudy)

  // Definitions.
  virtual void OnCustomStudyDefinitionsResolved(const Dispatch& /*cqgCustomStudyDefinitions*/,
                                                const Dispatch& /*cqgError*/) {}
  virtual void OnTradingSystemDefinitionsResolved(const Dispatch& /*cqgTradingSystemDefinitions*/,
                                                  const Dispatch& /*cqgError*/) {}
  virtual void OnConditionDefinitionsResolved(const Dispatch& /*cqgConditionDefinitions*/,
                                              const Dispatch& /*cqgError*/) {}
  virtual void OnQFormulaDefinitionsResolved(const Dispatch& /*cqgQFormulaDefinitions*/,
                                             const Dispatch& /*cqgError*/) {}
  virtual void OnAdvancedStudyDefinitionsResolved(const Dispatch& /*cqgAdvancedStudyDefinitions*/,
                                                  const Dispatch& /*cqgError*/) {}

  // Trading systems.
  virtual void OnTradingSystemResolved(const Dispatch& /*cqgTradingSystem*/, const Dispatch& /*cqgError*/) {}
  virtual void OnTradingSystemAddNotification(const Dispatch& /*cqgTradingSystem*/,
                                              const Dispatch& /*cqgTradingSystemAddInfo*/) {}
  virtual void OnTradingSystemUpdateNotification(const Dispatch& /*cqgTradingSystem*/,
                                                 const Dispatch& /*cqgTradingSystemUpdateInfo*/) {}
  virtual void OnTradingSystemInsertNotification(const Dispatch& /*cqgTradingSystem*/,
                                                 const Dispatch& /*cqgTradingSystemInsertInfo*/) {}
  virtual void OnTradingSystemRemoveNotification(const Dispatch& /*cqgTradingSystem*/,
                                                 const Dispatch& /*cqgTradingSystemRemoveInfo*/) {}
  virtual void OnTradingSystemTradeRelationAddNotification(
      const Dispatch& /*cqgTradingSystem*/, const Dispatch& /*cqgTradingSystemRelationAddInfo*/) {}
};

}  // namespace cqg

#undef WHEELHOUSE_SERIES_HANDLERS

#endif  // WHEELHOUSE_CEL_SINK_BASE_H_
