/*
 * Checks parseJSON against nlohmann::json on valid text, the nesting limit, NUL bytes and trailing
 * garbage, and readJSONValue reading successive values from one stream and stopping where the
 * depth limit is broken.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace lirato {
namespace {

using nlohmann::json;

// Wraps inner in depth brackets, e.g. nested(2) is "[[1]]", a value nested two levels deep.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string repeated(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(JSON, ValidTextReadsAsTheLibraryReadsIt) {
  // The documents cover duplicate keys, the extreme 64-bit integers, surrounding whitespace, a
  // bare string, -0, and nesting at exactly kMaxJSONDepth, which must still be accepted.
  const std::string docs[] = {
      R"({"data":{"zones":[{"zone_id":"z","volume":60,"output":null,"playlist":{"songs":[{"format":{"channels":2}}]}}]}})",
      R"({"a":1,"a":2,"big":18446744073709551615,"neg":-9223372036854775808,"f":1.5e3,"s":"\u00e9\n","t":true})",
      " \t\r\n[1, \"x\", null, {}, []] \n",
      "\"texto\"",
      "-0",
      nested(kMaxJSONDepth),
  };
  for (const std::string& text : docs) {
    SCOPED_TRACE(text.substr(0, 80));
    auto got = parseJSON(text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    const json want = json::parse(text);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(got->dump(), want.dump());  // same member types (unsigned, signed, float) too
  }
}

TEST(JSON, TheWholeRangeNestingAndGarbageAreChecked) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string text;
    std::string wantPrefix;
  };
  // A NUL is reported with its zero-based byte position; in the first case {"request_id":"a"} is
  // 18 bytes long, so the NUL sits at position 18. Depth errors win over the later parse failure,
  // even for 8 MiB of unmatched brackets.
  const Case cases[] = {
      {"NUL then garbage", R"({"request_id":"a"})"s + '\0' + "GARBAGE", "JSON inválido: byte nulo en la posición 18"},
      {"two values joined by a NUL", R"({"a":1})"s + '\0' + R"({"b":2})", "JSON inválido: byte nulo"},
      {"trailing NUL", "{}"s + '\0', "JSON inválido: byte nulo en la posición 2"},
      {"NUL inside a string", "\"a"s + '\0' + "b\"", "JSON inválido: byte nulo en la posición 2"},
      {"one level too deep", nested(kMaxJSONDepth + 1), "JSON inválido: más de 64 niveles de anidamiento"},
      {"objects too deep", repeated(R"({"a":)", 100), "JSON inválido: más de 64 niveles"},
      {"8 MiB of [", std::string(8 * 1024 * 1024, '['), "JSON inválido: más de 64 niveles"},
      {"a second value", R"({"a":1} {"b":2})", "JSON inválido: [json.exception.parse_error"},
      {"cut short", R"({"a":)", "JSON inválido: [json.exception.parse_error"},
      {"empty", "", "JSON inválido: [json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseJSON(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().text().starts_with(c.wantPrefix)) << got.error().text();
  }
  // A limit of the caller's own.
  EXPECT_TRUE(parseJSON(nested(3), 3).has_value());
  EXPECT_FALSE(parseJSON(nested(4), 3).has_value());
}

TEST(JSON, ValuesOneAfterAnotherFromAStream) {
  // One stream holds two values separated by whitespace, then a value one level too deep, then {}.
  std::istringstream in(R"({"a":1}  {"b":[2]})"
                        "\n" +
                        nested(kMaxJSONDepth + 1) + " {}");
  auto first = readJSONValue(in);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, json::parse(R"({"a":1})"));
  in >> std::ws;
  auto second = readJSONValue(in);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(*second, json::parse(R"({"b":[2]})"));
  in >> std::ws;
  // The first line is 18 bytes plus its newline; reading stops after the 65th bracket, so tellg is
  // 18 + 1 + 64 + 1 = 84.
  auto deep = readJSONValue(in);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "JSON inválido: más de 64 niveles de anidamiento");
  // The reader stopped right at the level that went too deep.
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), std::string(R"({"a":1}  {"b":[2]})").size() + 1 + kMaxJSONDepth + 1);
}

}  // namespace
}  // namespace lirato
