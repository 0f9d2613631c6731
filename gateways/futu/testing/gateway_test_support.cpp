// SPDX-License-Identifier: Apache-2.0
#include "gateway_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "futu_opend/digest.h"
#include "gtest/gtest.h"
#include "merrow_trader/config.h"
#include "quayside/module.h"

namespace quayside::testing {

namespace mt = merrow_trader;

// Gives gateway tests their surroundings: standard output caught through a pipe, a scripted broker
// behind every configured entry, and builders for securities, orders and push tables. While a
// capture lives, a background thread drains the pipe into one buffer, and each query flushes stdio
// and drains again under the same lock before it looks. The harness writes the configuration,
// loads the module and queues the two default replies; its destructor then inspects the broker's
// faults and the captured text. The wait below tests its condition before the deadline, so even a
// zero limit tries it once.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// Reads errno, so it must directly follow the system call whose result it is given.
void check(bool ok, const char* what) {
  if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// Flushing first sends text buffered before the capture to the real standard output instead of
// into the pipe.
StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  int fds[2];
  // Reads happen only under the lock and never block, so that a reader
  // that holds the lock and drains the pipe has seen every byte written
  // before it asked.
  check(pipe2(fds, O_CLOEXEC) == 0, "pipe2");
  // Only the read end is non-blocking. Writers still wait when the pipe is full, which is why a
  // thread has to keep emptying it.
  check(fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0, "fcntl");
  saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  check(saved_stdout_ >= 0, "dup stdout");
  check(dup2(fds[1], STDOUT_FILENO) >= 0, "dup2");
  close(fds[1]);
  read_end_ = fds[0];
  // Started last, because the loop uses read_end_ as soon as it runs.
  reader_ = std::thread([this] { read_loop(); });
}

// The order matters: flush while descriptor 1 is still the pipe, restore it, join the reader, and
// only then close the read end the reader polls. The caught text is replayed last, when it is
// complete and goes to the real standard output.
StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  // Restoring standard output closes the pipe's only write end, so the
  // reader sees the end of the stream once it has drained the pipe.
  dup2(saved_stdout_, STDOUT_FILENO);
  close(saved_stdout_);
  reader_.join();
  close(read_end_);
  if (::testing::Test::HasFailure()) {
    std::lock_guard lock(mu_);
    std::fwrite(caught_.data(), 1, caught_.size(), stdout);
    std::fflush(stdout);
  }
}

// Waits in poll without the lock, so queries can drain in the meantime. If one has already emptied
// the pipe, the drain here finds nothing and the loop waits again. Closing the last write end
// wakes poll too, and the drain then sets ended_.
void StdoutCapture::read_loop() {
  for (;;) {
    pollfd readable{.fd = read_end_, .events = POLLIN, .revents = 0};
    // An interrupted poll goes on to the drain, which cannot block and at worst reads nothing.
    if (poll(&readable, 1, -1) < 0 && errno != EINTR) return;
    std::lock_guard lock(mu_);
    drain_locked();
    if (ended_) return;
  }
}

void StdoutCapture::drain_locked() const {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(read_end_, buffer, sizeof buffer);
    if (got > 0) {
      caught_.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      // A read of 0 means that no write end is open any more, unlike an empty pipe, which gives
      // EAGAIN.
      ended_ = true;
      return;
    } else if (errno != EINTR) {
      return;  // EAGAIN: the pipe is empty for now
    }
  }
}

void StdoutCapture::sync() const {
  std::fflush(stdout);
  drain_locked();
}

// Splits at each newline and leaves out an unfinished tail: "a\nb\nc" gives "a" and "b", and "c"
// appears once its newline has been written.
std::vector<std::string> StdoutCapture::lines() const {
  std::lock_guard lock(mu_);
  sync();
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t end = caught_.find('\n'); end != std::string::npos;
       begin = end + 1, end = caught_.find('\n', begin)) {
    out.push_back(caught_.substr(begin, end - begin));
  }
  return out;
}

