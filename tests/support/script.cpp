// SPDX-License-Identifier: Apache-2.0
// The scripts a test hands the broker: tables, replies and handshakes.
#include <utility>

#include "scripted_broker.h"

namespace scripted {

// Builds the values a test scripts the broker with; nothing here talks to a socket. Each factory
// starts from a default Reply or Handshake and changes the fields its case needs, so what it does
// not set keeps the class's default. The server later reads the action first and then the fields
// that belong to it.
futu::Table make_table(std::vector<std::string> columns,
                       std::vector<std::vector<futu::Cell>> rows) {
  futu::Table table(std::move(columns));
  for (auto& row : rows) table.add_row(std::move(row));
  return table;
}

Reply Reply::ok(futu::Table table) {
  Reply r;
  r.table_ = std::move(table);
  return r;
}

Reply Reply::message(std::string text) {
  Reply r;
  r.text_ = std::move(text);
  return r;
}

Reply Reply::refuse(std::string text, futu::RetCode ret) {
  Reply r;
  r.ret_ = ret;
  r.text_ = std::move(text);
  return r;
}

// An empty optional means the reply carries no key for a next page.
Reply Reply::page(futu::Table table, std::optional<std::string> next_page_key) {
  Reply r = ok(std::move(table));
  r.page_key_ = std::move(next_page_key);
  return r;
}

Reply Reply::raw(std::string body) {
  Reply r;
  r.action_ = Action::RAW;
  r.body_ = std::move(body);
  return r;
}

Reply Reply::silence() {
  Reply r;
  r.action_ = Action::SILENCE;
  return r;
}

Reply Reply::close_connection() {
  Reply r;
  r.action_ = Action::CLOSE;
  return r;
}

Reply& Reply::preceded_by(Push push) & {
  before_.push_back(std::move(push));
  return *this;
}

// The overload for temporaries returns by value, so a chain such as Reply::ok(t).preceded_by(p)
// does not end in a reference to a dead object. Pushes go out in the order they were added.
Reply Reply::preceded_by(Push push) && {
  before_.push_back(std::move(push));
  return std::move(*this);
}

Handshake Handshake::accept(int keep_alive_seconds) {
  Handshake h;
  h.keep_alive_seconds_ = keep_alive_seconds;
  return h;
}

Handshake Handshake::accept_then_freeze(int keep_alive_seconds) {
  Handshake h = accept(keep_alive_seconds);
  h.frozen_ = true;
  return h;
}

Handshake Handshake::refuse(std::string text, futu::RetCode ret) {
  Handshake h;
  h.action_ = Action::REFUSE;
  h.ret_ = ret;
  h.text_ = std::move(text);
  return h;
}

Handshake Handshake::silence() {
  Handshake h;
  h.action_ = Action::SILENCE;
  return h;
}

Handshake Handshake::close_connection() {
  Handshake h;
  h.action_ = Action::CLOSE;
  return h;
}

// accept fills in the keep-alive interval; the action is then replaced.
Handshake Handshake::encrypt(std::shared_ptr<const opend::RsaKey> key, int keep_alive_seconds) {
  Handshake h = accept(keep_alive_seconds);
  h.action_ = Action::ENCRYPT;
  h.key_ = std::move(key);
  return h;
}

Handshake Handshake::encrypted() {
  Handshake h;
  h.action_ = Action::ENCRYPTED;
  return h;
}

}  // namespace scripted
