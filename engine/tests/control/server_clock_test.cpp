// Commands expire by the server's clock, measured from the Date header of its replies: a PC
// clock an hour fast or slow neither refuses valid commands nor runs expired ones.

#include "control/server_clock.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "base/log.hpp"
#include "control/runtime.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using namespace std::chrono_literals;

TEST(ServerClock, HTTPDatesReadAndWrite) {
  const Time t = *parseRFC3339("1994-11-06T08:49:37Z");
  EXPECT_EQ(formatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHTTPDate(t + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), t);
  for (const char* bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Now 1994 08:49:37 GMT", "Sun, 06 Nov 9999 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHTTPDate(bad).has_value()) << bad;
  }
}

// The line comes when the difference first passes a minute and again when it moves by more
// than a minute from the one told; a header that is no date changes nothing.
TEST(ServerClock, TellsTheDifferenceWhenItIsNews) {
  const Time local = *parseRFC3339("2026-12-17T12:00:00Z");
  struct Step {
    std::string date;  // the reply's Date header, read at `local`
    std::string line;  // what is logged; empty for nothing
    std::chrono::seconds offset;
  };
  const Step steps[] = {
      {"Thu, 17 Dec 2026 12:00:30 GMT", "", 30s},
      {"Thu, 17 Dec 2026 11:00:00 GMT",
       "El reloj del equipo difiere del servidor en 3599 s (el equipo va adelantado); las órdenes vencen según la hora "
       "del servidor",
       -3600s},
      {"Thu, 17 Dec 2026 11:00:50 GMT", "", -3550s},
      {"no es una fecha", "", -3550s},
      {"Thu, 17 Dec 2026 13:00:00 GMT",
       "El reloj del equipo difiere del servidor en 3600 s (el equipo va atrasado); las órdenes vencen según la hora "
       "del servidor",
       3600s},
      {"Thu, 17 Dec 2026 12:00:00 GMT", "El reloj del equipo vuelve a coincidir con el del servidor", 0s},
  };
  ServerClock clock;
  EXPECT_EQ(clock.at(local), local);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.date);
    const auto note = clock.observe(s.date, local);
    EXPECT_EQ(note ? note->line : "", s.line);
    // The clocks differ while the offset is beyond a minute; the line that says they agree closes it.
    if (note) {
      EXPECT_EQ(note->differs, s.offset != 0s);
    }
    EXPECT_EQ(clock.at(local), local + s.offset + 500ms);
  }
}

// The runtime against a server whose clock is an hour ahead of or behind this PC: a command
// the server gave a minute to runs, one it already counts as expired is refused, and a
// desktop request expires 30 seconds after the server's time.
TEST(ServerClock, CommandsExpireByTheServersClock) {
  const std::string api = "/api/v1/engine";
  for (const auto skew : {1h, -1h}) {
    SCOPED_TRACE(skew.count());
    testing::TempDir dir;
    testing::HttpsTestServer server;
    const auto dated = [skew](testing::Reply r) { return r.header("Date", formatHTTPDate(now() + skew)); };
    server.handle(api + "/sessions", [&](const testing::SeenRequest&) {
      return dated(testing::Reply::json(201, R"({"data":{"device_id":"dev-1","session_id":"ses-1",)"
                                             R"("heartbeat_interval_seconds":1,"poll_interval_seconds":1,)"
                                             R"("websocket":null}})"));
    });
    server.handle(api + "/config", [&](const testing::SeenRequest&) {
      return dated(testing::Reply::json(200, R"({"data":{"profile":"configuration_only","device_id":"dev-1",)"
                                             R"("config_revision":1,"zones":[]}})"));
    });
    server.handle(api + "/commands", [&](const testing::SeenRequest&) {
      const auto command = [&](const char* id, int seq, std::chrono::seconds in) {
        return std::string(R"({"command_id":")") + id + R"(","sequence":)" + std::to_string(seq) +
               R"(,"zone_id":"z","config_revision":1,"action":"stop","song_id":null,"expires_at":")" +
               formatRFC3339(now() + skew + in) + R"("})";
      };
      return dated(testing::Reply::json(200, R"({"data":[)" + command("valid", 1, 60s) + "," +
                                                 command("expired", 2, -10s) + "]}"));
    });
    server.handle(api + "/commands/", [&](const testing::SeenRequest&) { return dated(testing::Reply::text(204)); });
    server.handle(api + "/heartbeat", [&](const testing::SeenRequest&) { return dated(testing::Reply::text(204)); });

    std::mutex mu;  // guards what the observer saw
    std::condition_variable cv;
    int syncs = 0;
    std::vector<std::string> lines;
    std::vector<std::string> told;  // the same lines as the app got them
    log::Capture capture([&](std::string_view l) {
      std::lock_guard lock(mu);
      if (l.find("El reloj del equipo") != std::string_view::npos) lines.emplace_back(l);
    });
    const Observer observer = [&](const DesktopEvent& ev) {
      std::lock_guard lock(mu);
      if (ev.Type == "connection" && ev.Channel == "sync" && ev.Connected) ++syncs;
      if (ev.Type == "log" && ev.Code == kNoticeClockDiffers) told.push_back(ev.Message);
      cv.notify_all();
    };
    DesktopQueue requests(16);
    const Context ctx = Context().withCancel();
    std::future<Error> run;
    {
      testing::ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
      run = std::async(std::launch::async, [&, url = server.url()] {
        return RunProfileDesktop(ctx, url, "tok", "test", dir.path(), kProfileConfigurationOnly, nullptr, observer,
                                 &requests);
      });
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return syncs >= 1; }));
    }
    std::map<std::string, std::string> codes;
    for (const auto& r : server.requests()) {
      if (r.method != "PUT") continue;
      const auto id = r.path.substr(api.size() + std::string("/commands/").size());
      const auto body = nlohmann::json::parse(r.body);
      codes[id.substr(0, id.find('/'))] = body["error"].is_object() ? body["error"].value("code", "") : "";
    }
    EXPECT_EQ(codes["valid"], "zone_not_assigned");  // judged on its merits, not refused as expired
    EXPECT_EQ(codes["expired"], "command_expired");
    ctx.cancel();
    EXPECT_FALSE(run.get());
    std::lock_guard lock(mu);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(skew > 0s ? "(el equipo va atrasado)" : "(el equipo va adelantado)"), std::string::npos)
        << lines[0];
    // The app is told the same line, without the log's time stamp.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" " + told[0])) << told[0];
  }
}

}  // namespace
}  // namespace lirato::control
