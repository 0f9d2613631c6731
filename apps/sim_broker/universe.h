// SPDX-License-Identifier: Apache-2.0
// What the simulated broker lists: its instruments, from a small
// configuration file or the built-in defaults, and the lookup of a code the
// way the broker reads it (a Hong Kong futures contract month such as
// HK.MHI2406 resolves to its main contract HK.MHImain).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_broker {

enum class InstrumentKind { HK_STOCK, US_STOCK, HK_FUTURE, CRYPTO };

struct Instrument {
  std::string code;  // HK.00700, US.AAPL, HK.MHImain, CC.BTCUSD
  std::string name;
  InstrumentKind kind = InstrumentKind::HK_STOCK;
  double price = 0.0;       // where the market starts
  int lot_size = 1;         // shares per board lot (Hong Kong stocks)
  double tick = 0.0;        // price step; Hong Kong stocks use the spread table
  double multiplier = 1.0;  // currency per point (futures)
};

// A code as a request named it, resolved to the instrument that prices it.
struct Listing {
  const Instrument* instrument = nullptr;
  std::string code;             // as requested
  bool contract_month = false;  // HK.MHI2406 rather than HK.MHImain
};

class Universe {
 public:
  // Throws std::invalid_argument for two instruments with one code, or an
  // instrument that is not well formed (see parse_universe).
  explicit Universe(std::vector<Instrument> instruments);

  const std::vector<Instrument>& instruments() const { return instruments_; }

  // The instrument's own code, or a contract month "HK.<ROOT>yymm" of a
  // listed "HK.<ROOT>main" (month 01 to 12). No value for anything else.
  std::optional<Listing> resolve(std::string_view code) const;

 private:
  std::vector<Instrument> instruments_;
  std::map<std::string, size_t, std::less<>> by_code_;
};

// HK.00700, HK.09988, HK.00005, HK.02800, US.AAPL, HK.MHImain, HK.HSImain,
// CC.BTCUSD, CC.ETHUSD.
std::vector<Instrument> default_instruments();

// Reads a universe file: one "[CODE]" section per instrument with
//   kind = hk_stock | us_stock | hk_future | crypto
//   name = ...            (default: the code)
//   price = 380           (required, positive)
//   lot_size = 100        (hk_stock only; default 100)
//   tick = 0.01           (not for hk_stock, which uses the spread table)
//   multiplier = 10       (hk_future only; default 10)
// A hk_future code ends with "main". Comments and blank lines follow
// setting_lines: '#' at the start of a line or after a blank. Throws
// std::invalid_argument naming the line for anything malformed.
std::vector<Instrument> parse_universe(std::string_view text);

// The Hong Kong exchange's price step for a stock trading at `price`.
double hk_spread_table_tick(double price);

// The price step of an instrument at `price`.
double tick_at(const Instrument& instrument, double price);

// The next price on the grid above and below `price` (a price on the grid);
// across a band of the spread table the step of the band moved into applies.
double price_above(const Instrument& instrument, double price);
double price_below(const Instrument& instrument, double price);

// `price` on the instrument's price grid, rounded to the nearest step (down
// or up when `direction` is -1 or +1).
double snap_to_tick(const Instrument& instrument, double price, int direction = 0);

// True when `price` lies on the instrument's price grid.
bool on_tick(const Instrument& instrument, double price);

}  // namespace sim_broker