std::string StdoutCapture::text() const {
  std::lock_guard lock(mu_);
  sync();
  return caught_;
}

std::vector<std::string> StdoutCapture::lines_containing(
    std::string_view part) const {
  std::vector<std::string> out;
  for (std::string& line : lines()) {
    if (line.find(part) != std::string::npos) out.push_back(std::move(line));
  }
  return out;
}

size_t StdoutCapture::count_containing(std::string_view part) const {
  return lines_containing(part).size();
}

// Counts from the last clear(), not from this call, so matching lines already caught satisfy it at
// once.
bool StdoutCapture::wait_for_lines(std::string_view part, size_t n,
                                   std::chrono::milliseconds limit) const {
  return wait_until([&] { return count_containing(part) >= n; }, limit);
}

void StdoutCapture::clear() {
  std::lock_guard lock(mu_);
  // Draining first also forgets text still in the stdio buffer or the pipe, which would otherwise
  // turn up after the clear.
  sync();
  caught_.clear();
}

// The steps build on each other: the configuration is replaced first, then each set_entry adds one
// entry and calls load_module, so the last of the three loads is the one that has every entry.
GatewayHarness::GatewayHarness(std::string password, int64_t time_step)
    : password_(std::move(password)) {
  // The scripted broker keeps no request limits, and the tests of a
  // program would otherwise share the SDK's windows for its accounts.
  ::setenv("FUTU_SDK_REQUEST_LIMITS", "off", 1);
  mt::ConfigValues config;
  config.TIME_STEP = time_step;
  mt::config::replace(std::move(config));
  for (std::string_view entry :
       {kFutuEntry, kFutuFuturesEntry, kFutuCryptoEntry}) {
    set_entry(entry, broker_);
  }
  broker_.respond("subscribe", [](const scripted::ReceivedRequest&) {
    return scripted::Reply::message("");
  });
  broker_.respond("unlock_trade", [](const scripted::ReceivedRequest&) {
    return scripted::Reply::message("unlock success");
  });
}

void expect_no_protocol_faults(const scripted::ScriptedBroker& broker) {
  for (const std::string& fault : broker.protocol_faults()) {
    ADD_FAILURE() << "the scripted broker on port " << broker.port() << " kept a fault: " << fault;
  }
}

// A failure recorded here still shows its output: output_ is the first member and so is destroyed
// last, and its destructor sees the failure and replays what it caught.
GatewayHarness::~GatewayHarness() {
  expect_no_protocol_faults(broker_);
  std::string ours = output_.text();
  for (const std::string& words : broker_words_) {
    // Cuts each allowed phrase out of a copy of the output. With the password "wrong" and the
    // phrase "wrong password", that phrase disappears, but a "wrong" printed elsewhere remains and
    // fails the check below.
    for (auto at = ours.find(words); at != std::string::npos; at = ours.find(words, at)) {
      ours.erase(at, words.size());
    }
  }
  EXPECT_EQ(ours.find(password_), std::string::npos)
      << "the trade-unlock password reached standard output";
}

futu::Cell GatewayHarness::password_md5() const { return futu::Cell(opend::md5_hex(password_)); }

void GatewayHarness::set_entry(std::string_view entry,
                               const scripted::ScriptedBroker& broker) {
  const futu::ConnectArgs args = broker.connect_args();
  mt::config::set_gateway(std::string(entry),
                          mt::GatewayEntry{{"host", args.host},
                                           {"port", args.port},
                                           {"pwd_unlock", password_}});
  load_module();
}

void GatewayHarness::remove_entry(std::string_view entry) {
  mt::config::remove_gateway(entry);
  load_module();
}

void GatewayHarness::set_time_step(int64_t milliseconds) {
  mt::config::set_time_step(milliseconds);
  load_module();
}

void GatewayHarness::set_data_path(std::vector<std::string> names) {
  mt::config::set_data_path(std::move(names));
  load_module();
}

