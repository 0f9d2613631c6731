// SPDX-License-Identifier: Apache-2.0
// Account queries: the balance and the open positions, one broker request
// each, on the caller's thread.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "print_line.h"
#include "quayside/futu_gateway.h"
#include "values.h"

namespace quayside {

namespace {

// The broker marks a figure it cannot give with a text, and gives some as
// integers; the framework reads only a real there, else this.
const mt::Value kNotAReal = mt::Value(-1);

// A Hong Kong futures contract-month code at the start of the text: "HK.",
// three to five letters A to Z, four digits 0 to 9 (HK.MHI2406). What follows
// the digits does not matter.
bool starts_with_contract_month(std::string_view code) {
  constexpr std::string_view kPrefix = "HK.";
  if (!code.starts_with(kPrefix)) return false;
  code.remove_prefix(kPrefix.size());
  size_t letters = 0;
  while (letters < code.size() && code[letters] >= 'A' && code[letters] <= 'Z') {
    ++letters;
  }
  // Letters and digits are disjoint, so a longer run of letters leaves a
  // letter where the first digit must be.
  if (letters < 3 || letters > 5) return false;
  constexpr size_t kDigits = 4;
  if (code.size() < letters + kDigits) return false;
  for (size_t i = letters; i < letters + kDigits; ++i) {
    if (code[i] < '0' || code[i] > '9') return false;
  }
  return true;
}

// The code the configured main-contract security carries for a position
// code: a contract month becomes the code without its last four characters,
// followed by "main"; every other code stays.
std::string main_contract_code(const std::string& code) {
  if (!starts_with_contract_month(code)) return code;
  constexpr size_t kMonthCharacters = 4;
  return code.substr(0, code.size() - kMonthCharacters) + "main";
}

mt::Value real_or_not_available(mt::Value value) {
  return value.is_real() ? std::move(value) : kNotAReal;
}

}  // namespace

std::optional<mt::AccountBalance> FutuGateway::get_broker_balance() {
  const futu::TableReply reply =
      trd_ctx().accinfo_query({.trd_env = futu_trd_env()});
  if (reply.ret != futu::RET_OK) {
    // The line's text is fixed, its shortened operation name included.
    print_line("[get_broker_balanc] failed: " + reply.data_text());
    return std::nullopt;
  }
  const futu::Table& info = reply.data;
  mt::AccountBalance balance;
  balance.cash = cell_value(info.iat(0, "power"));
  balance.available_cash = cell_value(info.iat(0, "available_funds"));
  balance.maintenance_margin = cell_value(info.iat(0, "maintenance_margin"));
  balance.unrealized_pnl = cell_value(info.iat(0, "unrealized_pl"));
  balance.max_power_short = cell_value(info.iat(0, "max_power_short"));
  balance.net_cash_power = cell_value(info.iat(0, "net_cash_power"));
  balance.max_power_short =
      real_or_not_available(std::move(balance.max_power_short));
  balance.net_cash_power =
      real_or_not_available(std::move(balance.net_cash_power));
  return balance;
}

std::optional<std::vector<mt::PositionData>>
FutuGateway::get_all_broker_positions() {
  return broker_positions(
      [this](const std::string& code, const futu::Cell& stock_name) {
        if (mt::SecurityPtr configured = get_security(main_contract_code(code))) {
          return configured;
        }
        return mt::SecurityPtr(std::make_shared<mt::Security>(
            mt::Security::Fields{.code = code,
                                 .security_name = cell_text(stock_name)}));
      });
}

std::optional<std::vector<mt::PositionData>> FutuGateway::broker_positions(
    const PositionSecurity& security_of) {
  const futu::TableReply reply =
      trd_ctx().position_list_query({.trd_env = futu_trd_env()});
  if (reply.ret != futu::RET_OK) {
    print_line("[get_all_broker_positions] failed: " + reply.data_text());
    return std::nullopt;
  }
  const futu::Table& rows = reply.data;
  std::vector<mt::PositionData> positions;
  positions.reserve(rows.row_count());
  for (size_t row = 0; row < rows.row_count(); ++row) {
    const std::string code = cell_text(rows.iat(row, "code"));
    const futu::Cell& stock_name = rows.iat(row, "stock_name");
    const futu::Cell& side = rows.iat(row, "position_side");
    const futu::Cell& cost_price = rows.iat(row, "cost_price");
    const futu::Cell& qty = rows.iat(row, "qty");
    const bool is_long = side.is_text() && side.as_text() == "LONG";
    positions.push_back(mt::PositionData{
        .security = security_of(code, stock_name),
        .direction = is_long ? mt::Direction::LONG : mt::Direction::SHORT,
        .holding_price = cell_value(cost_price),
        .quantity = cell_value(qty),
        .update_time = mt::DateTime::now(),
    });
  }
  return positions;
}

std::optional<mt::PositionData> FutuGateway::get_broker_position(
    const mt::SecurityPtr& security, mt::Direction direction) {
  // Asked anew every time: positions change between calls.
  const auto positions = get_all_broker_positions();
  if (!positions) return std::nullopt;  // refused; the line is printed
  for (const mt::PositionData& position : *positions) {
    if (*position.security == *security && position.direction == direction) {
      return position;
    }
  }
  return std::nullopt;
}

}  // namespace quayside
