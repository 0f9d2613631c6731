// SPDX-License-Identifier: Apache-2.0
#include "universe.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "setting_lines/setting_lines.h"

namespace sim_broker {
namespace {

// Prices are kept to eight decimals, so that a price on the grid prints as
// the broker would write it.
double clean(double price) { return std::round(price * 1e8) / 1e8; }

// The result is a view into the caller's text and is valid only as long as that text; blank text
// gives an empty view. The cast matters because isspace() is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Built piece by piece: g++ 12 at -O3 takes `"'" + std::string(...)` for
// an overlapping copy (-Wrestrict).
std::string enclosed(char open, std::string_view text, char close) {
  std::string out;
  out.reserve(text.size() + 2);
  out += open;
  out += text;
  out += close;
  return out;
}

// Being noreturn lets parse_kind() end with this call and no return value.
[[noreturn]] void fail(int line, const std::string& what) {
  throw std::invalid_argument("universe line " + std::to_string(line) + ": " + what);
}

// The whole text must be used up, so "100x" fails, as does empty text. Writing !(v > 0) also turns
// away NaN, and isfinite() turns away "inf", which from_chars accepts.
double parse_number(std::string_view text, int line) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !(v > 0) || !std::isfinite(v)) {
    fail(line, enclosed('\'', text, '\'') + " is not a positive number");
  }
  return v;
}

InstrumentKind parse_kind(std::string_view text, int line) {
  if (text == "hk_stock") return InstrumentKind::HK_STOCK;
  if (text == "us_stock") return InstrumentKind::US_STOCK;
  if (text == "hk_future") return InstrumentKind::HK_FUTURE;
  if (text == "crypto") return InstrumentKind::CRYPTO;
  fail(line, "unknown kind '" + std::string(text) + "'");
}

// The zero for hk_stock is never used as a step, since tick_at() takes the spread table for that
// kind.
double default_tick(InstrumentKind kind) {
  switch (kind) {
    case InstrumentKind::HK_STOCK: return 0.0;
    case InstrumentKind::US_STOCK: return 0.01;
    case InstrumentKind::HK_FUTURE: return 1.0;
    case InstrumentKind::CRYPTO: return 0.01;
  }
  return 0.0;
}

// The size is compared first; otherwise the subtraction would wrap around for a short text.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Settings seen in the current section, applied when the section ends.
struct Section {
  int line = 0;
  Instrument instrument;
  // The flags tell a setting that was given from a default value in the instrument, which finish()
  // needs both to refuse and to fill in.
  bool has_kind = false;
  bool has_price = false;
  bool has_lot_size = false;
  bool has_tick = false;
  bool has_multiplier = false;
};

// Rules that depend on the kind are checked here and not in apply(), because the kind may come
// after the settings it governs. Errors name the line of the section header.
Instrument finish(Section& s) {
  Instrument& i = s.instrument;
  if (!s.has_kind) fail(s.line, enclosed('[', i.code, ']') + " has no kind");
  if (!s.has_price) fail(s.line, enclosed('[', i.code, ']') + " has no price");
  bool stock = i.kind == InstrumentKind::HK_STOCK;
  bool future = i.kind == InstrumentKind::HK_FUTURE;
  if (s.has_lot_size && !stock) fail(s.line, enclosed('[', i.code, ']') + ": lot_size is for hk_stock only");
  if (s.has_tick && stock) fail(s.line, enclosed('[', i.code, ']') + ": hk_stock uses the spread table, no tick");
  if (s.has_multiplier && !future) fail(s.line, enclosed('[', i.code, ']') + ": multiplier is for hk_future only");
  // resolve() finds a contract month by putting "main" after the root, so a future listed under
  // another form could not be reached by month.
  if (future && (i.code.rfind("HK.", 0) != 0 || !ends_with(i.code, "main"))) {
    fail(s.line, enclosed('[', i.code, ']') + ": a hk_future code looks like HK.MHImain");
  }
  if (!s.has_lot_size) i.lot_size = stock ? 100 : 1;
  if (!s.has_tick) i.tick = default_tick(i.kind);
  if (!s.has_multiplier) i.multiplier = future ? 10.0 : 1.0;
  if (i.name.empty()) i.name = i.code;
  return i;
}

