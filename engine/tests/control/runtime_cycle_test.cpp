// One synchronisation cycle reads the configuration and then the command batch, in two
// requests. A server may change both in between: a new revision that adds or mends a zone,
// and in the same change a command for that zone at the new revision. That command must meet
// its own configuration. The runtime runs in-process (mono profile, zones mixed into a shared
// output that never has to sound) against a real HTTPS server that keeps a small venue and
// lands each change exactly between the engine's two reads.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "audio/output.hpp"
#include "control/runtime.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using nlohmann::json;
using testing::HttpsTestServer;
using testing::Reply;
using namespace std::chrono_literals;

const std::string kApi = "/api/v1/engine";

// Mixes every zone into the system's stereo output; nothing here ever plays.
class SharedMix : public audio::Output, public audio::SharedSystemOutput {
 public:
  lirato::Result<std::shared_ptr<audio::Stream>> Open(std::shared_ptr<audio::Source>, audio::PCMFormat) override {
    return fail(lirato::Error("sin salida en esta prueba"));
  }
  bool SharedStereo() const override { return true; }
};

json zone(const std::string& id, const std::string& mode) {
  return {{"zone_id", id},        {"name", "Zona " + id}, {"volume", 50},
          {"channel_mode", mode}, {"output", nullptr},    {"playlist", nullptr}};
}

// The venue as the server keeps it: a configuration, the commands still waiting for a result,
// the results and reports it received, and at most one change armed to land right after the
// engine next reads the configuration.
class Venue {
 public:
  explicit Venue(HttpsTestServer& server) {
    server.script(kApi + "/sessions", {Reply::json(201, R"({"data":{"device_id":"dev-1","session_id":"ses-1",)"
                                                        R"("heartbeat_interval_seconds":1,"poll_interval_seconds":1,)"
                                                        R"("websocket":null}})")});
    server.handle(kApi + "/config", [this](const testing::SeenRequest&) {
      std::lock_guard lock(mu_);
      const std::string body = json{{"data", config_}}.dump();
      if (armed_) {
        config_ = armed_->first;
        commands_.push_back(armed_->second);
        armed_.reset();
      }
      return Reply::json(200, body);
    });
    server.handle(kApi + "/commands", [this](const testing::SeenRequest& req) {
      std::lock_guard lock(mu_);
      if (req.method == "PUT") {
        // /commands/{id}/result
        const std::string rest = req.path.substr((kApi + "/commands/").size());
        const std::string id = rest.substr(0, rest.find('/'));
        results_[id] = json::parse(req.body);
        std::erase_if(commands_, [&](const json& c) { return c["command_id"] == id; });
        cv_.notify_all();
        return Reply::text(204);
      }
      return Reply::json(200, json{{"data", commands_}}.dump());
    });
    server.handle(kApi + "/heartbeat", [this](const testing::SeenRequest& req) {
      std::lock_guard lock(mu_);
      lastReport_ = json::parse(req.body);
      cv_.notify_all();
      return Reply::text(204);
    });
  }

  void setConfig(std::int64_t revision, const json& zones) {
    std::lock_guard lock(mu_);
    config_ = configOf(revision, zones);
  }
  // The change lands after the engine's next read of the configuration, before it reads the batch.
  void armChange(std::int64_t revision, const json& zones, const json& command) {
    std::lock_guard lock(mu_);
    armed_.emplace(configOf(revision, zones), command);
  }
  // Waits for a report that refuses `revision`.
  bool refusalReported(std::int64_t revision) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] {
      return lastReport_.contains("config_error") && lastReport_["config_error"].is_object() &&
             lastReport_["config_error"].value("revision", std::int64_t{0}) == revision;
    });
  }
  // Waits for the result of command `id`.
  json result(const std::string& id) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return results_.contains(id); });
    return results_.contains(id) ? results_[id] : json::object();
  }

 private:
  static json configOf(std::int64_t revision, const json& zones) {
    return {{"profile", "shared_mono_mp3"}, {"device_id", "dev-1"}, {"config_revision", revision}, {"zones", zones}};
  }

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  json config_;
  std::vector<json> commands_;
  std::optional<std::pair<json, json>> armed_;
  std::map<std::string, json> results_;
  json lastReport_ = json::object();
};

TEST(RuntimeCycle, ACommandMeetsTheConfigurationThatCameWithIt) {
  testing::TempDir dir;
  HttpsTestServer server;
  Venue venue(server);
  venue.setConfig(1, json::array());
  testing::ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
  Context ctx = Context().withCancel();
  auto run = std::async(std::launch::async, [&, url = server.url()] {
    return RunProfileDesktop(ctx, url, "tok", "test", dir.path(), kProfileSharedMonoMP3, std::make_shared<SharedMix>(),
                             nullptr, nullptr);
  });

  // Round after round, a new zone first comes stereo (refused under the mono profile), then
  // mono with a command for it, the change landing between the cycle's two reads.
  json zones = json::array();
  std::int64_t revision = 1;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "zona-" + std::to_string(round);
    json refused = zones;
    refused.push_back(zone(id, "stereo"));
    venue.setConfig(++revision, refused);
    ASSERT_TRUE(venue.refusalReported(revision));

    zones.push_back(zone(id, "mono"));
    const std::string commandID = "orden-" + std::to_string(round);
    ++revision;
    venue.armChange(revision, zones,
                    {{"command_id", commandID},
                     {"sequence", round},
                     {"zone_id", id},
                     {"config_revision", revision},
                     {"action", "stop"},
                     {"expires_at", "2099-01-01T00:00:00Z"}});
    const json result = venue.result(commandID);
    EXPECT_EQ(result.value("outcome", ""), "succeeded") << result.dump();
  }

  ctx.cancel();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(run.get());
}

}  // namespace
}  // namespace lirato::control
