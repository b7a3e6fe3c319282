#include "base/json.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"

namespace lirato {

namespace {

using Json = nlohmann::json;

// Builds the value from the parser's events the way the library's own reader does, but refuses
// to open a container deeper than the limit, which stops the parse right there.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedBuilder(std::size_t maxDepth, const JSONTaker* take = nullptr) : maxDepth_(maxDepth), take_(take) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool key(string_t& k) override {
    if (take_) lastKey_ = k;
    member_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) override {
    error_ = Error(std::string("JSON inválido: ") + ex.what());
    return false;
  }

  // The value, or why there is none.
  Result<Json> result(bool parsed) {
    if (tooDeep_) return fail(Error(format("JSON inválido: más de %d niveles de anidamiento", maxDepth_)));
    if (!parsed || error_) return fail(error_ ? error_ : Error("JSON inválido"));
    return std::move(root_);
  }

 private:
  // Places a value where the parser is: the root, the next element of an array, or the member
  // whose key came last. Returns its address while it may still be filled.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      ++met_.back();
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    if (stack_.size() >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    if (take_ && !stack_.empty()) {
      const bool element = stack_.back()->is_array();
      keys_.push_back(element ? std::string() : lastKey_);
      path_.push_back(JSONStep{{}, element ? met_.back() : 0, element});
    }
    // The containers on the stack are not touched until this one closes, so the address holds.
    stack_.push_back(place(std::move(container)));
    met_.push_back(0);
    return true;
  }
  bool close() {
    Json* done = stack_.back();
    stack_.pop_back();
    met_.pop_back();
    if (take_ && !stack_.empty()) {
      // The views point into keys_, which does not move while the taker looks.
      for (std::size_t i = 0; i < path_.size(); ++i) path_[i].key = keys_[i];
      if ((*take_)(path_, *done)) {
        Json& parent = *stack_.back();
        if (parent.is_array()) {
          parent.erase(parent.size() - 1);
        } else {
          parent.erase(keys_.back());
        }
      }
      keys_.pop_back();
      path_.pop_back();
    }
    return true;
  }

  const std::size_t maxDepth_;
  Json root_;
  std::vector<Json*> stack_;      // the open containers, outermost first
  std::vector<std::size_t> met_;  // of each open container: the elements begun so far
  // With a taker: where each open container below the root lies (member names kept apart so
  // that the steps' views stay valid), and the member name met last.
  const JSONTaker* take_ = nullptr;
  std::vector<std::string> keys_;
  std::vector<JSONStep> path_;
  std::string lastKey_;
  Json* member_ = nullptr;  // the object member the next value fills
  bool tooDeep_ = false;
  Error error_;
};

}  // namespace

Result<nlohmann::json> parseJSON(std::string_view text, std::size_t maxDepth) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(Error(format("JSON inválido: byte nulo en la posición %d", nul)));
  }
  BoundedBuilder builder(maxDepth);
  const bool parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  return builder.result(parsed);
}

Result<nlohmann::json> parseJSON(std::string_view text, const JSONTaker& take, std::size_t maxDepth) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(Error(format("JSON inválido: byte nulo en la posición %d", nul)));
  }
  BoundedBuilder builder(maxDepth, take ? &take : nullptr);
  const bool parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  return builder.result(parsed);
}

Result<nlohmann::json> readJSONValue(std::istream& in, std::size_t maxDepth) {
  BoundedBuilder builder(maxDepth);
  const bool parsed = Json::sax_parse(in, &builder, Json::input_format_t::json, false);
  return builder.result(parsed);
}

}  // namespace lirato