// A key given twice in a section overwrites the earlier value.
void apply(Section& s, std::string_view key, std::string_view value, int line) {
  Instrument& i = s.instrument;
  if (key == "kind") {
    i.kind = parse_kind(value, line);
    s.has_kind = true;
  } else if (key == "name") {
    i.name = std::string(value);
  } else if (key == "price") {
    i.price = parse_number(value, line);
    s.has_price = true;
  } else if (key == "lot_size") {
    double lot = parse_number(value, line);
    // The upper limit also keeps the cast to int in range.
    if (lot != std::floor(lot) || lot > 1e6) fail(line, "lot_size must be a whole number");
    i.lot_size = static_cast<int>(lot);
    s.has_lot_size = true;
  } else if (key == "tick") {
    i.tick = parse_number(value, line);
    s.has_tick = true;
  } else if (key == "multiplier") {
    i.multiplier = parse_number(value, line);
    s.has_multiplier = true;
  } else {
    fail(line, "unknown setting '" + std::string(key) + "'");
  }
}

}  // namespace

// Checks every list again, including one that did not come from parse_universe(). The index stores
// positions in instruments_, which therefore must keep its order.
Universe::Universe(std::vector<Instrument> instruments) : instruments_(std::move(instruments)) {
  for (size_t n = 0; n < instruments_.size(); ++n) {
    const Instrument& i = instruments_[n];
    // A tick of zero is allowed for hk_stock only, where it is not read.
    if (i.code.empty() || !(i.price > 0) || i.lot_size < 1 || i.multiplier <= 0 ||
        (i.kind != InstrumentKind::HK_STOCK && !(i.tick > 0))) {
      throw std::invalid_argument("instrument '" + i.code + "' is not well formed");
    }
    if (!by_code_.emplace(i.code, n).second) {
      throw std::invalid_argument("instrument '" + i.code + "' is listed twice");
    }
  }
}

// An exact code wins over the month form. The listing points into instruments_, so it must not
// outlive the universe.
std::optional<Listing> Universe::resolve(std::string_view code) const {
  if (auto it = by_code_.find(code); it != by_code_.end()) {
    return Listing{&instruments_[it->second], std::string(code), false};
  }
  // HK.<ROOT>yymm -> HK.<ROOT>main
  if (code.size() < 8 || code.rfind("HK.", 0) != 0) return std::nullopt;
  // The length check above leaves room for "HK.", a root of at least one character and four
  // digits.
  std::string_view month = code.substr(code.size() - 4);
  for (char c : month) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int mm = (month[2] - '0') * 10 + (month[3] - '0');
  if (mm < 1 || mm > 12) return std::nullopt;
  // HK.MHI2406 has month 06 and becomes HK.MHImain. The listing returned below still carries
  // HK.MHI2406.
  std::string main_code = std::string(code.substr(0, code.size() - 4)) + "main";
  auto it = by_code_.find(main_code);
  // The kind check keeps the month form for futures, whatever other code might end in "main".
  if (it == by_code_.end() || instruments_[it->second].kind != InstrumentKind::HK_FUTURE) {
    return std::nullopt;
  }
  return Listing{&instruments_[it->second], std::string(code), true};
}

