/*
 * Tests the zone manager, first against counting fake players from a factory, then against real
 * players, the real router and a recording backend fed by a local HTTPS test server. The factory
 * files every player it builds in a shared Made registry keyed by zone id. Tests can later check
 * which player a zone kept, how often it was stopped and how often its state was read. The
 * real-zone tests play fixture songs and judge the result from the zones' reported state, the
 * number of backend streams and the recorded PCM.
 */
#include "engine/manager.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "player/playback_support.hpp"

namespace lirato::engine {
namespace {

using namespace std::chrono_literals;
using testing::asBytes;
using testing::audioReply;
using testing::eventually;
using testing::fixtureBytes;
using testing::HttpsTestServer;
using testing::RecordingOutput;
using testing::settingsFor;

// Counts what a zone asks of its player. It plays (is busy) from PlayVerified until Stop.
class FakePlayback : public player::Playback {
 public:
  // Pause and Resume only count the call and succeed, so a test can see the zone forwarded each
  // command exactly once.
  Error Pause() override { return count(pauses); }
  Error Resume() override { return count(resumes); }
  // Clears the busy flag so later reads report STOPPED, and returns stopErr, which a test sets to
  // make one zone's stop fail during Close.
  Error Stop() override {
    ++stops;
    playing = false;
    return stopErr;
  }
  // Reads that came after a Stop (the monitor must be gone before Close stops the zones).
  std::atomic<int> readsAfterStop{0};
  // Keeps the requested value so the test can compare it with what it passed to the zone.
  Error SetVolume(double v) override {
    volume = v;
    return {};
  }
  // Each read is counted, and once any Stop has happened it also counts in readsAfterStop. Status
  // follows the flag that PlayVerified sets and Stop clears.
  player::State GetState() override {
    ++reads;
    if (stops > 0) ++readsAfterStop;
    player::State s;
    s.Status = playing ? "PLAYING" : "STOPPED";
    return s;
  }
  // Atomics because the manager's monitor thread reads state while the test thread sends commands
  // and inspects these counters.
  std::atomic<int> pauses{0}, resumes{0}, stops{0}, reads{0};
  std::atomic<bool> playing{false};
  std::atomic<double> volume{1.0};
  Error stopErr;

