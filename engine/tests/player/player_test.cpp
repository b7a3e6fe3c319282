/*
 * Checks the player at two levels. Directly, it feeds monoReader from a Samples source cut into
 * awkward read sizes and checks the position and duration arithmetic of pcmProgress. End to end,
 * it builds a Player against the HTTPS test server and a RecordingOutput, then drives playback by
 * pulling bytes from the recorded stream. Gate holds a scripted reply on the server thread so the
 * test can read intermediate states such as LOADING and RECOVERING. State is observed by polling
 * GetState with eventually, and the recorded PCM is checked sample by sample or by zero crossings.
 */
#include "player/player.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player/playback_support.hpp"

namespace lirato::player {
namespace {

using namespace std::chrono_literals;
using testing::asBytes;
using testing::audioReply;
using testing::eventually;
using testing::fixtureBytes;
using testing::HttpsTestServer;
using testing::RecordingOutput;
using testing::Reply;
using testing::SeenRequest;
using testing::settingsFor;
using testing::statusReply;

// Holds a scripted reply on the server's thread until the test lets it go.
class Gate {
 public:
  // Wakes every waiting handler; once opened the gate stays open.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    // Gives up after 20 seconds, so a test that fails before opening the gate does not hang the
    // server thread forever.
    cv_.wait_for(lock, 20s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A source of fixed interleaved stereo samples, handed out in reads of at most `step` bytes.
class Samples : public audio::Source {
 public:
  // Stores each sample little-endian, low byte first, the layout samplesOf decodes.
  Samples(std::vector<std::int16_t> s, std::size_t step) : step_(step) {
    for (std::int16_t v : s) {
      auto u = static_cast<std::uint16_t>(v);
      bytes_.push_back(static_cast<std::byte>(u & 0xFF));
      bytes_.push_back(static_cast<std::byte>(u >> 8));
    }
  }
  audio::ReadResult Read(std::span<std::byte> buf) override {
    // For example, with step 3 and a 1024-byte buffer each read yields 3 bytes, splitting samples
    // and frames mid-way.
    const std::size_t n = std::min({buf.size(), step_, bytes_.size() - at_});
    // End of stream is signalled with zero bytes, on this and every later read.
    if (n == 0) return {0, audio::endOfStream()};
    std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    return {n, {}};
  }

 private:
  std::vector<std::byte> bytes_;
  std::size_t at_ = 0;
  std::size_t step_;
};

// Reads until the first error, which it returns through end together with all the samples that
// came before it.
std::vector<std::int16_t> readMono(monoReader& m, std::size_t bufSize, Error* end) {
  std::vector<std::byte> out;
  std::vector<std::byte> buf(bufSize);
  for (;;) {
    audio::ReadResult r = m.Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.count));
    if (r.err) {
      *end = r.err;
      return testing::samplesOf(out);
    }
  }
}

TEST(MonoReader, AveragesWholeFramesWhateverTheReadSizes) {
  // Each stereo pair becomes its integer average on both channels, rounded toward zero: (-3+0)/2 =
  // -1, (1+2)/2 = 1, (-32768+32767)/2 = 0, (100-101)/2 = 0; the equal extremes show the sum does
  // not overflow.
  const std::vector<std::int16_t> in = {32767, 32767, -3, 0, 1, 2, -32768, -32768, -32768, 32767, 100, -101};
  const std::vector<std::int16_t> want = {32767, 32767, -1, -1, 1, 1, -32768, -32768, 0, 0, 0, 0};
  // Odd steps and buffer sizes split frames across reads, so monoReader must carry partial frames
  // between calls.
  for (std::size_t step : {1u, 3u, 4u, 5u, 64u}) {
    for (std::size_t bufSize : {1u, 2u, 3u, 4u, 6u, 7u, 1024u}) {
      SCOPED_TRACE(::testing::Message() << "source step " << step << ", buffer " << bufSize);
      monoReader m(std::make_shared<Samples>(in, step));
      Error end;
      EXPECT_EQ(readMono(m, bufSize, &end), want);
      EXPECT_TRUE(audio::isEndOfStream(end)) << end.text();
    }
  }
}

TEST(MonoReader, AFrameCutShortEndsWithAnErrorAfterTheWholeFrames) {
  // One and a half frames: the whole one comes out, then the error, also on later reads.
  monoReader m(std::make_shared<Samples>(std::vector<std::int16_t>{10, 20, 30}, 64));
  Error end;
  // (10+20)/2 = 15 on both channels; the lone 30 is half a frame and is dropped.
  EXPECT_EQ(readMono(m, 16, &end), (std::vector<std::int16_t>{15, 15}));
  EXPECT_TRUE(errors::is(end, audio::unexpectedEndOfStream())) << end.text();
  std::byte buf[4];
  // The error repeats on a later read instead of turning into a clean end.
  EXPECT_TRUE(errors::is(m.Read(buf).err, audio::unexpectedEndOfStream()));
}

TEST(Progress, PositionAndDurationArithmetic) {
  struct Case {
    std::int64_t bytes;
    int rate;
    std::int64_t length;
    std::optional<std::int64_t> pos, dur;
  } cases[] = {
      {0, 44100, 352800, 0, 2000},
      {176399, 44100, 352800, 999, 2000},  // truncated toward zero
      {176400, 44100, 352800, 1000, 2000},
      {400000, 44100, 352800, 2000, 2000},  // never past the length
      {400000, 44100, -1, 2267, std::nullopt},
      {4000, 44100, 0, 0, std::nullopt},
      {4000, 0, 352800, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    pcmProgress p;
    p.bytes = c.bytes;
    p.rate = c.rate;
    p.length = c.length;
    EXPECT_EQ(positionMS(p), c.pos) << c.bytes << " " << c.rate << " " << c.length;
    EXPECT_EQ(durationMS(p), c.dur) << c.bytes << " " << c.rate << " " << c.length;
  }
}

struct PlayerTest : ::testing::Test {
  HttpsTestServer server;
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::string stereo = fixtureBytes("stereo-44100.mp3");
  std::string mono = fixtureBytes("mono-44100.mp3");

  // Each player gets the shared output and download settings for this server; the short backoff
  // keeps retries fast.
  std::unique_ptr<Player> make(bool monoMix = false, std::chrono::milliseconds backoff = 5ms) {
    Options opts;
    opts.output = output;
    opts.remote = settingsFor(server, backoff);
    opts.mono = monoMix;
    return std::make_unique<Player>(std::move(opts));
  }
  // The query stands in for a signed address; the reported Track must leave it out.
  std::string url(const std::string& path) { return server.url() + path + "?sig=secret&exp=1"; }
  static std::string status(Player& p) { return p.GetState().Status; }
  bool becomes(Player& p, const std::string& want) {
    return eventually([&] { return status(p) == want; });
  }
};

TEST_F(PlayerTest, LoadsPlaysAndReportsTheTrackWithoutItsQuery) {
  auto gate = std::make_shared<Gate>();
  server.handle("/a.mp3", [&, gate](const SeenRequest&) {
    gate->wait();
    return audioReply(stereo);
  });
  auto p = make();
  // An empty Error means success; the hash is of the exact reply body.
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), decoder::sha256Hex(asBytes(stereo))));
  State s = p->GetState();
  EXPECT_EQ(s.Status, "LOADING");
  EXPECT_EQ(s.Track, server.url() + "/a.mp3");
  EXPECT_FALSE(s.PositionMS.has_value());
  EXPECT_FALSE(s.DurationMS.has_value());
  // While loading there is no track yet, so Pause fails with ErrNoTrack.
  EXPECT_TRUE(errors::is(p->Pause(), ErrNoTrack()));
  EXPECT_EQ(p->Pause().text(), "no hay un archivo cargado; llama a Play primero");
  gate->open();

