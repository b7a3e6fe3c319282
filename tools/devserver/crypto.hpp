#pragma once
// The few cryptographic helpers the simulator needs, over OpenSSL.

#include <string>
#include <string_view>

namespace lirato::devserver {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// HMAC-SHA256 of `message` under `key`, as lower-case hexadecimal digits.
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// `bytes` bytes from the system's secure random source, as hexadecimal digits.
std::string randomHex(std::size_t bytes);

// Compares secrets (tokens, signatures) without leaking through timing where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace lirato::devserver
