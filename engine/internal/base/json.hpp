#pragma once
// Reading JSON that comes from outside (server replies, desktop lines, config.json, the
// journal). Two rules the JSON library does not keep by itself:
// - the whole byte range is the text: the library's reader takes a NUL byte for the end of the
//   input, so "<valid>\0<anything>" would read as valid; here a NUL anywhere is an error (it is
//   never valid JSON: inside a string it would have to be escaped);
// - nesting deeper than the limit is refused as soon as the parser reaches it, before anything
//   of that level is built, so a run of "[" costs nothing but its bytes.
// Everything else (grammar, error texts, duplicate members keeping the last) is the library's.

#include <cstddef>
#include <functional>
#include <istream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lirato {

// Deeper than any record the engine reads (the deepest, a configuration reply, is eight
// levels), so members a server adds later still fit, and small enough that a parse never
// builds a deep tree.
inline constexpr std::size_t kMaxJSONDepth = 64;

// Parses `text` as exactly one JSON value with nothing but white space around it. Failures read
// "JSON inválido: " and the reason.
Result<nlohmann::json> parseJSON(std::string_view text, std::size_t maxDepth = kMaxJSONDepth);

// Where a value lies in the tree: one step per level below the root, a member name or an
// element index.
struct JSONStep {
  std::string_view key;   // for an object's member
  std::size_t index = 0;  // for an array's element (counted as the parser met them)
  bool element = false;   // an array's element, not an object's member
};

// Shown each object and array as it closes, with where it lies; returning true takes it out of
// the tree (the taker keeps what it needs of it), so a long list of records never stands as one
// whole tree. Anything else the taker does is its own affair; a parse error still fails the parse.
using JSONTaker = std::function<bool(const std::vector<JSONStep>& path, nlohmann::json& value)>;

// parseJSON with a taker (see above).
Result<nlohmann::json> parseJSON(std::string_view text, const JSONTaker& take, std::size_t maxDepth = kMaxJSONDepth);

// Reads the next JSON value from `in` and leaves what follows it unread, for values that run one
// after another; the caller skips the white space between them. The library takes a NUL byte
// for the end of the input, so a stream that may hold one must end before it (and the caller
// report it).
Result<nlohmann::json> readJSONValue(std::istream& in, std::size_t maxDepth = kMaxJSONDepth);

}  // namespace lirato
