/*
 * Checks the printf-style format helper against the message templates, the escaping done by quote,
 * and how errorf and errors::join keep wrapped causes reachable by identity and by payload type.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

namespace lirato {
namespace {

// fields() supplies the named values; %+v prints them with their names and %v prints the bare
// values in braces.
struct PCM {
  int rate = 44100, channels = 2, fmt = 1;
  Fields fields() const {
    return {{{"SampleRate", std::to_string(rate)}, {"Channels", std::to_string(channels)}, {"SampleFormat", "1"}}};
  }
};

TEST(Format, PlaceholdersMatchTheMessageTemplates) {
  const std::vector<std::string> drivers{"Focusrite USB ASIO", "JACK"};
  struct Case {
    std::string got, want;
  };
  // %q quotes and escapes inner quotes, and %v prints vectors in brackets separated by spaces. A
  // missing argument or a mismatched type prints a %!verb marker instead of failing, and %s of an
  // Error prints its text.
  const Case cases[] = {
      {format("driver=%q frecuencia=%d buffer=%d", "X \"1\"", 48000, 256), "driver=\"X \\\"1\\\"\" frecuencia=48000 buffer=256"},
      {format("disponibles: %v; no", drivers), "disponibles: [Focusrite USB ASIO JACK]; no"},
      {format("%v", std::vector<std::string>{}), "[]"},
      {format("%v", std::vector<int>{1, 2}), "[1 2]"},
      {format("requerido %+v, activo %v", PCM{}, PCM{48000, 2}), "requerido {SampleRate:44100 Channels:2 SampleFormat:1}, activo {48000 2 1}"},
      {format("quedo en %.0f Hz", 47999.6), "quedo en 48000 Hz"},
      {format("%.0f|%.0f|%.2f", 0.5, 1.5, 2.345), "0|2|2.35"},  // ties to even, as the exact binary value says
      {format("%s y %s", std::string("a"), std::string_view("b")), "a y b"},
      {format("100%% %d", -7), "100% -7"},
      {format("%d %d", int64_t{-9223372036854775807 - 1}, uint64_t{18446744073709551615u}), "-9223372036854775808 18446744073709551615"},
      {format("%v %v", true, 0.25), "true 0.25"},
      {format("%d"), "%!d(MISSING)"},
      {format("%d", "texto"), "%!d(string)"},
      {format("%s", Error("causa")), "causa"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, QuoteEscapesLikeTheServerTools) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"zona \"A\"\\", "\"zona \\\"A\\\"\\\\\""},
      {"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"canción ñ €", "\"canción ñ €\""},
      {"\xff" "a", "\"\\xffa\""},              // invalid UTF-8 byte
      {"\xc3", "\"\\xc3\""},                    // truncated sequence
      {"\xc2\x85", "\"\\u0085\""},              // C1 control
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Format, ErrorfKeepsTheWrappedCauseReachable) {
  struct Code {
    int status;
  };
  // The Code payload rides along with the error, so errors::find<Code> can recover it through each
  // %w wrapping.
  const Error root = Error::withPayload("engine API: 503", Code{503});
  const Error mid = errorf("persistir inicio: %w", root);
  const Error top = errorf("crear %s: %w", "/x", mid);
  EXPECT_EQ(top.text(), "crear /x: persistir inicio: engine API: 503");
  ASSERT_NE(errors::find<Code>(top), nullptr);
  EXPECT_EQ(errors::find<Code>(top)->status, 503);
  EXPECT_TRUE(errors::is(top, root));
  // errors::is compares failure identity, so an equal text alone does not match.
  EXPECT_FALSE(errors::is(top, Error("engine API: 503")));  // same text, different failure
  EXPECT_EQ(errors::find<int>(top), nullptr);
  // Without %w there is no cause, so cause() is the absent error.
  EXPECT_TRUE(errorf("sin causa %v", 1).cause().ok());
}

TEST(Errors, JoinLeavesOutAbsentErrorsAndKeepsMembersReachable) {
  // Joining only absent errors is absent, and joining one present error returns that very error
  // rather than a copy wrapping it.
  EXPECT_TRUE(errors::join(Error{}, Error{}).ok());
  const Error one("uno");
  EXPECT_TRUE(errors::join(Error{}, one).sameAs(one));
  struct Tag {};
  const Error tagged = Error::withPayload("dos", Tag{});
  const Error joined = errors::join(one, Error{}, errorf("cerrar: %w", tagged));
  // Present members are joined with a newline, and each one stays reachable by errors::find and
  // errors::is.
  EXPECT_EQ(joined.text(), "uno\ncerrar: dos");
  EXPECT_NE(errors::find<Tag>(joined), nullptr);
  EXPECT_TRUE(errors::is(joined, one));
}

}  // namespace
}  // namespace lirato