 private:
  // Shared by Pause and Resume: bumps the given counter and reports no error.
  Error count(std::atomic<int>& n) {
    ++n;
    return {};
  }
};

// Adds the verified-play interface to the counting player; a zone whose player lacks it refuses
// PlayVerified, as ZoneCommandsReachThePlayer checks.
class FakeVerified : public FakePlayback, public player::VerifiedPlayback {
 public:
  // Records "address hash" under the mutex and marks the player busy, which is what puts the zone
  // back under the monitor's polling.
  Error PlayVerified(const std::string& address, const std::string& hash) override {
    std::lock_guard lock(mu);
    played.push_back(address + " " + hash);
    playing = true;
    return {};
  }
  std::mutex mu;
  std::vector<std::string> played;
};

// Every player the factory built, per zone id and in creation order; last gives the newest and
// count shows whether a reconfiguration reused a zone's player or made another.
struct Made {
  std::mutex mu;
  std::map<std::string, std::vector<std::shared_ptr<FakePlayback>>> byID;
  // byID[id] inserts an empty list for an unknown id, so last returns nullptr and count returns 0
  // instead of failing.
  std::shared_ptr<FakePlayback> last(const std::string& id) {
    std::lock_guard lock(mu);
    return byID[id].empty() ? nullptr : byID[id].back();
  }
  std::size_t count(const std::string& id) {
    std::lock_guard lock(mu);
    return byID[id].size();
  }
};

// Builds a FakeVerified, or a plain FakePlayback when verified is false, for each zone config, and
// files it under the lock because the manager may call the factory during Reconfigure.
Factory fakes(std::shared_ptr<Made> made, bool verified = true) {
  return [made, verified](const ZoneConfig& c) -> std::shared_ptr<player::Playback> {
    std::shared_ptr<FakePlayback> p = verified ? std::make_shared<FakeVerified>() : std::make_shared<FakePlayback>();
    std::lock_guard lock(made->mu);
    made->byID[c.ID].push_back(p);
    return p;
  };
}

// Configs carrying only an id, with the other two fields empty, so no zone asks for output
// channels.
std::vector<ZoneConfig> zones(std::initializer_list<const char*> ids) {
  std::vector<ZoneConfig> out;
  for (const char* id : ids) out.push_back(ZoneConfig{id, {}, {}});
  return out;
}

// Wraps the given output in a mixer and uses the fake factory; a failed build is reported through
// EXPECT with its error text, and the result is then nullptr.
std::shared_ptr<Manager> build(std::shared_ptr<Made> made, const std::vector<ZoneConfig>& configs = {},
                               std::shared_ptr<audio::Output> out = std::make_shared<RecordingOutput>()) {
  auto m = newManager(configs, audio::mixer::New(std::move(out)), fakes(std::move(made)));
  EXPECT_TRUE(m.has_value()) << m.error().text();
  return m ? *m : nullptr;
}

TEST(Manager, ReconfigureKeepsCreatesAndDropsZones) {
  auto made = std::make_shared<Made>();
  auto m = build(made, zones({"a", "b"}));
  EXPECT_EQ(m->IDs(), (std::vector<std::string>{"a", "b"}));
  auto a = m->Zone("a").value();
  auto b = m->Zone("b").value();
  ASSERT_FALSE(b->PlayVerified("https://x/y.mp3", "h"));

  // IDs afterwards follow the order of the new configs, c before b.
  ASSERT_FALSE(m->Reconfigure(zones({"c", "b"})));
  EXPECT_EQ(m->IDs(), (std::vector<std::string>{"c", "b"}));
  // a was stopped and closed; b kept its player (and what it plays); c is new.
  EXPECT_EQ(made->last("a")->stops.load(), 1);
  // The handle to a taken before the change still exists, but refuses commands with ErrClosed
  // while its state still answers STOPPED.
  EXPECT_TRUE(errors::is(a->Pause(), ErrClosed()));
  EXPECT_EQ(a->GetState().Status, "STOPPED");
  EXPECT_EQ(made->count("b"), 1u);
  EXPECT_EQ(made->last("b")->stops.load(), 0);
  // A kept zone is the very same handle object, so handles callers already hold keep working
  // across a reconfiguration.
  EXPECT_EQ(m->Zone("b").value(), b);
  EXPECT_EQ(made->count("c"), 1u);
  auto unknown = m->Zone("a");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "zona desconocida: \"a\"");
  EXPECT_FALSE(m->Close());
}

TEST(Manager, ZoneCommandsReachThePlayer) {
  auto made = std::make_shared<Made>();
  // Built with fakes(made, false), so this zone's player has no verified interface.
  auto m = newManager(zones({"plain"}), audio::mixer::New(std::make_shared<RecordingOutput>()), fakes(made, false));
  ASSERT_TRUE(m.has_value());
  auto z = (*m)->Zone("plain").value();
  EXPECT_FALSE(z->Pause());
  EXPECT_FALSE(z->Resume());
  EXPECT_FALSE(z->SetVolume(0.25));
  EXPECT_FALSE(z->Stop());
  auto p = made->last("plain");
  EXPECT_EQ(p->pauses.load(), 1);
  EXPECT_EQ(p->resumes.load(), 1);
  EXPECT_EQ(p->volume.load(), 0.25);
  EXPECT_EQ(p->stops.load(), 1);
  // Every other command reached the player, but PlayVerified needs the verified interface and
  // fails with this message.
  EXPECT_EQ(z->PlayVerified("https://x/y.mp3", "h").text(), "reproductor sin verificacion de contenido");
}

TEST(Manager, BadConfigurationsChangeNothing) {
  struct Case {
    const char* name;
    std::vector<ZoneConfig> configs;
    std::string constructorError;
    std::string reconfigureError;
  } cases[] = {
      {"blank id", zones({"a", "  "}), "identificador de zona vacio o duplicado: \"  \"", "zona invalida"},
      {"empty id", zones({""}), "identificador de zona vacio o duplicado: \"\"", "zona invalida"},
      {"repeated id", zones({"a", "b", "a"}), "identificador de zona vacio o duplicado: \"a\"", "zona invalida"},
      {"mixed channel lists",
       {ZoneConfig{"a", {}, {1, 2}}, ZoneConfig{"b", {}, {}}},
       "todas las zonas deben configurar canales de salida o ninguna",
       "todas las zonas deben configurar canales de salida o ninguna"},
      {"router refusal",
       {ZoneConfig{"a", {}, {3}}, ZoneConfig{"b", {}, {3}}},
       "canal 3 asignado a las zonas \"a\" y \"b\"",
       "canal 3 asignado a las zonas \"a\" y \"b\""},
  };
  // Each bad set is tried twice, once as constructor input and once as a Reconfigure of a working
  // manager with x and y. Id problems get a specific message from the constructor but only "zona
  // invalida" from Reconfigure. Because made is shared, count("a") of zero shows neither attempt
  // built a player, and x keeps its unstopped player.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = std::make_shared<Made>();
    auto bad = newManager(c.configs, audio::mixer::New(std::make_shared<RecordingOutput>()), fakes(made));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), c.constructorError);

    auto m = build(made, zones({"x", "y"}));
    Error err = m->Reconfigure(c.configs);
    EXPECT_EQ(err.text(), c.reconfigureError);
    EXPECT_EQ(m->IDs(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(made->last("x")->stops.load(), 0);
    EXPECT_EQ(made->count("a"), 0u);
  }
}