  ASSERT_TRUE(becomes(*p, "PLAYING"));
  auto stream = output->stream(0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->format(), (audio::PCMFormat{44100, 2, audio::SampleFormatInt16}));
  EXPECT_EQ(stream->plays(), 1);
  s = p->GetState();
  EXPECT_EQ(s.PositionMS, 0);
  EXPECT_EQ(s.DurationMS, 2000);
  // Without a track list the index is -1 and the total 0.
  EXPECT_EQ(s.Index, -1);
  EXPECT_EQ(s.Total, 0);
  EXPECT_FALSE(s.Error);

  // 176400 bytes are one second of 44100 Hz stereo 16-bit audio, hence 1000 ms.
  stream->pull(176400);  // one second
  EXPECT_EQ(p->GetState().PositionMS, 1000);
  EXPECT_FALSE(p->Pause());
  EXPECT_EQ(status(*p), "PAUSED");
  // pull reads only while playing, so a paused stream yields nothing.
  EXPECT_EQ(stream->pull(), 0u);  // a paused stream is not pulled
  EXPECT_FALSE(p->Resume());
  EXPECT_EQ(status(*p), "PLAYING");

  // The song runs out: released at the next state read, position and duration kept.
  stream->pull();
  s = p->GetState();
  EXPECT_EQ(s.Status, "STOPPED");
  EXPECT_EQ(s.PositionMS, 2000);
  EXPECT_EQ(s.DurationMS, 2000);
  EXPECT_FALSE(s.Error);
  EXPECT_TRUE(stream->closed());
  EXPECT_TRUE(errors::is(p->Resume(), ErrNoTrack()));

