// The API client against the management-server simulator: the same program the demo and the
// end-to-end tests run, over real HTTPS with the CA it writes.

#include <gtest/gtest.h>

#include "control/client.hpp"
#include "support/simulator.hpp"

namespace lirato::control {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

// One zone with one song, and intervals the session must hand out unchanged.
nlohmann::json oneZoneVenue() {
  // The session and configuration checks below expect exactly these venue values: device_id
  // "dev-sim", heartbeat 5 and poll 9. The single song s1 in zone z1 is what the posted commands
  // name.
  return {{"device_id", "dev-sim"},
          {"token", "sim-token"},
          {"profile", "shared_stereo_mp3"},
          {"heartbeat_interval_seconds", 5},
          {"poll_interval_seconds", 9},
          {"zones",
           {{{"zone_id", "z1"},
             {"name", "Barra"},
             {"volume", 60},
             {"channel_mode", "stereo"},
             {"output", nullptr},
             {"playlist",
              {{"playlist_id", "p1"},
               {"name", "Tarde"},
               {"songs", {{{"song_id", "s1"}, {"file", "stereo-44100.mp3"}}}}}}}}}};
}

// The steps run in order against one simulator: refusal, session, configuration, commands,
// confirmation and heartbeat. Each step relies on the simulator state the earlier ones left.
TEST(ClientWithSimulator, SessionCommandsResultsAndOneConnection) {
  // The test is skipped, not failed, when the simulator binary is not in the build output.
  if (!std::filesystem::exists(testing::binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
  testing::TempDir dir;
  testing::SimulatorProcess sim(dir.path(), oneZoneVenue());
  // The client gets the simulator's self-written CA through ENGINE_CA_FILE, so real HTTPS
  // verification succeeds.
  ScopedEnv ca("ENGINE_CA_FILE", sim.caFile);
  const std::string server = sim.server;
  Context ctx;

  // A wrong token is refused for good.
  auto stranger = Client::newClient(server, "wrong-token");
  ASSERT_TRUE(stranger.has_value());
  auto refused = (*stranger)->open(ctx, "test");
  ASSERT_FALSE(refused.has_value());
  // A wrong token must give an error that terminal() marks as final, and that error must wrap an
  // APIError with HTTP status 401.
  EXPECT_TRUE(terminal(refused.error())) << refused.error().text();
  ASSERT_NE(errors::find<APIError>(refused.error()), nullptr);
  EXPECT_EQ(errors::find<APIError>(refused.error())->Status, 401);

  // The trailing slash on the base URL must not break the paths the client builds from it.
  auto client = Client::newClient(server + "/", sim.token);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  (*client)->setProfile("shared_stereo_mp3");
  auto session = (*client)->open(ctx, "test");
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->DeviceID, "dev-sim");
  EXPECT_EQ(session->HeartbeatIntervalSeconds, 5);
  EXPECT_EQ(session->PollIntervalSeconds, 9);

  auto config = (*client)->configuration(ctx);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config->DeviceID, "dev-sim");
  EXPECT_GE(config->ConfigRevision, 1);
  ASSERT_TRUE(config->Zones.has_value());
  ASSERT_EQ(config->Zones->size(), 1u);
  const Zone& zone = config->Zones->front();
  ASSERT_TRUE(zone.Playlist && zone.Playlist->Songs && zone.Playlist->Songs->size() == 1);
  const Song& song = zone.Playlist->Songs->front();
  // Only the length of ContentVersion, 64 characters, is checked, not its value.
  EXPECT_EQ(song.ContentVersion.size(), 64u);
  EXPECT_TRUE(song.AudioURL.starts_with("https://")) << song.AudioURL;
  // The expected format matches the venue's stereo-44100.mp3: 44100 Hz and 2 channels.
  EXPECT_EQ(song.Format, (AudioFormat{"mp3", "mp3", "audio/mpeg", 44100, 2}));

  // A command whose identifier holds a slash travels in one path segment.
  sim.admin("POST", "/admin/commands",
            {{"zone_id", "z1"}, {"action", "play"}, {"song_id", "s1"}, {"command_id", "ext/1"}});
  // This stop carries no song_id, which is why the second command's SongID must be empty.
  sim.admin("POST", "/admin/commands", {{"zone_id", "z1"}, {"action", "stop"}});
  auto batch = (*client)->commands(ctx);
  ASSERT_TRUE(batch.has_value()) << batch.error().text();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].CommandID, "ext/1");
  EXPECT_EQ((*batch)[0].SongID, "s1");
  // Commands come back in posting order, with strictly rising Sequence values.
  EXPECT_LT((*batch)[0].Sequence, (*batch)[1].Sequence);
  EXPECT_GT((*batch)[0].ExpiresAt, now());
  EXPECT_FALSE((*batch)[1].SongID.has_value());

  const Result done = succeeded();
  // confirm, like heartbeat, returns an Error that is false on success, hence ASSERT_FALSE.
  ASSERT_FALSE((*client)->confirm(ctx, "ext/1", done));
  // Once ext/1 is confirmed, the simulator stops listing it, so only the stop remains.
  auto after = (*client)->commands(ctx);
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].Action, "stop");

  Report report;
  report.ReportSequence = 1;
  report.ObservedAt = now();
  // The heartbeat reports the revision the client has just fetched.
  report.AppliedConfigRevision = config->ConfigRevision;
  ASSERT_FALSE((*client)->heartbeat(ctx, report));

  auto state = sim.state();
  EXPECT_EQ(state.at("results").at("ext/1").at(0).at("outcome"), "succeeded");
  EXPECT_EQ(state.at("heartbeat_count"), 1);
  // The stranger's refused request made one connection; every request of the client shared one.
  EXPECT_EQ(state.at("tls_connections"), 2) << state.dump();
  EXPECT_EQ((*client)->connectionsOpened(), 1u);
}

}  // namespace
}  // namespace lirato::control