TEST(Manager, CloseRunsOnceAndClosedZonesStillAnswerState) {
  auto made = std::make_shared<Made>();
  auto m = build(made, zones({"a", "b"}));
  made->last("b")->stopErr = Error("sin respuesta");
  auto a = m->Zone("a").value();
  // Close still stops zone a after b's Stop fails, and reports the failure prefixed with the zone
  // id.
  Error first = m->Close();
  EXPECT_EQ(first.text(), "zona b: sin respuesta");
  // A second Close returns the same error without stopping anything again, as both stop counts
  // staying at 1 show.
  EXPECT_TRUE(m->Close().sameAs(first));
  EXPECT_EQ(made->last("a")->stops.load(), 1);
  EXPECT_EQ(made->last("b")->stops.load(), 1);

  // After Close every command on a held handle fails with ErrClosed, yet GetState still answers
  // STOPPED.
  for (Error err : {a->Pause(), a->Resume(), a->Stop(), a->SetVolume(0.5), a->PlayVerified("https://x/y", "")}) {
    EXPECT_EQ(err.text(), "el administrador de reproductores esta cerrado");
    EXPECT_TRUE(errors::is(err, ErrClosed()));
  }
  EXPECT_EQ(a->GetState().Status, "STOPPED");
  // Reconfigure after Close is refused too, and a's player is not stopped a second time.
  EXPECT_TRUE(errors::is(m->Reconfigure(zones({"a"})), ErrClosed()));
  EXPECT_EQ(made->last("a")->stops.load(), 1);
}

TEST(Manager, MonitorReadsBusyZonesUntilClose) {
  auto made = std::make_shared<Made>();
  auto m = build(made, zones({"a", "b"}));
  ASSERT_FALSE(m->Zone("a").value()->PlayVerified("https://x/a.mp3", "h"));
  ASSERT_FALSE(m->Zone("b").value()->PlayVerified("https://x/b.mp3", "h"));
  // Nobody reads state here, so reaching three reads per zone shows the monitor polls busy zones
  // on its own; zero readsAfterStop then shows it was gone before Close stopped the zones.
  ASSERT_TRUE(eventually([&] { return made->last("a")->reads >= 3 && made->last("b")->reads >= 3; }));
  ASSERT_FALSE(m->Close());
  EXPECT_EQ(made->last("a")->readsAfterStop.load(), 0);
  EXPECT_EQ(made->last("b")->readsAfterStop.load(), 0);
}

