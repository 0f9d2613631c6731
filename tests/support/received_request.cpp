// SPDX-License-Identifier: Apache-2.0
#include <stdexcept>

#include "scripted_broker.h"

namespace scripted {
namespace {

const ArgValue& find_arg(const ReceivedRequest& request, std::string_view name) {
  for (const auto& arg : request.args) {
    if (arg.name == name) return arg.value;
  }
  throw std::out_of_range("request " + request.operation + " has no argument '" +
                          std::string(name) + "'");
}

std::string cell_text(const futu::Cell& cell) {
  if (!cell.is_text()) return cell.to_string();
  // Appended rather than "'" + text + "'": g++ 12 at -O3 sees a restrict
  // overlap in the inlined insert of the operator that is not there.
  const std::string_view text = cell.as_text();
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

std::string arg_text(const Argument& arg) {
  // The MD5 of the unlock password unlocks as well as the password does:
  // the broker's record never shows it, even in a failing test's output.
  if (arg.name == "pwd_md5") return "'***'";
  const auto* list = std::get_if<std::vector<futu::Cell>>(&arg.value);
  if (!list) return cell_text(std::get<futu::Cell>(arg.value));
  std::string s = "[";
  for (size_t i = 0; i < list->size(); ++i) s += (i ? ", " : "") + cell_text((*list)[i]);
  return s + "]";
}

}  // namespace

bool ReceivedRequest::has(std::string_view name) const {
  for (const auto& arg : args) {
    if (arg.name == name) return true;
  }
  return false;
}

const futu::Cell& ReceivedRequest::arg(std::string_view name) const {
  const auto* cell = std::get_if<futu::Cell>(&find_arg(*this, name));
  if (!cell) throw std::out_of_range("argument '" + std::string(name) + "' is a list");
  return *cell;
}

const std::vector<futu::Cell>& ReceivedRequest::list(std::string_view name) const {
  const auto* list = std::get_if<std::vector<futu::Cell>>(&find_arg(*this, name));
  if (!list) throw std::out_of_range("argument '" + std::string(name) + "' is not a list");
  return *list;
}

std::vector<std::string> ReceivedRequest::arg_names() const {
  std::vector<std::string> names;
  for (const auto& arg : args) names.push_back(arg.name);
  return names;
}

std::string ReceivedRequest::to_string() const {
  std::string s = context + " " + operation + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    s += (i ? ", " : "") + args[i].name + "=" + arg_text(args[i]);
  }
  return s + ")";
}

std::ostream& operator<<(std::ostream& os, const ReceivedRequest& request) {
  return os << request.to_string();
}

}  // namespace scripted