  // The left channel carries 440 Hz and the right 660 Hz, as in the file.
  auto pcm = testing::samplesOf(stream->recorded());
  // Two seconds: 88200 frames of two samples each.
  EXPECT_EQ(pcm.size(), 2u * 88200);
  // Two crossings per cycle: 440 Hz for 2 s gives 1760, 660 Hz gives 2640.
  EXPECT_NEAR(testing::crossings(pcm, 0), 1760, 40);
  EXPECT_NEAR(testing::crossings(pcm, 1), 2640, 40);
}

TEST_F(PlayerTest, StopKeepsTheDurationAndZeroesThePosition) {
  server.script("/a.mp3", {audioReply(stereo)});
  auto p = make();
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  ASSERT_TRUE(becomes(*p, "PLAYING"));
  output->stream(0)->pull(176400 / 2);
  ASSERT_FALSE(p->Stop());
  State s = p->GetState();
  EXPECT_EQ(s.Status, "STOPPED");
  // Stop releases the song, so the position returns to 0 while the known duration stays.
  EXPECT_EQ(s.PositionMS, 0);
  EXPECT_EQ(s.DurationMS, 2000);
  EXPECT_FALSE(output->stream(0)->IsPlaying());
  EXPECT_TRUE(output->stream(0)->closed());
}

TEST_F(PlayerTest, RecoveringShowsBetweenA503AndTheSong) {
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  std::atomic<int> n{0};
  server.handle("/a.mp3", [&, first, second](const SeenRequest&) {
    // The first request returns 503; the retry is held by the second gate so RECOVERING can be
    // seen before the song arrives.
    if (n.fetch_add(1) == 0) {
      first->wait();
      return statusReply(503);
    }
    second->wait();
    return audioReply(stereo);
  });
  auto p = make();
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), decoder::sha256Hex(asBytes(stereo))));
  EXPECT_EQ(status(*p), "LOADING");
  first->open();
  EXPECT_TRUE(becomes(*p, "RECOVERING"));
  second->open();
  EXPECT_TRUE(becomes(*p, "PLAYING"));
  // Exactly one retry followed the 503.
  EXPECT_EQ(n.load(), 2);
}

TEST_F(PlayerTest, StopDuringADownloadEndsTheLoad) {
  Reply slow = audioReply(stereo);
  // The body trickles out in 512-byte pieces every 100 ms, so the download is still running when
  // Stop is called.
  slow.pieceSize = 512;
  slow.pieceDelay = 100ms;
  server.script("/slow.mp3", {slow});
  auto p = make();
  ASSERT_FALSE(p->PlayVerified(url("/slow.mp3"), ""));
  // Stop is called only after the request has reached the server, so it cancels a download in
  // progress.
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  ASSERT_FALSE(p->Stop());  // waits for the loader, which the cancellation ends mid-body
  EXPECT_EQ(status(*p), "STOPPED");
  EXPECT_FALSE(p->GetState().Error);
  EXPECT_EQ(output->opened(), 0u);
  EXPECT_EQ(server.requests().size(), 1u);  // no retry after a cancellation
}