// Zones at rest are not polled; what can end the rest (a command, a new set of zones) moves the
// activity, and the monitor goes back to reading the zones once one is busy again.
TEST(Manager, CommandsAndReconfigurationWakeTheWatchersOfZonesAtRest) {
  auto made = std::make_shared<Made>();
  auto m = build(made, zones({"a"}));
  auto a = m->Zone("a").value();
  const std::pair<const char*, std::function<Error()>> moves[] = {
      {"pause", [&] { return a->Pause(); }},
      {"resume", [&] { return a->Resume(); }},
      {"stop", [&] { return a->Stop(); }},
      {"a zone added",
       [&] {
         return m->Reconfigure(zones({"a", "b"}));
       }},
      {"a zone dropped", [&] { return m->Reconfigure(zones({"a"})); }},
      {"play", [&] { return a->PlayVerified("https://x/a.mp3", "h"); }},
  };
  // The moves run in order on one manager: a stays at rest until the final play, so each earlier
  // move must change Activity's generation even though no zone is busy.
  for (const auto& [name, move] : moves) {
    SCOPED_TRACE(name);
    const std::uint64_t before = m->Activity().generation();
    ASSERT_FALSE(move());
    EXPECT_NE(m->Activity().generation(), before);
  }
  // The play made "a" busy: the monitor, asleep while every zone was at rest, reads it again.
  const int reads = made->last("a")->reads;
  // Baseline taken after the play, so three further reads can only come from the monitor waking
  // for the now busy zone.
  ASSERT_TRUE(eventually([&] { return made->last("a")->reads >= reads + 3; }));
  ASSERT_FALSE(m->Close());
}

// --- with real players, the real router and a recording backend ---

struct RealZones : ::testing::Test {
  HttpsTestServer server;
  std::string stereo = fixtureBytes("stereo-44100.mp3");
  std::string mono = fixtureBytes("mono-44100.mp3");
  void SetUp() override {
    server.script("/stereo.mp3", {audioReply(stereo)});
    server.script("/mono.mp3", {audioReply(mono)});
  }
  // Adds a query to every address; ASongThatEndsUnreadIsReleasedByTheMonitor expects Track without
  // it.
  std::string url(const std::string& path) { return server.url() + path + "?sig=1"; }
};

TEST_F(RealZones, ASongThatEndsUnreadIsReleasedByTheMonitor) {
  // Direct mode: each zone's player opens its own stream on the backend, pulled 20× real time.
  auto backend = std::make_shared<RecordingOutput>(20.0);
  auto m = NewRemoteWithOutput(backend, settingsFor(server));
  ASSERT_TRUE(m.has_value());
  ASSERT_FALSE((*m)->Reconfigure(zones({"bar", "patio"})));
  auto bar = (*m)->Zone("bar").value();
  // The hash is the SHA-256 hex of the fixture bytes, so this play passes content verification.
  ASSERT_FALSE(bar->PlayVerified(url("/mono.mp3"), decoder::sha256Hex(asBytes(mono))));
  // Nobody reads the zone's state here: only the monitor can release the song.
  ASSERT_TRUE(eventually([&] { return backend->stream(0) && backend->stream(0)->closed(); }));
  EXPECT_TRUE(backend->stream(0)->ended());
  player::State s = bar->GetState();
  EXPECT_EQ(s.Status, "STOPPED");
  // The mono fixture lasts 1000 ms, and position equal to duration means the song was played to
  // its end.
  EXPECT_EQ(s.PositionMS, 1000);
  EXPECT_EQ(s.DurationMS, 1000);
  EXPECT_FALSE(s.Error);
  EXPECT_EQ(s.Track, server.url() + "/mono.mp3");
  EXPECT_EQ((*m)->Zone("patio").value()->GetState().Status, "STOPPED");
  EXPECT_FALSE((*m)->Close());
}

