// SPDX-License-Identifier: Apache-2.0
#include "probe.h"

#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "GetGlobalState.pb.h"
#include "Trd_GetAccList.pb.h"
#include "futu/context.h"
#include "futu/handlers.h"
#include "futu_opend/protocol.h"
#include "history.h"
#include "opend_client.h"
#include "say.h"

namespace probe {
namespace {

// A member's name as the broker's definitions spell it, without the
// enumeration's prefix ("Morning" for QotMarketState_Morning); the number
// for one they do not name.
std::string member(const google::protobuf::EnumDescriptor* e, int number) {
  const google::protobuf::EnumValueDescriptor* v = e->FindValueByNumber(number);
  // The cut is the enumeration's name plus one underscore: QotMarketState has 14 characters, so
  // the text from position 15 is kept. It relies on values being named that way.
  return v ? v->name().substr(e->name().size() + 1) : std::to_string(number);
}

std::string utc_text(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // The question mark stays when gmtime_r cannot represent the time. Otherwise 0 gives "1970-01-01
  // 00:00:00 UTC", which fits the buffer with room left.
  char text[32] = "?";
  if (::gmtime_r(&t, &utc)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

void print_global_state(OpendClient& client, std::ostream& out) {
  GetGlobalState::Request request;
  request.mutable_c2s()->set_userid(0);
  auto reply = client.ask<GetGlobalState::Response>(opend::kGetGlobalState, request);
  // Throws rather than printing, so that run_probe writes the one error line and ends the run with
  // status 1.
  if (reply.rettype() != opend::kSucceed || !reply.has_s2c()) {
    throw std::runtime_error("GetGlobalState refused: " + reply.retmsg());
  }
  const GetGlobalState::S2C& s = reply.s2c();
  const auto* state = Qot_Common::QotMarketState_descriptor();
  out << "global state: quotes " << (s.qotlogined() ? "logged in" : "NOT logged in")
      << ", trading " << (s.trdlogined() ? "logged in" : "NOT logged in") << ", program "
      << (s.has_programstatus()
              ? member(Common::ProgramStatusType_descriptor(), s.programstatus().type())
              : std::string("unknown"))
      << ", server " << s.serverver() << " build " << s.serverbuildno() << ", time "
      << utc_text(s.time()) << "\n";
  out << "markets: HK " << member(state, s.markethk()) << ", US " << member(state, s.marketus())
      << ", SH " << member(state, s.marketsh()) << ", SZ " << member(state, s.marketsz())
      << ", HK futures " << member(state, s.markethkfuture()) << "\n";
}

void print_accounts(OpendClient& client, std::ostream& out) {
  const std::pair<int, const char*> categories[] = {
      {1, "securities"}, {2, "futures"}, {3, "crypto"}};
  // One request per category, each printed as soon as it is answered. A refusal throws, so the
  // categories after it are not asked, while the lines already printed stay.
  for (const auto& [category, name] : categories) {
    Trd_GetAccList::Request request;
    request.mutable_c2s()->set_userid(0);
    request.mutable_c2s()->set_trdcategory(category);
    auto reply = client.ask<Trd_GetAccList::Response>(opend::kTrdGetAccList, request);
    if (reply.rettype() != opend::kSucceed) {
      throw std::runtime_error(std::string("Trd_GetAccList (") + name +
                               ") refused: " + reply.retmsg());
    }
    out << name << " accounts:";
    if (reply.s2c().acclist_size() == 0) out << " none";
    for (const Trd_Common::TrdAcc& a : reply.s2c().acclist()) {
      out << " " << a.accid() << " " << member(Trd_Common::TrdEnv_descriptor(), a.trdenv())
          << " (";
      for (int i = 0; i < a.trdmarketauthlist_size(); ++i) {
        out << (i ? " " : "") << member(Trd_Common::TrdMarket_descriptor(), a.trdmarketauthlist(i));
      }
      // The account type is optional in the reply, and the comma is printed only along with it.
      out << (a.has_acctype() ? ", " + member(Trd_Common::TrdAccType_descriptor(), a.acctype()) : "")
          << ")";
    }
    out << "\n";
  }
}

// The first quote and order book of each code, as the SDK hands them over.
class Firsts {
 public:
  void keep(const futu::Table& t) {
    // A table without rows or without a code column has no key to be kept under. The checks also
    // let cell() read row 0 of any kept table.
    if (t.row_count() == 0 || !t.has_column("code")) return;
    std::lock_guard lock(mu_);
    // try_emplace leaves an entry that is already there, which is what makes this the first quote
    // and not the latest.
    quotes_.try_emplace(std::string(t.iat(0, "code").as_text()), t);
    arrived_.notify_all();
  }
  void keep(const futu::OrderBookContent& b) {
    std::lock_guard lock(mu_);
    books_.try_emplace(b.code, b);
    arrived_.notify_all();
  }
  // Waits until every code has both, at most until `deadline`.
  void wait(const std::vector<std::string>& codes, std::chrono::steady_clock::time_point deadline) {
    // wait_until tests the condition before sleeping, so what arrived before this call counts, and
    // an empty list of codes returns at once. Running out of time is not reported here; the caller
    // sees it when quote_of or book_of returns nothing.
    std::unique_lock lock(mu_);
    arrived_.wait_until(lock, deadline, [&] {
      for (const std::string& c : codes) {
        if (!quotes_.count(c) || !books_.count(c)) return false;
      }
      return true;
    });
  }
  std::optional<futu::Table> quote_of(const std::string& code) { return first(quotes_, code); }
  std::optional<futu::OrderBookContent> book_of(const std::string& code) {
    return first(books_, code);
  }

 private:
  // Returns a copy made under the lock, so the caller can read it while handlers go on adding to
  // the maps.
  template <class Kept>
  std::optional<Kept> first(const std::map<std::string, Kept>& kept, const std::string& code) {
    std::lock_guard lock(mu_);
    auto it = kept.find(code);
    return it == kept.end() ? std::nullopt : std::optional(it->second);
  }

  // Guards both maps, which handlers fill while print_quotes waits on arrived_ or reads them.
  std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::string, futu::Table> quotes_;
  std::map<std::string, futu::OrderBookContent> books_;
};

// A handler of the SDK's that keeps what it parses in `firsts`.
template <class Base>
class KeepingHandler : public Base {
 public:
  // Only a reference is kept, so the Firsts must outlive every handler made with it.
  explicit KeepingHandler(Firsts& firsts) : firsts_(firsts) {}
  // The return type is taken from Base, so one template serves both handlers. Base does the
  // parsing, the type of parsed.second picks the matching keep(), and the result is passed on
  // unchanged. A failed parse keeps nothing.
  auto on_recv_rsp(std::string_view rsp) -> decltype(Base::on_recv_rsp(rsp)) override {
    auto parsed = Base::on_recv_rsp(rsp);
    if (parsed.first == futu::RET_OK) firsts_.keep(parsed.second);
    return parsed;
  }

 private:
  Firsts& firsts_;
};

// A missing column shows as "-", so a quote lacking one field still prints the rest.
std::string cell(const futu::Table& t, const char* column) {
  return t.has_column(column) ? t.iat(0, column).to_string() : "-";
}

// Shows only the first level of a side; print_quotes adds how many levels there are.
std::string level_text(const std::vector<futu::BookLevel>& side) {
  if (side.empty()) return "none";
  return side.front().price.to_string() + " x " + side.front().volume.to_string() + " (" +
         side.front().order_count.to_string() + " orders)";
}

// True when every code gave a quote and a book.
bool print_quotes(const ProbeOptions& o, std::ostream& out) {
  // Declared before the context so that it is destroyed after it, because the context's handlers
  // refer to it.
  Firsts firsts;
  futu::OpenQuoteContext quotes({o.host, o.port});
  // Both handlers are set before start() and before any subscription, so a first push cannot
  // arrive with nobody to keep it.
  quotes.set_handler(std::make_shared<KeepingHandler<futu::StockQuoteHandlerBase>>(firsts));
  quotes.set_handler(std::make_shared<KeepingHandler<futu::OrderBookHandlerBase>>(firsts));
  quotes.start();
  bool all = true;
  std::vector<std::string> subscribed;
  // Codes are subscribed one at a time so that a refusal costs only its own code and the error
  // line can name it.
  for (const std::string& code : o.codes) {
    futu::MessageReply r =
        quotes.subscribe({code}, {futu::SubType::QUOTE, futu::SubType::ORDER_BOOK});
    if (r.ret != futu::RET_OK) {
      say(out, "error: subscribing " + code + " to quotes and order books: " + r.to_string());
      all = false;
    } else {
      // Only accepted codes are waited for; a refused one would never arrive and would hold the
      // wait until its deadline.
      subscribed.push_back(code);
    }
  }
  // One deadline is shared by all codes, and the wait ends early once each has its quote and its
  // book.
  firsts.wait(subscribed, std::chrono::steady_clock::now() + o.limit);
  const std::string late = "none within " + std::to_string(o.limit.count()) + " ms";
  for (const std::string& code : subscribed) {
    if (std::optional<futu::Table> q = firsts.quote_of(code)) {
      say(out, "quote " + code + ": last " + cell(*q, "last_price") + ", open " +
                   cell(*q, "open_price") + ", high " + cell(*q, "high_price") + ", low " +
                   cell(*q, "low_price") + ", volume " + cell(*q, "volume") + ", at " +
                   cell(*q, "data_date") + " " + cell(*q, "data_time"));
    } else {
      say(out, "error: quote " + code + ": " + late);
      all = false;
    }
    // The book is reported apart from the quote, so a code with only one of them prints one result
    // line and one error line.
    if (std::optional<futu::OrderBookContent> b = firsts.book_of(code)) {
      say(out, "order book " + code + ": bid " + level_text(b->Bid) + ", ask " +
                   level_text(b->Ask) + ", " + std::to_string(b->Bid.size()) + " bid and " +
                   std::to_string(b->Ask.size()) + " ask levels");
    } else {
      say(out, "error: order book " + code + ": " + late);
      all = false;
    }
  }
  quotes.close();
  return all;
}

bool unlock(const ProbeOptions& o, const std::optional<std::string>& password, std::ostream& out) {
  // An empty variable is treated like a missing one, and no connection is opened for it.
  if (!password || password->empty()) {
    out << "error: --unlock takes the password from the environment variable "
        << kPasswordVariable << ", which is not set\n";
    return false;
  }
  futu::OpenSecTradeContext trade({o.host, o.port});
  // Only the password's digest leaves, so the broker's words are shown as
  // they came.
  const futu::MessageReply r = trade.unlock_trade(*password);
  // The connection can go at once, as an unlock holds for the whole OpenD and not just for this
  // context.
  trade.close();
  say(out, (r.ret == futu::RET_OK ? "unlock: " : "error: unlock: ") + r.to_string());
  return r.ret == futu::RET_OK;
}

}  // namespace

int run_probe(const ProbeOptions& o, const std::optional<std::string>& password,
              std::ostream& out) {
  // Set before any SDK context is made, so that the requests of unlock, print_quotes and
  // print_history go by the user's limit.
  futu::set_request_timeout(o.limit);
  try {
    // Without a key file the key is null, and the client then connects unencrypted.
    const auto key = o.rsa_key_file ? opend::RsaKey::load(*o.rsa_key_file) : nullptr;
    // The process id gives probes running side by side on one machine different client ids.
    OpendClient client(o.host, o.port, "futu-probe-" + std::to_string(::getpid()), o.limit, key);
    out << "OpenD at " << client.peer() << ": serverVer " << client.init().serverver()
        << ", connID " << client.init().connid() << ", keep-alive every "
        << client.init().keepaliveinterval() << " s" << (key ? ", encrypted" : "") << "\n";
    print_global_state(client, out);
    print_accounts(client, out);
  } catch (const std::runtime_error& e) {
    // A failure on the probe's own connection ends the run: the unlock, the quotes and the history
    // are not tried.
    say(out, "error: " + std::string(e.what()));
    return 1;
  }
  bool ok = true;
  if (o.unlock) ok = unlock(o, password, out) && ok;
  // The call stands before "&& ok" so that it runs whatever failed earlier; the other order would
  // skip it. A failed unlock, for example, still lets the quotes print, and the status is 1.
  if (!o.codes.empty()) ok = print_quotes(o, out) && ok;
  if (o.history) ok = print_history(o, out) && ok;
  return ok ? 0 : 1;
}

}  // namespace probe
