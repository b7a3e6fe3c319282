/*
 * Checks that base64 round-trips with padding for each input length, refuses missing or extra
 * padding, nonzero spare bits, characters outside the standard alphabet and padding in the middle,
 * and that hex output is lower case.
 */
#include "base/encoding.hpp"

#include <gtest/gtest.h>

namespace lirato {
namespace {

TEST(Encoding, Base64RoundTripsAndRefusesNonCanonicalText) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes);
  }
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!A==", "Zm9v\n", "-_==", "=Zg="}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(Encoding, HexIsLowerCase) { EXPECT_EQ(hexEncode(std::string("\x00\xAB\x7f", 3)), "00ab7f"); }

}  // namespace
}  // namespace lirato