TEST_F(RealZones, RoutedZonesReachTheirOwnChannels) {
  auto backend = std::make_shared<RecordingOutput>(20.0);
  auto m = NewRemoteWithOutput(backend, settingsFor(server));
  ASSERT_TRUE(m.has_value());
  // Zone a takes channels 1 and 2 and b takes 3, so the router serves both zones from one
  // three-channel stream.
  ASSERT_FALSE((*m)->Reconfigure({ZoneConfig{"a", {}, {1, 2}}, ZoneConfig{"b", {}, {3}}}));
  auto a = (*m)->Zone("a").value();
  auto b = (*m)->Zone("b").value();
  ASSERT_FALSE(a->PlayVerified(url("/stereo.mp3"), ""));
  // Waits for a to be playing before starting b, so the two songs overlap on the shared stream.
  ASSERT_TRUE(eventually([&] { return a->GetState().Status == "PLAYING"; }));
  ASSERT_FALSE(b->PlayVerified(url("/mono.mp3"), ""));
  ASSERT_TRUE(eventually([&] { return a->GetState().Status == "STOPPED" && b->GetState().Status == "STOPPED"; }));
  // The stereo fixture lasts 2000 ms.
  EXPECT_EQ(a->GetState().DurationMS, 2000);
  EXPECT_EQ(b->GetState().PositionMS, 1000);

  ASSERT_EQ(backend->opened(), 1u);  // one 3-channel stream for every zone
  auto out = backend->stream(0);
  EXPECT_EQ(out->format(), (audio::PCMFormat{44100, 3, audio::SampleFormatInt16}));
  Error closed = (*m)->Close();
  EXPECT_FALSE(closed) << closed.text();
  auto pcm = testing::samplesOf(out->recorded());
  // The router never ends: count tones over the whole recording (silence adds no crossings).
  EXPECT_NEAR(testing::crossings(pcm, 0, 3), 1760, 60);
  // Each channel has its own expected crossing count within 60, so a zone's audio showing up on
  // another zone's channel would move these counts.
  EXPECT_NEAR(testing::crossings(pcm, 1, 3), 2640, 60);
  EXPECT_NEAR(testing::crossings(pcm, 2, 3), 1100, 60);
}

TEST_F(RealZones, MonoManagerMixesEverySong) {
  auto backend = std::make_shared<RecordingOutput>(20.0);
  auto m = NewRemoteMonoWithOutput(backend, settingsFor(server));
  ASSERT_TRUE(m.has_value());
  ASSERT_FALSE((*m)->Reconfigure(zones({"a"})));
  auto a = (*m)->Zone("a").value();
  // Volume is set before the song; the stream's volume of 0.5 shows the mono manager applies it on
  // the backend stream.
  ASSERT_FALSE(a->SetVolume(0.5));
  ASSERT_FALSE(a->PlayVerified(url("/stereo.mp3"), ""));
  ASSERT_TRUE(eventually([&] { return backend->stream(0) && backend->stream(0)->closed(); }));
  EXPECT_EQ(backend->stream(0)->volume(), 0.5);
  auto pcm = testing::samplesOf(backend->stream(0)->recorded());
  // Two samples per frame times 88200 frames, which at 44100 Hz is the stereo fixture's 2000 ms.
  ASSERT_EQ(pcm.size(), 2u * 88200);
  // Both samples of every frame are equal, so the stereo song was mixed down and sent identically
  // to both outputs.
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]);
  EXPECT_FALSE((*m)->Close());
}

}  // namespace
}  // namespace lirato::engine
