#include "control/desktop.hpp"

#include <gtest/gtest.h>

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