std::vector<Instrument> default_instruments() {
  using K = InstrumentKind;
  return {
      {"HK.00700", "TENCENT", K::HK_STOCK, 380.0, 100, 0.0, 1.0},
      {"HK.09988", "BABA-W", K::HK_STOCK, 80.0, 100, 0.0, 1.0},
      {"HK.00005", "HSBC HOLDINGS", K::HK_STOCK, 65.0, 400, 0.0, 1.0},
      {"HK.02800", "TRACKER FUND", K::HK_STOCK, 18.0, 500, 0.0, 1.0},
      {"US.AAPL", "Apple", K::US_STOCK, 190.0, 1, 0.01, 1.0},
      {"HK.MHImain", "Mini HSI main", K::HK_FUTURE, 18000.0, 1, 1.0, 10.0},
      {"HK.HSImain", "HSI main", K::HK_FUTURE, 18000.0, 1, 1.0, 50.0},
      {"CC.BTCUSD", "Bitcoin/USD", K::CRYPTO, 60000.0, 1, 0.01, 1.0},
      {"CC.ETHUSD", "Ether/USD", K::CRYPTO, 3000.0, 1, 0.01, 1.0},
  };
}

// A section is finished only when the next header or the end of the text is reached, so its errors
// can surface after later lines were read.
std::vector<Instrument> parse_universe(std::string_view text) {
  std::vector<Instrument> out;
  std::optional<Section> section;
  setting_lines::Reader lines(text);
  while (const std::optional<setting_lines::Line> next = lines.next()) {
    const std::string_view line = next->text;
    const int line_no = next->number;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) fail(line_no, "a section looks like [HK.00700]");
      if (section) out.push_back(finish(*section));
      section = Section{};
      section->line = line_no;
      section->instrument.code = std::string(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // Only the first equals sign splits, so a value may contain others.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) fail(line_no, "expected 'key = value'");
    if (!section) fail(line_no, "setting outside a [CODE] section");
    apply(*section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), line_no);
  }
  // The last section has no header after it to close it.
  if (section) out.push_back(finish(*section));
  if (out.empty()) throw std::invalid_argument("universe file lists no instrument");
  return out;
}

// Upper bounds are inclusive and the first match wins, so the bands must stay in rising order:
// 500.0 gives 0.2, while 500.5 gives 0.5.
double hk_spread_table_tick(double price) {
  struct Band {
    double up_to;
    double tick;
  };
  static constexpr Band kBands[] = {
      {0.25, 0.001}, {0.50, 0.005}, {10.0, 0.01},   {20.0, 0.02},  {100.0, 0.05},
      {200.0, 0.1},  {500.0, 0.2},  {1000.0, 0.5},  {2000.0, 1.0}, {5000.0, 2.0},
  };
  for (const Band& b : kBands) {
    if (price <= b.up_to) return b.tick;
  }
  return 5.0;
}

double tick_at(const Instrument& instrument, double price) {
  return instrument.kind == InstrumentKind::HK_STOCK ? hk_spread_table_tick(price)
                                                     : instrument.tick;
}

// A negative direction rounds down, a positive one up, and zero to the nearest step. For a stock
// at 380.3 the step is 0.2 and the count 1901.5, giving 380.2 down and 380.4 up.
double snap_to_tick(const Instrument& instrument, double price, int direction) {
  double tick = tick_at(instrument, price);
  double steps = price / tick;
  // A hair of tolerance keeps 380.2 / 0.2 from rounding down to 1900.9999.
  double whole = direction < 0   ? std::floor(steps + 1e-9)
                 : direction > 0 ? std::ceil(steps - 1e-9)
                                 : std::round(steps);
  return clean(whole * tick);
}

// The small nudge picks the band above when the price sits on a bound: 100.0 itself belongs to the
// 0.05 band, but the next price up is 100.1.
double price_above(const Instrument& instrument, double price) {
  double tick = tick_at(instrument, price * (1 + 1e-9));
  return clean(price + tick);
}

// The nudge goes the other way, so 100.0 steps down by 0.05 to 99.95 even if rounding left it a
// hair over the bound.
double price_below(const Instrument& instrument, double price) {
  double tick = tick_at(instrument, price * (1 - 1e-9));
  return clean(price - tick);
}

// The tolerance is counted in steps, not in price, because a valid price divided by its tick is
// rarely an exact whole number in binary.
bool on_tick(const Instrument& instrument, double price) {
  double tick = tick_at(instrument, price);
  double steps = price / tick;
  return std::fabs(steps - std::round(steps)) < 1e-6;
}

}  // namespace sim_broker
