// SPDX-License-Identifier: Apache-2.0
//
// The gateway's broker contexts as it hands them out: every request the
// broker can be asked, nothing that changes who hears the pushes or ends a
// connection. Registering handlers, starting and closing stay the
// gateway's, so that no code outside it can take its pushes away or race
// its push processing; a user's code hears pushes through PushListener.
//
// A view refers to its gateway's context and must not outlive the gateway.
// Thread-safe, as the contexts are (futu/context.h).
#pragma once

#include <string>
#include <vector>

#include "futu/context.h"

namespace quayside {

class QuoteRequests {
 public:
  explicit QuoteRequests(futu::OpenQuoteContext& context)
      : context_(&context) {}

  futu::MessageReply subscribe(const std::vector<std::string>& code_list,
                               const std::vector<futu::SubType>& subtype_list,
                               futu::SubscribeOptions options = {}) const {
    return context_->subscribe(code_list, subtype_list, options);
  }
  futu::TableReply get_cur_kline(
      const std::string& code, int num, futu::SubType ktype,
      futu::AuType autype = futu::AuType::QFQ) const {
    return context_->get_cur_kline(code, num, ktype, autype);
  }
  futu::TableReply get_capital_distribution(const std::string& code) const {
    return context_->get_capital_distribution(code);
  }
  futu::HistoryReply request_history_kline(
      const futu::HistoryKlineArgs& args) const {
    return context_->request_history_kline(args);
  }
  futu::HistoryBarsReply request_history_bars(
      const futu::HistoryKlineArgs& args,
      std::vector<futu::HistoryBar>& bars) const {
    return context_->request_history_bars(args, bars);
  }
  const futu::ConnectArgs& connect_args() const {
    return context_->connect_args();
  }

 private:
  futu::OpenQuoteContext* context_;
};

class TradeRequests {
 public:
  explicit TradeRequests(futu::OpenTradeContextBase& context)
      : context_(&context) {}

  futu::MessageReply unlock_trade(const std::string& password) const {
    return context_->unlock_trade(password);
  }
  futu::TableReply place_order(const futu::PlaceOrderArgs& args) const {
    return context_->place_order(args);
  }
  futu::TableReply modify_order(futu::ModifyOrderOp op,
                                const std::string& order_id,
                                const futu::Cell& qty, const futu::Cell& price,
                                futu::TrdEnvArgs options = {}) const {
    return context_->modify_order(op, order_id, qty, price, options);
  }
  futu::TableReply accinfo_query(futu::TrdEnvArgs options = {}) const {
    return context_->accinfo_query(options);
  }
  futu::TableReply position_list_query(futu::TrdEnvArgs options = {}) const {
    return context_->position_list_query(options);
  }
  const futu::ConnectArgs& connect_args() const {
    return context_->connect_args();
  }

 private:
  futu::OpenTradeContextBase* context_;
};

}  // namespace quayside
