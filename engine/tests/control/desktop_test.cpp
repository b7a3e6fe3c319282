#include "control/desktop.hpp"

#include <gtest/gtest.h>

#include "audio/output.hpp"
#include "base/format.hpp"
#include "control/runtime.hpp"

namespace lirato::control {
namespace {

using namespace std::string_literals;

// A request line is one JSON object over the whole line: a NUL byte is an invalid byte, not the
// line's end, so neither "<request>\0<garbage>" nor "<request 1>\0<request 2>" runs anything.
TEST(DesktopRequest, TheWholeLineIsTheRequest) {
  const std::string stop = R"({"request_id":"r1","zone_id":"salon","config_revision":3,"action":"stop"})";
  const std::string vol = R"({"request_id":"r2","zone_id":"salon","action":"volume","volume":40})";
  struct Case {
    const char* name;
    std::string line;
    bool valid;
  };
  const Case cases[] = {
      {"a request", stop, true},
      {"white space around it", " \t" + stop + " \r", true},
      {"a request, a NUL and garbage", stop + '\0' + "GARBAGE", false},
      {"two requests joined by a NUL", stop + '\0' + vol, false},
      {"a request and a NUL", stop + '\0', false},
      {"a NUL inside", R"({"request_id":"r1)"s + '\0' + R"(","action":"stop"})", false},
      {"two requests", stop + " " + vol, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = decodeDesktopRequest(c.line);
    EXPECT_EQ(req.has_value(), c.valid) << (req ? "" : req.error().text());
    if (c.valid) {
      EXPECT_EQ(req->RequestID, "r1");
      EXPECT_EQ(req->ConfigRevision, 3);
      EXPECT_EQ(req->Action, "stop");
    } else {
      EXPECT_EQ(req.error().text(), "orden desktop invalida");
    }
  }
}

}  // namespace
}  // namespace lirato::control

namespace lirato::control {
namespace {

// Only the desktop hears that a zone's output failed, wherever the failure sits in the zone's
// error (wrapped by a caller, joined with a clean-up error); the server keeps its own code.
TEST(DesktopFailureCode, OutputFailuresAreTheDesktopsOwnCode) {
  const lirato::Error lost = audio::outputFailure(lirato::Error("el driver ASIO solicito reinicializacion"));
  struct Case {
    const char* what;
    lirato::Error err;
    std::string_view desktop;
  };
  const Case cases[] = {
      {"download", lirato::Error("descarga de audio: HTTP 404"), kCodeAudioDownloadFailed},
      {"output", lost, kCodeOutputFailed},
      {"wrapped", errorf("abrir stream: %w", lost), kCodeOutputFailed},
      {"joined", errors::join(lirato::Error("cerrar: sin respuesta"), lost), kCodeOutputFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playbackFailureCode(c.err, true), c.desktop) << c.what;
    EXPECT_EQ(playbackFailureCode(c.err, false), kCodeAudioDownloadFailed) << c.what;
  }
}

// An output that ran at the driver's size instead of the stored one says so in every status the
// app reads; one at the stored size (or that cannot tell) leaves the member out.
TEST(DesktopStatus, CarriesTheOutputsBufferFallback) {
  struct FallingBack final : audio::Output, audio::BufferFallbackSource {
    std::optional<audio::BufferFallback> fallback;
    lirato::Result<std::shared_ptr<audio::Stream>> Open(std::shared_ptr<audio::Source>, audio::PCMFormat) override {
      return fail(lirato::Error("sin dispositivo"));
    }
    std::optional<audio::BufferFallback> bufferFallback() override { return fallback; }
  };
  struct Case {
    const char* what;
    std::optional<audio::BufferFallback> fallback;
    Json expected;  // null: left out
  };
  const Case cases[] = {
      {"fell back", audio::BufferFallback{256, 512}, Json{{"stored", 256}, {"used", 512}}},
      {"stored size taken", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<FallingBack>();
    out->fallback = c.fallback;
    Runtime rt(nullptr, nullptr, "dev-1", false, nullptr, nullptr, out);
    const Json j = toJSON(rt.desktopSnapshot());
    EXPECT_EQ(j.value("buffer_fallback", Json()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace lirato::control
