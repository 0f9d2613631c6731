// SPDX-License-Identifier: Apache-2.0
#include "operations.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "Qot_GetCapitalDistribution.pb.h"
#include "Qot_GetKL.pb.h"
#include "Qot_RequestHistoryKL.pb.h"
#include "Qot_Sub.pb.h"
#include "Trd_GetFunds.pb.h"
#include "Trd_GetOrderFillList.pb.h"
#include "Trd_GetOrderList.pb.h"
#include "Trd_GetPositionList.pb.h"
#include "Trd_ModifyOrder.pb.h"
#include "Trd_PlaceOrder.pb.h"
#include "Trd_UnlockTrade.pb.h"
#include "futu_opend/codes.h"
#include "futu_opend/protocol.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "message_fields.h"

namespace scripted::detail {
namespace {

using futu::Cell;

// KL_FIELD::ALL: every bit of KLFields.
constexpr int64_t kAllKLFields = 1023;

// Parses in two steps so that the fault can tell broken bytes from missing data. The partial parse
// accepts a body without its required fields, and IsInitialized then finds them, so an empty body
// of a type with required fields ends in "lacks ..." and not in "does not parse". The decoders
// after it can read required fields without asking has_.
template <class Request>
std::shared_ptr<Request> parse(std::string_view body) {
  auto request = std::make_shared<Request>();
  if (!request->ParsePartialFromArray(body.data(), static_cast<int>(body.size()))) {
    throw RequestFault(request->GetTypeName() + " does not parse");
  }
  if (!request->IsInitialized()) {
    throw RequestFault(request->GetTypeName() + " lacks " +
                       request->InitializationErrorString());
  }
  return request;
}

// A number that E has no member for stays an integer cell, so a request with an unexpected value
// still decodes and shows the number as it came.
template <class E>
Cell member(int32_t number) {
  if (auto m = opend::from_number<E>(number)) return Cell(futu::name(*m));
  return Cell(int64_t{number});
}

// A market that join_code cannot name gives its number in place of the prefix: market 99 with code
// "X" becomes "99.X". The cell is always text, and the request still decodes.
Cell code_of(const Qot_Common::Security& security) {
  if (auto joined = opend::join_code(security.market(), security.code())) return Cell(*joined);
  return Cell(std::to_string(security.market()) + "." + security.code());
}

// A trade message's bare code joined with the market its secMarket names;
// the bare code when it names none.
Cell code_of(const std::string& code, std::optional<int32_t> sec_market) {
  // Goes from the trade market to the quote market, as join_code takes only the latter. Its result
  // is dereferenced unchecked, so each market that qot_market_of returns must be one join_code can
  // name; keep this in mind when adding a market.
  if (sec_market) {
    if (auto qot = opend::qot_market_of(*sec_market)) {
      return Cell(*opend::join_code(*qot, code));
    }
  }
  return Cell(code);
}

// Keeps a field that was not sent (a none cell) apart from one sent as zero or false. The caller
// reads the value before `has` is looked at, which works because a protobuf getter returns the
// default of an unset field.
template <class T>
Cell optional_cell(bool has, T value) {
  return has ? Cell(value) : Cell();
}

// The shared pointer keeps the parsed Request alive in the result, so that it can later be handed
// to the operation's encoder, which echoes parts of it.
Decoded decoded(std::shared_ptr<const google::protobuf::Message> message, std::string operation,
                Arguments args) {
  Decoded d;
  d.request.operation = std::move(operation);
  d.request.args = std::move(args);
  d.message = std::move(message);
  return d;
}

// Appends trd_env to the arguments already there, so it must run after a decoder has set its own
// list: an assignment to args afterwards would drop it. The account and market go only into the
// header, not into the arguments.
void take_header(Decoded& d, const Trd_Common::TrdHeader& header) {
  d.request.header = TradeHeader{header.trdenv(), header.accid(), header.trdmarket()};
  d.request.args.push_back({"trd_env", member<futu::TrdEnv>(header.trdenv())});
}

Decoded decode_subscribe(std::string_view body) {
  auto r = parse<Qot_Sub::Request>(body);
  const auto& c2s = r->c2s();
  // The request has one message for both directions, so the flag must be checked before the lists
  // are read; otherwise an unsubscription would be reported as a subscribe call.
  if (!c2s.issuborunsub()) throw RequestFault("Qot_Sub unsubscribes, which no SDK call asks");
  std::vector<Cell> codes, types;
  for (const auto& security : c2s.securitylist()) codes.push_back(code_of(security));
  for (int32_t type : c2s.subtypelist()) types.push_back(member<futu::SubType>(type));
  return decoded(r, "subscribe",
                 {{"code_list", codes},
                  {"subtype_list", types},
                  {"subscribe_push",
                   optional_cell(c2s.has_isregorunregpush(), c2s.isregorunregpush())}});
}

Decoded decode_cur_kline(std::string_view body) {
  auto r = parse<Qot_GetKL::Request>(body);
  const auto& c2s = r->c2s();
  return decoded(r, "get_cur_kline",
                 {{"code", code_of(c2s.security())},
                  {"num", Cell(int64_t{c2s.reqnum()})},
                  {"ktype", member<futu::KLType>(c2s.kltype())},
                  {"autype", member<futu::AuType>(c2s.rehabtype())}});
}

Decoded decode_capital_distribution(std::string_view body) {
  auto r = parse<Qot_GetCapitalDistribution::Request>(body);
  return decoded(r, "get_capital_distribution", {{"code", code_of(r->c2s().security())}});
}

// A flag that was not sent gives an empty list, and the full mask 1023 gives the one name ALL.
// Another mask stays whole as one integer: 5 becomes {5}, not one cell for each of its two bits.
std::vector<Cell> fields_of(const Qot_RequestHistoryKL::C2S& c2s) {
  if (!c2s.has_needklfieldsflag()) return {};
  if (c2s.needklfieldsflag() == kAllKLFields) return {Cell(futu::name(futu::KL_FIELD::ALL))};
  return {Cell(c2s.needklfieldsflag())};
}

// max_count and extended_time are in the arguments even when not sent, as none cells, while
// page_req_key is there only when the request carries one. A script's match on the first page
// therefore sees no such argument at all.
Decoded decode_history(std::string_view body) {
  auto r = parse<Qot_RequestHistoryKL::Request>(body);
  const auto& c2s = r->c2s();
  Decoded d = decoded(
      r, "request_history_kline",
      {{"code", code_of(c2s.security())},
       {"start", Cell(c2s.begintime())},
       {"end", Cell(c2s.endtime())},
       {"ktype", member<futu::KLType>(c2s.kltype())},
       {"autype", member<futu::AuType>(c2s.rehabtype())},
       {"fields", fields_of(c2s)},
       {"max_count", optional_cell(c2s.has_maxackklnum(), int64_t{c2s.maxackklnum()})},
       {"extended_time", optional_cell(c2s.has_extendedtime(), c2s.extendedtime())}});
  if (c2s.has_nextreqkey()) d.request.args.push_back({"page_req_key", Cell(c2s.nextreqkey())});
  return d;
}

// No account header is read here, so the result has no trd_env argument, and the operation's row
// in kOperations has its trade flag off.
Decoded decode_unlock(std::string_view body) {
  auto r = parse<Trd_UnlockTrade::Request>(body);
  const auto& c2s = r->c2s();
  return decoded(r, "unlock_trade",
                 {{"unlock", Cell(c2s.unlock())},
                  {"pwd_md5", optional_cell(c2s.has_pwdmd5(), std::string_view(c2s.pwdmd5()))}});
}

Decoded decode_place_order(std::string_view body) {
  auto r = parse<Trd_PlaceOrder::Request>(body);
  const auto& c2s = r->c2s();
  // Starts without arguments because the code cell needs d.sec_market, which has to be set on the
  // result first. With the market sent, the code is joined with its prefix; without it, the bare
  // code is the argument.
  Decoded d = decoded(r, "place_order", {});
  if (c2s.has_secmarket()) d.sec_market = c2s.secmarket();
  d.request.args = {{"price", optional_cell(c2s.has_price(), c2s.price())},
                    {"qty", Cell(c2s.qty())},
                    {"code", code_of(c2s.code(), d.sec_market)},
                    {"trd_side", member<futu::TrdSide>(c2s.trdside())},
                    {"order_type", member<futu::OrderType>(c2s.ordertype())}};
  // Has to follow the assignment to args above, which replaces the whole list and would wipe out
  // the trd_env added here.
  take_header(d, c2s.header());
  // The packet id is kept beside the arguments, as it belongs to the connection and not to what
  // the caller asked.
  d.request.packet_id = PacketId{c2s.packetid().connid(), c2s.packetid().serialno()};
  return d;
}

// The order id becomes decimal text, so an id above the int64 range keeps its digits. Quantity and
// price are none cells when not sent, which differs from a change to zero. No sec_market is set
// for this operation.
Decoded decode_modify_order(std::string_view body) {
  auto r = parse<Trd_ModifyOrder::Request>(body);
  const auto& c2s = r->c2s();
  Decoded d = decoded(r, "modify_order",
                      {{"op", member<futu::ModifyOrderOp>(c2s.modifyorderop())},
                       {"order_id", Cell(std::to_string(c2s.orderid()))},
                       {"qty", optional_cell(c2s.has_qty(), c2s.qty())},
                       {"price", optional_cell(c2s.has_price(), c2s.price())}});
  take_header(d, c2s.header());
  d.request.packet_id = PacketId{c2s.packetid().connid(), c2s.packetid().serialno()};
  return d;
}

// Serves the queries of which only the account header is turned into arguments: trd_env is the
// single one. What else the request holds stays readable through Decoded::message. `r` is copied
// into decoded() and not moved, since the header is read from it afterwards.
template <class Request>
Decoded decode_account_query(std::string_view body, std::string operation) {
  auto r = parse<Request>(body);
  Decoded d = decoded(r, std::move(operation), {});
  take_header(d, r->c2s().header());
  return d;
}

Decoded decode_funds(std::string_view body) {
  return decode_account_query<Trd_GetFunds::Request>(body, "accinfo_query");
}

Decoded decode_positions(std::string_view body) {
  return decode_account_query<Trd_GetPositionList::Request>(body, "position_list_query");
}

// The request as its protocol's type: the one received, or an empty one.
template <class Request>
const Request& request_of(const google::protobuf::Message* request) {
  // The cast is unchecked, so a request that is not null must be of the Request type of the
  // operation whose encoder is called. Null gives the shared default instance, whose fields all
  // read as empty.
  return request ? static_cast<const Request&>(*request) : Request::default_instance();
}

// A table without columns counts as no table and passes; one with columns is refused even when it
// has no rows.
void expect_no_table(const Answer& answer, std::string_view what) {
  if (answer.table && answer.table->column_count() > 0) {
    throw ScriptError(std::string(what) + " carries no table");
  }
}

// The last step of the encoders. fill_required must come after all that an encoder writes, since
// it only sets what is still unset, and before the serialization, which needs every required
// field.
template <class Response>
std::string success(Response& response, const Answer& answer) {
  response.set_rettype(opend::kSucceed);
  if (!answer.text.empty()) response.set_retmsg(answer.text);
  // Makes s2c present for encoders that wrote nothing into it; one already filled is left as it
  // is.
  response.mutable_s2c();
  fill_required(response);
  return response.SerializeAsString();
}

template <class Response>
std::string encode_empty(const google::protobuf::Message*, const Answer& answer) {
  Response response;
  expect_no_table(answer, response.GetTypeName());
  return success(response, answer);
}

// The order matters: encode_cur_kline takes a prefix of this table, so the columns both replies
// share come first and those of the history last. `code` is OUTER because the security stands once
// on the reply and not on each bar.
constexpr Column kBarColumns[] = {
    {"code", "", As::OUTER},
    {"time_key", "time", As::TEXT},
    {"open", "openPrice", As::NUMBER},
    {"close", "closePrice", As::NUMBER},
    {"high", "highPrice", As::NUMBER},
    {"low", "lowPrice", As::NUMBER},
    {"volume", "volume", As::VOLUME},
    {"turnover", "turnover", As::NUMBER},
    // The history's bars only.
    {"change_rate", "changeRate", As::NUMBER},
    {"last_close", "lastClosePrice", As::NUMBER},
};
// Counts the columns from `code` to `turnover`. A shared column added to kBarColumns must go
// before change_rate and raise this number.
constexpr size_t kCurrentBarColumns = 8;

// The bars of a Qot_GetKL or Qot_RequestHistoryKL reply: its security from
// the `code` column, else the request's.
template <class S2C>
void write_bars(S2C& s2c, const Qot_Common::Security& asked, const Answer& answer,
                std::span<const Column> columns) {
  *s2c.mutable_security() = asked;
  // Without a table the reply still names the security asked for, and has no bars.
  if (!answer.table) return;
  const futu::Table& table = *answer.table;
  // Checked here as well as through write_row, so that an unknown column is reported even when the
  // table has no rows.
  check_columns(table, columns, s2c.GetTypeName());
  // Overwrites the security copied from the request. Rows that disagree on the code throw, since
  // one reply can name only one security.
  if (const Cell* code = common_cell(table, "code", s2c.GetTypeName())) {
    write_cell(s2c, {"code", "security", As::QOT_CODE}, *code);
  }
  for (size_t row = 0; row < table.row_count(); ++row) {
    write_row(*s2c.add_kllist(), table, row, columns, s2c.GetTypeName());
  }
}

// With only the first eight columns passed on, a table with change_rate or last_close fails
// check_columns here, though the same table is fine for request_history_kline.
std::string encode_cur_kline(const google::protobuf::Message* request, const Answer& answer) {
  Qot_GetKL::Response response;
  write_bars(*response.mutable_s2c(), request_of<Qot_GetKL::Request>(request).c2s().security(),
             answer, std::span(kBarColumns).first(kCurrentBarColumns));
  return success(response, answer);
}

std::string encode_history(const google::protobuf::Message* request, const Answer& answer) {
  Qot_RequestHistoryKL::Response response;
  auto& s2c = *response.mutable_s2c();
  write_bars(s2c, request_of<Qot_RequestHistoryKL::Request>(request).c2s().security(), answer,
             kBarColumns);
  // The one encoder that reads page_key; answer_body refuses a key for the other operations.
  if (answer.page_key) s2c.set_nextreqkey(*answer.page_key);
  return success(response, answer);
}

constexpr Column kCapitalColumns[] = {
    {"capital_in_big", "capitalInBig", As::NUMBER},
    {"capital_in_mid", "capitalInMid", As::NUMBER},
    {"capital_in_small", "capitalInSmall", As::NUMBER},
    {"capital_out_big", "capitalOutBig", As::NUMBER},
    {"capital_out_mid", "capitalOutMid", As::NUMBER},
    {"capital_out_small", "capitalOutSmall", As::NUMBER},
    {"update_time", "updateTime", As::TEXT},
};

// The one row of `answer`'s table into `message`, when there is a row.
void write_only_row(google::protobuf::Message& message, const Answer& answer,
                    std::span<const Column> columns, std::string_view what) {
  // No table and a table without rows both leave the message untouched, and fill_required then
  // zeroes its required fields. The columns and the row count are checked before anything is
  // written, so a second row throws instead of being dropped.
  if (!answer.table) return;
  check_columns(*answer.table, columns, what);
  expect_one_row(*answer.table, what);
  if (!answer.table->empty()) write_row(message, *answer.table, 0, columns, what);
}

std::string encode_capital_distribution(const google::protobuf::Message*, const Answer& answer) {
  Qot_GetCapitalDistribution::Response response;
  write_only_row(*response.mutable_s2c(), answer, kCapitalColumns, response.GetTypeName());
  return success(response, answer);
}

constexpr Column kOrderIdColumns[] = {{"order_id", "orderID", As::ID}};

// The reply repeats the account header of the request. When a script is checked with a null
// request the header copied is empty, and success() fills in its required fields.
std::string encode_place_order(const google::protobuf::Message* request, const Answer& answer) {
  Trd_PlaceOrder::Response response;
  auto& s2c = *response.mutable_s2c();
  *s2c.mutable_header() = request_of<Trd_PlaceOrder::Request>(request).c2s().header();
  write_only_row(s2c, answer, kOrderIdColumns, response.GetTypeName());
  return success(response, answer);
}

std::string encode_modify_order(const google::protobuf::Message* request, const Answer& answer) {
  Trd_ModifyOrder::Response response;
  auto& s2c = *response.mutable_s2c();
  const auto& c2s = request_of<Trd_ModifyOrder::Request>(request).c2s();
  *s2c.mutable_header() = c2s.header();
  // The id asked for is the default, and a row's order_id replaces it. A request for order 7 is
  // answered with 7 when the answer has no row, and with 8 when its row says 8.
  s2c.set_orderid(c2s.orderid());
  write_only_row(s2c, answer, kOrderIdColumns, response.GetTypeName());
  return success(response, answer);
}

constexpr Column kFundsColumns[] = {
    {"power", "power", As::NUMBER},
    {"max_power_short", "maxPowerShort", As::NUMBER},
    {"net_cash_power", "netCashPower", As::NUMBER},
    {"total_assets", "totalAssets", As::NUMBER},
    {"cash", "cash", As::NUMBER},
    {"market_val", "marketVal", As::NUMBER},
    {"available_funds", "availableFunds", As::NUMBER},
    {"maintenance_margin", "maintenanceMargin", As::NUMBER},
    {"unrealized_pl", "unrealizedPL", As::NUMBER},
};

// A table's row of funds, none for a table without rows, and zeros for an
// answer without a table: OpenD always has an account's funds.
std::string encode_funds(const google::protobuf::Message* request, const Answer& answer) {
  Trd_GetFunds::Response response;
  auto& s2c = *response.mutable_s2c();
  *s2c.mutable_header() = request_of<Trd_GetFunds::Request>(request).c2s().header();
  // The three cases differ in whether `funds` is present. Touching mutable_funds() is enough to
  // make it present, and fill_required then sets its required numbers to zero. For a table without
  // rows it is not touched, but the columns are still checked, so a misspelt name does not pass
  // unseen.
  if (!answer.table) {
    s2c.mutable_funds();
  } else if (answer.table->empty()) {
    check_columns(*answer.table, kFundsColumns, "Trd_Common.Funds");
  } else {
    write_only_row(*s2c.mutable_funds(), answer, kFundsColumns, "Trd_Common.Funds");
  }
  return success(response, answer);
}

// Several columns differ in name from their field, such as nominal_price into price and market_val
// into val. The position id has no column, so a table that names one is refused.
constexpr Column kPositionColumns[] = {
    {"code", "code", As::TRD_CODE},
    {"stock_name", "name", As::TEXT},
    {"position_side", "positionSide", As::POSITION_SIDE},
    {"qty", "qty", As::NUMBER},
    {"cost_price", "costPrice", As::NUMBER},
    {"nominal_price", "price", As::NUMBER},
    {"market_val", "val", As::NUMBER},
    {"pl_val", "plVal", As::NUMBER},
};

std::string encode_positions(const google::protobuf::Message* request, const Answer& answer) {
  Trd_GetPositionList::Response response;
  auto& s2c = *response.mutable_s2c();
  *s2c.mutable_header() = request_of<Trd_GetPositionList::Request>(request).c2s().header();
  if (answer.table) {
    check_columns(*answer.table, kPositionColumns, "Trd_Common.Position");
    for (size_t row = 0; row < answer.table->row_count(); ++row) {
      auto& position = *s2c.add_positionlist();
      // Ids count from 1 in row order, so the third row is position 3. No column writes this
      // field, so the row written next cannot change it.
      position.set_positionid(row + 1);
      write_row(position, *answer.table, row, kPositionColumns, "Trd_Common.Position");
    }
  }
  return success(response, answer);
}

// Today's orders or fills, as a restored trade context lists them to catch
// up: the scripted broker has none (a test pushes what it wants seen).
Decoded decode_order_list(std::string_view body) {
  return decode_account_query<Trd_GetOrderList::Request>(body, "order_list_query");
}
Decoded decode_fill_list(std::string_view body) {
  return decode_account_query<Trd_GetOrderFillList::Request>(body, "deal_list_query");
}
// Differs from encode_empty in that the reply also repeats the request's account header. The list
// itself is left with no entries.
template <class Request, class Response>
std::string encode_empty_list(const google::protobuf::Message* request, const Answer& answer) {
  expect_no_table(answer, "a list of today's orders or fills");
  Response response;
  *response.mutable_s2c()->mutable_header() = request_of<Request>(request).c2s().header();
  return success(response, answer);
}

// Both lookups return the first match, so names and protocol ids must each be unique. The two
// flags are trade and write, and must agree with the decoder: trade where it calls take_header,
// write where it sets packet_id. The name is also repeated in the decoder's own call to decoded(),
// and the two must stay the same.
constexpr Operation kOperations[] = {
    {"subscribe", opend::kQotSub, false, false, decode_subscribe,
     encode_empty<Qot_Sub::Response>},
    {"get_cur_kline", opend::kQotGetKL, false, false, decode_cur_kline, encode_cur_kline},
    {"get_capital_distribution", opend::kQotGetCapitalDistribution, false, false,
     decode_capital_distribution, encode_capital_distribution},
    {"request_history_kline", opend::kQotRequestHistoryKL, false, false, decode_history,
     encode_history},
    {"unlock_trade", opend::kTrdUnlockTrade, false, false, decode_unlock,
     encode_empty<Trd_UnlockTrade::Response>},
    {"place_order", opend::kTrdPlaceOrder, true, true, decode_place_order, encode_place_order},
    {"modify_order", opend::kTrdModifyOrder, true, true, decode_modify_order,
     encode_modify_order},
    {"accinfo_query", opend::kTrdGetFunds, true, false, decode_funds, encode_funds},
    {"position_list_query", opend::kTrdGetPositionList, true, false, decode_positions,
     encode_positions},
    {"order_list_query", opend::kTrdGetOrderList, true, false, decode_order_list,
     encode_empty_list<Trd_GetOrderList::Request, Trd_GetOrderList::Response>},
    {"deal_list_query", opend::kTrdGetOrderFillList, true, false, decode_fill_list,
     encode_empty_list<Trd_GetOrderFillList::Request, Trd_GetOrderFillList::Response>},
};

}  // namespace

// The pointer refers to a constant of static storage, so it stays valid for the whole run and
// nobody frees it.
const Operation* find_operation(std::string_view name) {
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

const Operation* find_operation(uint32_t proto_id) {
  for (const Operation& op : kOperations) {
    if (op.proto_id == proto_id) return &op;
  }
  return nullptr;
}

std::string answer_body(const Operation& operation, const google::protobuf::Message* request,
                        const Answer& answer) {
  // Tested before the result code, so a page key is refused on a failed answer too.
  if (answer.page_key && operation.proto_id != opend::kQotRequestHistoryKL) {
    throw ScriptError(std::string(operation.name) + " has no pages");
  }
  // A failed answer is reduced to its code and text: a table it carries is neither encoded nor
  // checked.
  if (answer.ret != futu::RET_OK) return result_body(answer.ret, answer.text);
  return operation.encode(request, answer);
}

// Writes the wire format by hand, so that one function serves every protocol without knowing its
// Response type. For -1 and "no" the body has 15 bytes: a tag, ten for the code, a tag, the length
// 2 and the two letters.
std::string result_body(int32_t ret, std::string_view text) {
  std::string body;
  {
    // The inner block is needed: the coded stream hands back its unused buffer space when it is
    // destroyed, so `body` has its right length only after both streams are gone.
    google::protobuf::io::StringOutputStream stream(&body);
    google::protobuf::io::CodedOutputStream out(&stream);
    out.WriteTag(1 << 3);  // retType, varint
    // Protobuf encodes a negative int32 as a sign-extended varint of ten bytes, while a plain
    // 32-bit varint would take five.
    out.WriteVarint32SignExtended(ret);
    // The tag is the field number shifted by three, with the wire type in the low bits: 2 << 3 | 2
    // is 18. The length must come before the text, and an empty text is still written, with length
    // 0.
    out.WriteTag(2 << 3 | 2);  // retMsg, length-delimited
    out.WriteVarint32(static_cast<uint32_t>(text.size()));
    out.WriteRaw(text.data(), static_cast<int>(text.size()));
  }
  return body;
}

}  // namespace scripted::detail