TEST_F(PlayerTest, ASecondPlaySupersedesTheFirstAndOnlyItReachesTheOutput) {
  auto gate = std::make_shared<Gate>();
  server.handle("/first.mp3", [gate, this](const SeenRequest&) {
    gate->wait();
    return audioReply(stereo);
  });
  server.script("/second.mp3", {audioReply(mono)});
  auto p = make();
  ASSERT_FALSE(p->PlayVerified(url("/first.mp3"), ""));
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  // The second play replaces the first while its reply is still held by the gate.
  ASSERT_FALSE(p->PlayVerified(url("/second.mp3"), decoder::sha256Hex(asBytes(mono))));
  gate->open();  // the first reply now comes, too late
  ASSERT_TRUE(becomes(*p, "PLAYING"));
  EXPECT_EQ(p->GetState().Track, server.url() + "/second.mp3");
  output->stream(0)->pull();
  EXPECT_EQ(status(*p), "STOPPED");
  // The superseded song never opened an output stream.
  EXPECT_EQ(output->opened(), 1u);

  // The mono song: the same 550 Hz tone on both channels, one second of it.
  auto pcm = testing::samplesOf(output->stream(0)->recorded());
  // One second at 44100 Hz, written as two identical channels.
  ASSERT_EQ(pcm.size(), 2u * 44100);
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) ASSERT_EQ(pcm[i], pcm[i + 1]);
  // 550 Hz for one second crosses zero about 1100 times.
  EXPECT_NEAR(testing::crossings(pcm, 0), 1100, 30);
}

TEST_F(PlayerTest, MonoPlayerMixesBothChannels) {
  server.script("/a.mp3", {audioReply(stereo)});
  auto p = make(true);
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  ASSERT_TRUE(becomes(*p, "PLAYING"));
  output->stream(0)->pull();
  auto pcm = testing::samplesOf(output->stream(0)->recorded());
  ASSERT_EQ(pcm.size(), 2u * 88200);
  // Decodes the same file directly to compute the expected mix independently of the player.
  auto direct = decoder::OpenBytes(asBytes(stereo));
  ASSERT_TRUE(direct.has_value());
  std::vector<std::byte> raw(88200 * 4);
  ASSERT_EQ(audio::readFull(**direct, raw).count, raw.size());
  auto in = testing::samplesOf(raw);
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // Integer division truncates toward zero, matching monoReader's rounding.
    const int want = (in[i] + in[i + 1]) / 2;
    ASSERT_EQ(pcm[i], want) << "frame " << i / 2;
    ASSERT_EQ(pcm[i + 1], want) << "frame " << i / 2;
  }
}