mt::SecurityPtr make_stock(std::string code, int lot_size,
                           mt::Exchange exchange) {
  return std::make_shared<mt::Stock>(mt::Security::Fields{
      .code = code,
      .security_name = code,
      .lot_size = lot_size,
      .exchange = exchange,
  });
}

mt::SecurityPtr make_futures(std::string code, std::string expiry_date,
                             int lot_size) {
  return std::make_shared<mt::Futures>(
      mt::Security::Fields{.code = code,
                           .security_name = code,
                           .lot_size = lot_size,
                           .exchange = mt::Exchange::HKFE},
      std::move(expiry_date));
}

mt::SecurityPtr make_commodity(std::string code) {
  return std::make_shared<mt::Commodity>(mt::Security::Fields{
      .code = code,
      .security_name = code,
      .lot_size = 1,
      .exchange = mt::Exchange::CRYPTO,
  });
}

mt::OrderPtr make_order(mt::SecurityPtr security, mt::Value quantity,
                        mt::Direction direction, mt::OrderType order_type,
                        mt::Value price) {
  return std::make_shared<mt::Order>(mt::Order::Fields{
      .security = std::move(security),
      .price = std::move(price),
      .quantity = std::move(quantity),
      .direction = direction,
      .offset = mt::Offset::NONE,
      .order_type = order_type,
      .status = mt::OrderStatus::UNKNOWN,
      .create_time = mt::DateTime(),
  });
}

// Scans every deal the gateway holds; an unknown order id gives an empty vector.
std::vector<std::shared_ptr<const mt::Deal>> deals_of(const mt::BaseGateway& gateway,
                                                      const std::string& orderid) {
  std::vector<std::shared_ptr<const mt::Deal>> found;
  for (const auto& deal : gateway.deals.values()) {
    if (deal->orderid == orderid) found.push_back(deal);
  }
  return found;
}

scripted::Reply placement_reply(const std::string& orderid) {
  return scripted::Reply::ok(scripted::make_table({"order_id"}, {{orderid}}));
}

// Cells pair with column names by position, and the columns are not in parameter order:
// order_status is the third parameter but the last column. A change to one list needs the same
// change in the other.
futu::Table order_push(const std::string& orderid, futu::Cell dealt_qty,
                       futu::Cell order_status,
                       futu::Cell dealt_avg_price,
                       const std::string& updated_time) {
  return scripted::make_table(
      {"order_id", "dealt_qty", "updated_time", "dealt_avg_price",
       "order_status"},
      {{orderid, std::move(dealt_qty), updated_time,
        std::move(dealt_avg_price), std::move(order_status)}});
}

futu::Table deal_push(const std::string& orderid, const std::string& dealid,
                      futu::Cell qty, futu::Cell price,
                      const std::string& create_time) {
  return scripted::make_table(
      {"order_id", "deal_id", "qty", "create_time", "price"},
      {{orderid, dealid, std::move(qty), create_time, std::move(price)}});
}

// Only the code, date, time and last price vary. The high stays 322.0 and the low 317.5, so the
// default 320.5 lies between them, while a price such as 330 would lie above the row's own high.
futu::Table quote_push(const std::string& code, futu::Cell last_price,
                       const std::string& data_date,
                       const std::string& data_time) {
  return scripted::make_table(
      {"code", "data_date", "data_time", "last_price", "open_price",
       "high_price", "low_price", "prev_close_price", "volume", "turnover",
       "turnover_rate", "amplitude", "suspension", "price_spread",
       "sec_status"},
      {{code, data_date, data_time, std::move(last_price), 318.0, 322.0,
        317.5, 319.0, int64_t{1250000}, 4.0e8, 0.13, 1.41, false, 0.2,
        "NORMAL"}});
}

scripted::Push order_frame(const futu::Table& table) {
  return scripted::Push::table(futu::PushKind::ORDER, table);
}

scripted::Push deal_frame(const futu::Table& table) {
  return scripted::Push::table(futu::PushKind::DEAL, table);
}

}  // namespace quayside::testing
