#pragma once
// The one message formatter. Message templates keep the system's placeholders:
//   %s text   %d decimal integer   %q double-quoted text with escapes   %v default form
//   (a list as [a b c], a record as {1 2})   %+v a record with field names {Name:1 Other:2}
//   %.Nf a real with N decimals (%.0f rounds to a whole number)   %w a wrapped error's text
//   %% a percent sign.
// A placeholder that does not fit its argument is written as %!verb(kind) so that the fault
// shows in the text instead of crashing.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace lirato {

// A record as the formatter prints it: field names and their values in order.
struct Fields {
  std::vector<std::pair<std::string, std::string>> items;
};

class FormatArg {
 public:
  struct List {
    std::vector<std::string> items;
    bool strings = false;  // items are texts, quoted one by one under %q
  };

  FormatArg(const char* s) : value_(std::string(s ? s : "")) {}
  FormatArg(std::string_view s) : value_(std::string(s)) {}
  FormatArg(const std::string& s) : value_(s) {}
  FormatArg(bool b) : value_(b) {}
  template <std::signed_integral T>
  FormatArg(T v) : value_(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v) : value_(static_cast<std::uint64_t>(v)) {}
  template <std::floating_point T>
  FormatArg(T v) : value_(static_cast<double>(v)) {}
  FormatArg(const Error& e) : value_(e) {}
  FormatArg(Fields f) : value_(std::move(f)) {}
  FormatArg(const std::vector<std::string>& items) : value_(List{items, true}) {}
  template <std::integral T>
  FormatArg(const std::vector<T>& items) : value_(intList(items)) {}
  // Any record that describes itself with `Fields fields() const`.
  template <typename T>
    requires requires(const T& t) {
      { t.fields() } -> std::convertible_to<Fields>;
    }
  FormatArg(const T& record) : value_(record.fields()) {}

  using Value = std::variant<std::string, bool, std::int64_t, std::uint64_t, double, Error, Fields, List>;
  const Value& value() const { return value_; }

 private:
  template <std::integral T>
  static List intList(const std::vector<T>& items) {
    List list;
    list.items.reserve(items.size());
    for (T v : items) list.items.push_back(std::to_string(v));
    return list;
  }
  Value value_;
};

// Formats `tmpl` with `args`. When the template has a %w placeholder, `wrapped` (if given)
// receives the error it consumed.
std::string formatArgs(std::string_view tmpl, std::span<const FormatArg> args, Error* wrapped = nullptr);

template <typename... Args>
std::string format(std::string_view tmpl, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  return formatArgs(tmpl, std::span<const FormatArg>(list, sizeof...(Args)));
}

// An error whose text is the formatted template; the error given for %w becomes its cause.
template <typename... Args>
Error errorf(std::string_view tmpl, const Args&... args) {
  const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
  Error cause;
  std::string text = formatArgs(tmpl, std::span<const FormatArg>(list, sizeof...(Args)), &cause);
  return Error(std::move(text), std::move(cause));
}

// Text in double quotes with Go-style escapes (\n, \", \\, \xNN, \uNNNN for unprintable runes).
std::string quote(std::string_view text);

}  // namespace lirato
