#pragma once
// Reading a JSON integer as a signed 64-bit value. The JSON library stores non-negative numbers
// as unsigned and would wrap or truncate them silently on conversion; this refuses floats and
// anything outside signed 64 bits instead. Written for any nlohmann-style value type, so base
// itself needs no JSON library.

#include <cstdint>
#include <limits>

namespace lirato {

template <typename Json>
bool jsonInt64(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.template get<std::int64_t>();
    return true;
  }
  return false;
}

}  // namespace lirato