TEST_F(PlayerTest, LoadFailuresEndInError) {
  const std::string wrongHash(64, 'a');
  struct Case {
    const char* name;
    std::string path;
    std::vector<Reply> replies;
    std::string hash;
    std::string error;
    int status = 0;
  } cases[] = {
      {"48 kHz song",
       "/hz48.mp3",
       {audioReply(fixtureBytes("stereo-48000.mp3"))},
       "",
       "frecuencia MP3 distinta de la configuracion"},
      {"expired address", "/gone.mp3", {statusReply(403)}, "", "descarga de audio: HTTP 403", 403},
      {"other version",
       "/other.mp3",
       {audioReply(stereo)},
       wrongHash,
       "contenido MP3 diferente de la version configurada"},
      {"not an MP3", "/junk.mp3", {audioReply(std::string(3000, 'j'))}, "", "decodificar MP3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(c.path, c.replies);
    auto p = make();
    ASSERT_FALSE(p->PlayVerified(url(c.path), c.hash));
    ASSERT_TRUE(becomes(*p, "ERROR"));
    State s = p->GetState();
    EXPECT_TRUE(s.Error.text().starts_with(c.error)) << s.Error.text();
    const auto* he = errors::find<decoder::HTTPError>(s.Error);
    // Only the 403 case carries an HTTPError; the others expect status 0.
    EXPECT_EQ(he ? he->Status : 0, c.status);
    EXPECT_EQ(output->opened(), 0u);
    // Stop also clears the ERROR state left by the failed load.
    ASSERT_FALSE(p->Stop());  // Stop clears the error
    EXPECT_EQ(status(*p), "STOPPED");
  }
}

TEST_F(PlayerTest, OutputRefusalAndStreamErrorsEndInError) {
  server.script("/a.mp3", {audioReply(stereo)});
  auto p = make();
  output->refuse(Error("salida ocupada"));
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  ASSERT_TRUE(becomes(*p, "ERROR"));
  EXPECT_EQ(p->GetState().Error.text(), "salida ocupada");

  // An empty Error lifts the refusal; the refused play opened no stream, so this one is index 0.
  output->refuse({});
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  ASSERT_TRUE(becomes(*p, "PLAYING"));
  // A stream error surfaces at the next GetState, with the stream's own text.
  output->stream(0)->setError(Error("dispositivo desconectado"));
  State s = p->GetState();
  EXPECT_EQ(s.Status, "ERROR");
  EXPECT_EQ(s.Error.text(), "dispositivo desconectado");
}

TEST_F(PlayerTest, InvalidAddressChangesNothing) {
  server.script("/a.mp3", {audioReply(stereo)});
  auto p = make();
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  ASSERT_TRUE(becomes(*p, "PLAYING"));
  for (std::string bad : {std::string("http://example.com/a.mp3"), std::string("https://user@example.com/a.mp3")}) {
    // Plain HTTP and an address carrying a user name are both rejected before anything changes.
    EXPECT_EQ(p->PlayVerified(bad, "").text(), "audio requiere HTTPS");
  }
  State s = p->GetState();
  EXPECT_EQ(s.Status, "PLAYING");
  EXPECT_EQ(s.Track, server.url() + "/a.mp3");
}

TEST_F(PlayerTest, VolumeIsCheckedAndKeptAcrossSongs) {
  server.script("/a.mp3", {audioReply(stereo)});
  auto p = make();
  // NaN and infinity are rejected along with values outside 0 to 1.
  for (double bad : {1.5, -0.1, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(p->SetVolume(bad).text(), "el volumen debe estar entre 0 y 1") << bad;
  }
  EXPECT_EQ(p->GetState().Volume, 1.0);
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  ASSERT_TRUE(becomes(*p, "PLAYING"));
  ASSERT_FALSE(p->SetVolume(0));
  EXPECT_EQ(output->stream(0)->volume(), 0.0);
  ASSERT_FALSE(p->PlayVerified(url("/a.mp3"), ""));
  // Waits for the second stream to open, not just for PLAYING, which the first stream still
  // reports.
  ASSERT_TRUE(eventually([&] { return output->opened() == 2 && status(*p) == "PLAYING"; }));
  // The volume set for the first song is applied to the new stream.
  EXPECT_EQ(output->stream(1)->volume(), 0.0);
  EXPECT_EQ(p->GetState().Volume, 0.0);
  // The first song was released when the second play began.
  EXPECT_TRUE(output->stream(0)->closed());
}

TEST(PlayerTracks, IndexFollowsAFixedTrackList) {
  HttpsTestServer server;
  server.script("/", {audioReply(fixtureBytes("mono-44100.mp3"))});
  auto output = std::make_shared<RecordingOutput>();
  Options opts;
  opts.output = output;
  opts.remote = settingsFor(server);
  opts.tracks = {server.url() + "/one.mp3", server.url() + "/two.mp3"};
  Player p(std::move(opts));
  ASSERT_FALSE(p.PlayVerified(server.url() + "/two.mp3", ""));
  // The index comes from the track list at once, before the load completes.
  EXPECT_EQ(p.GetState().Index, 1);
  ASSERT_TRUE(eventually([&] { return p.GetState().Status == "PLAYING"; }));
  State s = p.GetState();
  EXPECT_EQ(s.Index, 1);
  EXPECT_EQ(s.Total, 2);
}

}  // namespace
}  // namespace lirato::player
