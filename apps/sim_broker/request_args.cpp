/*
 * Reads named arguments in layers: find() looks a name up, value() turns its absence into a
 * Refusal, cell() rules out lists, and the typed readers check the cell's kind before converting
 * it. The references and pointers handed out point into the arguments the object was built on, so
 * those must outlive them.
 */
#include "request_args.h"

namespace sim_broker {
namespace {

// Being [[noreturn]], it lets callers go on to use the checked value without a return of their
// own.
[[noreturn]] void wrong(std::string_view name, const char* what) {
  throw Refusal("argument '" + std::string(name) + "' must be " + what);
}

}  // namespace

// A linear scan: when a name occurs twice, the first one counts.
const futu_wire::ArgValue* RequestArgs::find(std::string_view name) const {
  for (const auto& arg : args_) {
    if (arg.name == name) return &arg.value;
  }
  return nullptr;
}

const futu_wire::ArgValue& RequestArgs::value(std::string_view name) const {
  const futu_wire::ArgValue* v = find(name);
  if (!v) throw Refusal("missing argument '" + std::string(name) + "'");
  return *v;
}

const futu::Cell& RequestArgs::cell(std::string_view name) const {
  const auto* c = std::get_if<futu::Cell>(&value(name));
  if (!c) wrong(name, "a single value, not a list");
  return *c;
}

std::string RequestArgs::text(std::string_view name) const {
  const futu::Cell& c = cell(name);
  if (!c.is_text()) wrong(name, "a text");
  return std::string(c.as_text());
}

double RequestArgs::number(std::string_view name) const {
  const futu::Cell& c = cell(name);
  if (!c.is_int() && !c.is_real()) wrong(name, "a number");
  return c.as_double();
}

int64_t RequestArgs::integer(std::string_view name) const {
  const futu::Cell& c = cell(name);
  // Stricter than number(), which also takes a real.
  if (!c.is_int()) wrong(name, "a whole number");
  return c.as_int();
}

bool RequestArgs::flag(std::string_view name) const {
  const futu::Cell& c = cell(name);
  if (!c.is_bool()) wrong(name, "True or False");
  return c.as_bool();
}

std::vector<std::string> RequestArgs::texts(std::string_view name) const {
  const auto* list = std::get_if<std::vector<futu::Cell>>(&value(name));
  if (!list) wrong(name, "a list");
  std::vector<std::string> out;
  // An empty list gives an empty vector, while a single cell that is no text refuses the whole
  // list.
  for (const futu::Cell& c : *list) {
    if (!c.is_text()) wrong(name, "a list of texts");
    out.emplace_back(c.as_text());
  }
  return out;
}

}  // namespace sim_broker
