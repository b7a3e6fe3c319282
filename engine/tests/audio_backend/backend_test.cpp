/*
 * Checks the backend factory New by name. "oto" gives the shared stereo output, "asio" or an empty
 * name give an ASIO output built from the config, and any other spelling fails with a Spanish
 * error text. Every accepted output has a non-null closer.
 */
#include "audio/backend/backend.hpp"

#include "audio/asio/output.hpp"

#include <gtest/gtest.h>

namespace lirato::audio::backend {
namespace {

TEST(BackendNew, OtoIsTheSharedStereoOutput) {
  auto out = New("oto", asio::Config{});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(IsSharedStereo(*out));
  EXPECT_NE(closer(**out), nullptr);
}

TEST(BackendNew, OtherNames) {
  // The driver name is padded with spaces on both sides; the last check expects New to store it
  // trimmed.
  asio::Config good{.DriverName = "  Focusrite USB ASIO ", .SampleRate = 48000, .BufferSize = 256, .Channels = 8};
  struct Case {
    std::string name;
    asio::Config config;
    std::string want;
  } cases[] = {
      {"asio", asio::Config{.DriverName = "   "}, "ENGINE_ASIO_DRIVER es obligatorio para el backend ASIO"},
      {"", asio::Config{.DriverName = "x", .Channels = 65}, "cantidad de canales ASIO invalida: 65"},
      {"ASIO", good, "backend desconocido \"ASIO\"; use oto o asio"},
      {"Oto", good, "backend desconocido \"Oto\"; use oto o asio"},
      {"wasapi\n", good, "backend desconocido \"wasapi\\n\"; use oto o asio"},
  };
  // Name matching is case-sensitive. The empty name picks ASIO, so its 65-channel config is what
  // fails. An unknown name is quoted with control characters escaped, so the newline shows as
  // backslash-n.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = New(c.name, c.config);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), c.want);
  }
  // "asio" and empty give the ASIO output; the driver is only opened by the first stream.
  for (const char* name : {"asio", ""}) {
    auto out = New(name, good);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(IsSharedStereo(*out));
    EXPECT_NE(closer(**out), nullptr);
    // The trimmed driver name proves New copied the config into the ASIO output.
    EXPECT_EQ(dynamic_cast<asio::Output&>(**out).config().DriverName, "Focusrite USB ASIO");
  }
}

}  // namespace
}  // namespace lirato::audio::backend
