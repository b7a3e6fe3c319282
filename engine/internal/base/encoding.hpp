#pragma once
// Text encodings of bytes: standard Base64 (RFC 4648 section 4, padded) and lower-case hex.

#include <optional>
#include <string>
#include <string_view>

namespace lirato {

std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet with correct padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

std::string hexEncode(std::string_view bytes);

// Overwrites the bytes of a buffer that held a secret before it is released.
void wipe(std::string& secret);

}  // namespace lirato
