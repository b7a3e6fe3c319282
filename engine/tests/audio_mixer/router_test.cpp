/*
 * Tests the router that maps named zones onto channels of one backend stream: Configure checks a
 * route list, OutputForZone(...)->Open gives each zone a feed, and every read of the backend
 * stream's source renders all playing zones into their channels. Nearly every test follows the
 * same order: New over a fake backend, Configure, Open, Play, then pull frames from the backend
 * stream, which appears only after the first successful Open. Other cases cover volume scaling and
 * rounding, level metering, per-zone ends and errors, refusals, and a Close that is final. Each
 * case builds its own router and backend, so no state carries over between cases.
 */
#include "audio/mixer/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/rounding.hpp"
#include "base/format.hpp"
#include "fakes.hpp"

namespace lirato::audio::mixer {
namespace {

using testing::FakeOutput;
using testing::pull;
using testing::SampleSource;
using testing::stereo44;
using testing::ToneSource;

// Opens a zone and records a test failure carrying the error text if Open fails; it then returns
// nullptr, so a caller that dereferences the result stops the test there instead of going on
// without a stream.
std::shared_ptr<Stream> open(Router& r, const std::string& zone, std::shared_ptr<Source> src,
                             PCMFormat f = stereo44()) {
  auto s = r.OutputForZone(zone)->Open(std::move(src), f);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return s ? *s : nullptr;
}

// Copies one interleaved frame: frame f of a c-channel buffer is samples f*c up to (f+1)*c, so
// frame 2 of a 3-channel buffer is samples 6, 7 and 8. There is no bounds check, so the caller
// must have pulled at least frame+1 frames.
std::vector<std::int16_t> frameOf(const std::vector<std::int16_t>& samples, std::size_t frame, int channels) {
  auto c = static_cast<std::size_t>(channels);
  return {samples.begin() + static_cast<std::ptrdiff_t>(frame * c),
          samples.begin() + static_cast<std::ptrdiff_t>((frame + 1) * c)};
}

// Each case runs on a fresh router, so a route list accepted earlier cannot affect the next one.
// The rules shown: a zone name must not be empty, a zone takes one or two channels, names are
// unique, channels run from 1 to 64, and a channel belongs to one zone only; a channel repeated
// within one zone is reported with that zone named twice.
TEST(RouterConfigure, RefusesBadRoutes) {
  struct Case {
    const char* name;
    std::vector<Route> routes;
    std::string want;
  } cases[] = {
      {"empty zone", {{"", {1}}}, "ruta invalida para zona \"\": se requiere uno o dos canales"},
      {"no channels", {{"a", {}}}, "ruta invalida para zona \"a\": se requiere uno o dos canales"},
      {"three channels", {{"a", {1, 2, 3}}}, "ruta invalida para zona \"a\": se requiere uno o dos canales"},
      {"duplicate zone", {{"a", {1}}, {"a", {2}}}, "ruta duplicada para zona \"a\""},
      {"channel 0", {{"a", {0}}}, "canal 0 fuera del rango 1-64"},
      {"channel 65", {{"a", {65}}}, "canal 65 fuera del rango 1-64"},
      {"shared channel", {{"a", {1, 3}}, {"b", {3}}}, "canal 3 asignado a las zonas \"a\" y \"b\""},
      {"same channel twice", {{"a", {2, 2}}}, "canal 2 asignado a las zonas \"a\" y \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = New(std::make_shared<FakeOutput>());
    EXPECT_EQ(r->Configure(c.routes).text(), c.want);
  }
}

// A shared stereo backend refuses any route that assigns channels, but an empty route list is
// accepted and leaves the router in direct mode.
TEST(RouterConfigure, SharedStereoBackendRefusesAnyRouteButAcceptsNone) {
  auto backend = std::make_shared<testing::SharedFakeOutput>();
  auto r = New(backend);
  EXPECT_EQ(r->Configure({{"a", {1}}}).text(),
            "Oto no admite ruteo fisico; use salida compartida sin asignaciones de canales");
  EXPECT_FALSE(r->Configure({}));
  // Direct mode: the zone's source goes straight to the backend.
  auto src = std::make_shared<ToneSource>(1, 2);
  // In direct mode Open hands the zone's own source to the backend and returns the backend's
  // stream itself, not a router feed.
  auto s = open(*r, "a", src);
  ASSERT_TRUE(backend->stream());
  EXPECT_EQ(backend->stream()->source, src);
  EXPECT_EQ(s, backend->stream());
  // An empty route list is still accepted after a direct open; only assigning channels is refused,
  // as the next test shows.
  EXPECT_EQ(r->Configure({}).text(), "");
}

TEST(RouterConfigure, DirectOpenForbidsRoutingLater) {
  auto r = New(std::make_shared<FakeOutput>());
  open(*r, "a", std::make_shared<ToneSource>(1, 1));
  EXPECT_EQ(r->Configure({{"a", {1}}}).text(), "no se puede activar routing despues de abrir una salida directa");
}

// The backend stream's channel count is the highest routed channel: routes on 1, 2 and 4 give 4
// channels, with channel 3 unused. Once the stream is open, a layout needing channel 6 is refused,
// while any layout whose highest channel is still 4 is accepted, including the zones swapped.
TEST(RouterConfigure, ChannelCountIsFixedOnceTheBackendIsOpen) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1, 2}}, {"b", {4}}}));
  open(*r, "a", std::make_shared<ToneSource>(1, 1));
  EXPECT_EQ(backend->stream()->format.Channels, 4);
  EXPECT_EQ(r->Configure({{"a", {5, 6}}}).text(), "no se puede cambiar la cantidad de canales despues de abrir el backend");
  EXPECT_FALSE(r->Configure({{"a", {4}}, {"b", {1, 2}}}));
  // Dropping every route keeps whole 4-channel frames coming, all silent.
  EXPECT_FALSE(r->Configure({}));
  // With no routes, 8 frames of 4 channels arrive as 32 zero samples and not as a short or failed
  // read.
  auto out = pull(*backend->stream()->source, 8, 4);
  EXPECT_EQ(out, std::vector<std::int16_t>(32, 0));
}

// Zone a is stereo into channels 1 and 2; zone b is stereo into channel 3 alone, which carries its
// down-mix (301 + 100) / 2 = 200, truncated.
TEST(Router, RendersEachZoneIntoItsChannels) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1, 2}}, {"b", {3}}}));
  auto a = open(*r, "a", std::make_shared<ToneSource>(1000, -2000));
  auto b = open(*r, "b", std::make_shared<ToneSource>(301, 100));
  ASSERT_EQ(backend->streams.size(), 1u);
  auto out = backend->stream();
  EXPECT_EQ(out->format, (PCMFormat{44100, 3, SampleFormatInt16}));
  // The backend stream starts paused; the first zone's Play is what starts it.
  EXPECT_FALSE(out->playing) << "the backend stream starts paused";

  a->Play();
  b->Play();
  EXPECT_TRUE(out->playing);
  auto samples = pull(*out->source, 500, 3);
  ASSERT_EQ(samples.size(), 1500u);
  for (std::size_t f : {0u, 250u, 499u}) EXPECT_EQ(frameOf(samples, f, 3), (std::vector<std::int16_t>{1000, -2000, 200}));

  // Pausing b silences only its channel; the backend stream keeps running.
  b->Pause();
  EXPECT_FALSE(b->IsPlaying());
  EXPECT_TRUE(a->IsPlaying());
  // Frame 299 is the last of this pull, so it shows b's channel already silent.
  samples = pull(*out->source, 300, 3);
  EXPECT_EQ(frameOf(samples, 299, 3), (std::vector<std::int16_t>{1000, -2000, 0}));
  EXPECT_TRUE(out->playing);
  // Block after block it stays silent (a channel is cleared once, not per block), and it sounds
  // again when b plays again, while a never stops.
  samples = pull(*out->source, 2000, 3);
  for (std::size_t f = 0; f < 2000; ++f) {
    ASSERT_EQ(frameOf(samples, f, 3), (std::vector<std::int16_t>{1000, -2000, 0})) << "frame " << f;
  }
  b->Play();
  samples = pull(*out->source, 2000, 3);
  // Checking starts at frame 300, so the first frames after b plays again are not held to the new
  // value.
  for (std::size_t f = 300; f < 2000; ++f) {
    ASSERT_EQ(frameOf(samples, f, 3), (std::vector<std::int16_t>{1000, -2000, 200})) << "frame " << f;
  }
  a->Pause();
  samples = pull(*out->source, 2000, 3);
  for (std::size_t f = 300; f < 2000; ++f) {
    ASSERT_EQ(frameOf(samples, f, 3), (std::vector<std::int16_t>{0, 0, 200})) << "frame " << f;
  }
}

// A zone's level is the peak of what it writes into its channels, after its volume, over the
// last second of rendered frames; a zone not rendered for a second reads as silence.
TEST(Router, ZoneLevelFollowsWhatItWritesAfterTheVolume) {
  // left and right are the constant frame the source repeats; db is the expected LevelDBFS, or
  // nullopt for no level.
  struct Case {
    std::vector<int> channels;
    std::int16_t left, right;
    double volume;
    std::optional<double> db;
  };
  // Full scale reads 0 dB, 3277 (about a tenth of full scale) reads -20 dB, and full scale at half
  // volume reads -6 dB; EXPECT_EQ means LevelDBFS must give exactly these values. On a mono route,
  // 1000 and -1000 down-mix to 0, so there is no level.
  const Case cases[] = {
      {{1, 2}, 32767, -32768, 1.0, 0.0},     {{1, 2}, 3277, 3277, 1.0, -20.0},
      {{1, 2}, 32767, 32767, 0.5, -6.0},     {{1, 2}, 0, 0, 1.0, std::nullopt},  // digital silence: no level
      {{2}, 1000, -1000, 1.0, std::nullopt},                                     // its down-mix is silence
      {{2}, 3277, 3277, 1.0, -20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.left << "/" << c.right << " at " << c.volume << " on " << c.channels.size()
                                      << " channel(s)");
    auto backend = std::make_shared<FakeOutput>();
    auto r = New(backend);
    ASSERT_FALSE(r->Configure({{"a", c.channels}}));
    auto a = open(*r, "a", std::make_shared<ToneSource>(c.left, c.right));
    // levelOf gives the metering view of a routed stream; it must not be null here.
    LevelSource* level = levelOf(*a);
    ASSERT_NE(level, nullptr);
    a->SetVolume(c.volume);
    a->Play();
    // Play alone renders nothing, so there is still no level before the first pull.
    EXPECT_EQ(level->LevelDBFS(), std::nullopt) << "nothing rendered yet";
    auto out = backend->stream();
    // 22050 frames are half a second at 44100 Hz, all within the one-second window.
    pull(*out->source, 22050, 2);
    EXPECT_EQ(level->LevelDBFS(), c.db);
    a->Pause();
    // 66150 frames are a second and a half of pause, longer than the window, so every sounding
    // frame has aged out.
    pull(*out->source, 66150, 2);
    EXPECT_EQ(level->LevelDBFS(), std::nullopt) << "paused for a second and a half";
  }
}

// Routing only channel 2 still gives a 2-channel backend stream: channel 1 stays zero and channel
// 2 carries the down-mix (10 + 20) / 2 = 15.
TEST(Router, LowChannelsStaySilentWhenOnlyAHighOneIsRouted) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"z", {2}}}));
  open(*r, "z", std::make_shared<ToneSource>(10, 20))->Play();
  EXPECT_EQ(backend->stream()->format.Channels, 2);
  auto samples = pull(*backend->stream()->source, 4, 2);
  EXPECT_EQ(samples, (std::vector<std::int16_t>{0, 15, 0, 15, 0, 15, 0, 15}));
}

// A NaN or negative volume gives silence, and a volume of 7.0 leaves the samples unchanged, so the
// gain is kept within 0 to 1.
TEST(Router, ScalesWithHalvesAwayFromZero) {
  struct Case {
    std::int16_t left, right;
    double volume;
    std::vector<int> channels;
    std::vector<std::int16_t> want;
  } cases[] = {
      {30000, 30000, 0.5, {1, 2}, {15000, 15000}},
      {-32768, 32767, 1.0, {1, 2}, {-32768, 32767}},
      {1, 2, 1.0, {1}, {1}},               // (1 + 2) / 2 truncated
      {-1, -2, 1.0, {1}, {-1}},            // truncated toward zero
      {32767, 32767, 1.0, {1}, {32767}},   // the sum does not overflow
      {3, -3, 0.5, {1, 2}, {2, -2}},       // 1.5 and -1.5
      {5, 5, 0.1, {1, 2}, {1, 1}},         // 0.5 (in double: just above) away from zero
      {1000, 1000, std::numeric_limits<double>::quiet_NaN(), {1, 2}, {0, 0}},
      {1000, 1000, -0.5, {1, 2}, {0, 0}},
      {1000, -1000, 7.0, {1, 2}, {1000, -1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("%d %d at %v into %v", c.left, c.right, c.volume, c.channels));
    auto backend = std::make_shared<FakeOutput>();
    auto r = New(backend);
    ASSERT_FALSE(r->Configure({{"z", c.channels}}));
    auto s = open(*r, "z", std::make_shared<ToneSource>(c.left, c.right));
    s->SetVolume(c.volume);
    s->Play();
    EXPECT_EQ(pull(*backend->stream()->source, 1, static_cast<int>(c.channels.size())), c.want);
  }
  // scale on its own: 3 * 0.5 = 1.5 rounds to 2 and -1.5 to -2, while -32768 at unity stays in
  // range.
  EXPECT_EQ(scale(3, 0.5), 2);
  EXPECT_EQ(scale(-3, 0.5), -2);
  EXPECT_EQ(scale(-32768, 1.0), -32768);
}

// The gain's rounding is written out by hand for speed; it must agree with the plain definition
// (product in double, std::round, limited to 16 bits) for every sample at every gain a zone uses,
// including those whose products land on or next to a half.
TEST(Router, ScaleAgreesWithRoundingDefinitionForEverySample) {
  // The plain definition: the product in double, std::round (halves away from zero), then limited
  // to the 16-bit range.
  const auto reference = [](int sample, double volume) {
    const double v = std::round(static_cast<double>(sample) * volume);
    return static_cast<std::int16_t>(std::min(std::max(v, -32768.0), 32767.0));
  };
  std::vector<std::int16_t> every;
  // All 65536 values of a 16-bit sample, from -32768 to 32767.
  for (int sample = -32768; sample <= 32767; ++sample) every.push_back(static_cast<std::int16_t>(sample));
  for (double volume : {0.0, 0.01, 0.1, 0.25, 0.5, 0.8, 1.0 / 3.0, 0.75, 0.999, 1.0}) {
    int mismatches = 0;
    for (int sample = -32768; sample <= 32767; ++sample) {
      // Every mismatch is counted, but only the first three at each volume are reported in detail.
      if (scale(sample, volume) != reference(sample, volume) && ++mismatches <= 3) {
        ADD_FAILURE() << "sample " << sample << " at volume " << volume << ": " << scale(sample, volume) << " vs "
                      << reference(sample, volume);
      }
    }
    EXPECT_EQ(mismatches, 0) << "volume " << volume;

    // The same a block at a time (as rendering does), with the block's peak; in place as well.
    // Lengths that leave a tail for each narrower loop, with and without the AVX2 loop.
    for (const bool wide : {true, false}) {
#if LIRATO_AVX2_SAMPLES
      avx2::turnedOff().store(!wide);
#endif
      // The lengths 65536, 65532 and 65531 leave different tails after the wide loop, and 7 and 3
      // are shorter than any wide block.
      for (const std::size_t n : {every.size(), every.size() - 4, every.size() - 5, std::size_t{7}, std::size_t{3}}) {
        SCOPED_TRACE(::testing::Message() << "volume " << volume << ", " << n << " samples, AVX2 " << wide);
        // Centring the slice makes the extremes fall in only at full length: with n = 65532, from
        // = 2, so the slice runs from -32766 to 32765.
        const std::size_t from = (every.size() - n) / 2;  // the extremes fall in or out
        std::vector<std::int16_t> out(n), inPlace(every.begin() + static_cast<std::ptrdiff_t>(from),
                                                  every.begin() + static_cast<std::ptrdiff_t>(from + n));
        int wantPeak = 0;
        // The peak is kept as int, so the absolute value of -32768 is 32768 and does not overflow.
        for (std::int16_t s : inPlace) wantPeak = std::max(wantPeak, std::abs(int{reference(s, volume)}));
        EXPECT_EQ(scaleSamples(every.data() + from, out.data(), n, volume), wantPeak);
        // The same call with one pointer as both input and output must give the same samples and
        // peak as the separate output.
        EXPECT_EQ(scaleSamples(inPlace.data(), inPlace.data(), n, volume), wantPeak);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], reference(every[from + i], volume)) << "sample " << every[from + i];
          ASSERT_EQ(inPlace[i], out[i]);
        }
      }
    }
#if LIRATO_AVX2_SAMPLES
    // Turning AVX2 back on afterwards keeps later volumes and tests on the default path.
    avx2::turnedOff().store(false);
#endif
  }
  // Zero samples give a peak of 0 and touch no memory.
  EXPECT_EQ(scaleSamples(every.data(), every.data(), 0, 0.5), 0) << "no samples, no peak";
}

// A zone that is opened but never played yields endless silence with no error, and its source is
// never read.
TEST(Router, SilenceForeverWithNothingPlaying) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1, 2}}}));
  auto src = std::make_shared<SampleSource>(std::vector<std::int16_t>{5, 5});
  open(*r, "a", src);  // opened, never played
  for (int i = 0; i < 3; ++i) {
    Error err;
    auto samples = pull(*backend->stream()->source, 1024, 2, &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(samples, std::vector<std::int16_t>(2048, 0));
  }
  EXPECT_EQ(src->consumed.load(), 0u) << "a paused zone's source is not read";
  std::vector<std::byte> none;
  // A read into an empty buffer returns a count of 0.
  EXPECT_EQ(backend->stream()->source->Read(none).count, 0u);
}

// Zone a is a mono route fed stereo samples, so 6 samples of 7 are 3 frames of 7. The read error
// comes after 4 samples, or 2 frames, and a source that ends partway through a frame reports
// unexpected EOF after 1 frame.
TEST(Router, SourceEndAndFaultsEndOnlyThatZone) {
  const Error boom("disco roto");
  struct Case {
    const char* name;
    std::shared_ptr<Source> src;
    std::string wantErr;
    std::size_t frames;  // frames of the zone that sound before it ends
  } cases[] = {
      {"clean end", std::make_shared<SampleSource>(std::vector<std::int16_t>{7, 7, 7, 7, 7, 7}), "", 3},
      {"read error", std::make_shared<SampleSource>(std::vector<std::int16_t>{7, 7, 7, 7}, boom), "disco roto", 2},
      {"half a frame", std::make_shared<SampleSource>(std::vector<std::int16_t>{7, 7}, endOfStream(), 3),
       "unexpected EOF", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeOutput>();
    auto r = New(backend);
    ASSERT_FALSE(r->Configure({{"a", {1}}, {"b", {2}}}));
    auto a = open(*r, "a", c.src);
    auto b = open(*r, "b", std::make_shared<ToneSource>(9, 9));
    a->Play();
    b->Play();
    auto samples = pull(*backend->stream()->source, 6, 2);
    // Zone b keeps sounding 9 in channel 2 in every frame, whatever ends zone a.
    for (std::size_t f = 0; f < 6; ++f) {
      EXPECT_EQ(frameOf(samples, f, 2), (std::vector<std::int16_t>{static_cast<std::int16_t>(f < c.frames ? 7 : 0), 9}))
          << "frame " << f;
    }
    EXPECT_FALSE(a->IsPlaying());
    EXPECT_EQ(a->Err().text(), c.wantErr);
    a->Play();  // a finished feed never plays again
    EXPECT_FALSE(a->IsPlaying());
    EXPECT_TRUE(b->IsPlaying());
    EXPECT_FALSE(b->Err());
  }
}

// Err joins the zone's own source error and the backend stream's error, the source's first,
// separated by a newline and kept as two members.
TEST(Router, ErrJoinsTheBackendStreamError) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1}}}));
  auto a = open(*r, "a", std::make_shared<SampleSource>(std::vector<std::int16_t>{1}, Error("fuente")));
  a->Play();
  pull(*backend->stream()->source, 4, 1);
  {
    // The backend stream's error is set under its mutex, as the stream's own thread would set it.
    std::lock_guard lock(backend->stream()->mu);
    backend->stream()->err = Error("dispositivo");
  }
  Error err = a->Err();
  EXPECT_EQ(err.text(), "fuente\ndispositivo");
  EXPECT_EQ(err.members().size(), 2u);
}

// render(chunk) reads 1200 frames of 4 channels (8 bytes each) in reads of chunk bytes. Sizes such
// as 3 split frames and samples, and every read must fill its whole buffer. All three sources end
// within those 1200 frames: 1000, 777 and 301 frames.
TEST(Router, BlocksGiveTheSameSamplesWhateverTheReadSize) {
  // Mixed lengths, a mono zone, an end inside a block and a volume: every read size must give
  // the same bytes as the others (a read of one byte renders one frame at a time).
  auto render = [](std::size_t chunk) {
    auto backend = std::make_shared<FakeOutput>();
    auto r = New(backend);
    EXPECT_FALSE(r->Configure({{"a", {1, 2}}, {"m", {3}}, {"e", {4}}}));
    std::vector<std::int16_t> ramp(2 * 1000), monoRamp(777), shortOne(2 * 301);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 31 - 30000);
    for (std::size_t i = 0; i < monoRamp.size(); ++i) monoRamp[i] = static_cast<std::int16_t>(20000 - i * 51);
    for (std::size_t i = 0; i < shortOne.size(); ++i) shortOne[i] = static_cast<std::int16_t>(i * 7);
    auto a = open(*r, "a", std::make_shared<SampleSource>(ramp));
    auto m = open(*r, "m", std::make_shared<SampleSource>(monoRamp), testing::mono44());
    auto e = open(*r, "e", std::make_shared<SampleSource>(shortOne));
    a->SetVolume(0.37);
    for (auto* s : {&a, &m, &e}) (*s)->Play();
    std::vector<std::byte> all(1200 * 8), part(chunk);
    for (std::size_t at = 0; at < all.size(); at += chunk) {
      auto got = backend->stream()->source->Read(part);
      EXPECT_EQ(got.count, chunk);
      // The last read may run past 9600 bytes, so only the part that fits is copied.
      std::memcpy(all.data() + at, part.data(), std::min(chunk, all.size() - at));
    }
    return all;
  };
  auto reference = render(1);
  for (std::size_t chunk : {3u, 8u, 1000u, 4096u, 9600u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(render(chunk), reference);
  }
}

// A null source is reported with the format message too, showing a format that is otherwise valid.
// A rate of 0, three channels and sample format 0 are each refused, as is a zone without a route,
// and none of these opens the backend stream.
TEST(RouterOpen, Refusals) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1, 2}}}));
  auto src = std::make_shared<ToneSource>(1, 1);
  struct Case {
    std::shared_ptr<Source> src;
    PCMFormat f;
    std::string want;
  } cases[] = {
      {nullptr, stereo44(), "formato PCM de zona invalido: {SampleRate:44100 Channels:2 SampleFormat:1}"},
      {src, {0, 2, SampleFormatInt16}, "formato PCM de zona invalido: {SampleRate:0 Channels:2 SampleFormat:1}"},
      {src, {44100, 3, SampleFormatInt16}, "formato PCM de zona invalido: {SampleRate:44100 Channels:3 SampleFormat:1}"},
      {src, {44100, 2, SampleFormat{0}}, "formato PCM de zona invalido: {SampleRate:44100 Channels:2 SampleFormat:0}"},
  };
  for (const Case& c : cases) {
    auto s = r->OutputForZone("a")->Open(c.src, c.f);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.want);
  }
  auto none = r->OutputForZone("x")->Open(src, stereo44());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "zona \"x\" sin canales de salida");
  EXPECT_TRUE(backend->streams.empty());
}

TEST(RouterOpen, ANewOpenRetiresTheZonesPreviousFeed) {
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1}}}));
  auto first = open(*r, "a", std::make_shared<ToneSource>(100, 100));
  first->Play();
  // Opening the zone again retires the first feed: it stops playing, a later Play on it does
  // nothing, and only the second feed sounds.
  auto second = open(*r, "a", std::make_shared<ToneSource>(200, 200));
  EXPECT_FALSE(first->IsPlaying());
  first->Play();
  EXPECT_EQ(pull(*backend->stream()->source, 1, 1), std::vector<std::int16_t>{0});
  second->Play();
  EXPECT_EQ(pull(*backend->stream()->source, 1, 1), std::vector<std::int16_t>{200});

  // A rate that differs from the open backend stream is refused, and still retires the feed.
  auto other = r->OutputForZone("a")->Open(std::make_shared<ToneSource>(1, 1), {48000, 2, SampleFormatInt16});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(),
            "formato PCM incompatible con el backend activo: requerido {SampleRate:48000 Channels:1 SampleFormat:1}, "
            "activo {SampleRate:44100 Channels:1 SampleFormat:1}");
  EXPECT_FALSE(second->IsPlaying());
  EXPECT_EQ(backend->streams.size(), 1u);
}

TEST(RouterOpen, BackendFailuresLeaveNoStream) {
  // Without a backend, Open fails with the same text in routed and in direct mode.
  auto none = New(nullptr);
  ASSERT_FALSE(none->Configure({{"a", {1}}}));
  auto s = none->OutputForZone("a")->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "backend de audio no configurado");
  auto direct = New(nullptr)->OutputForZone("a")->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().text(), "backend de audio no configurado");

  auto backend = std::make_shared<FakeOutput>();
  backend->openErr = Error("driver ocupado");
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1}}}));
  auto failed = r->OutputForZone("a")->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(failed);
  // The backend's open error is passed through as it is, not wrapped, and the failed attempt
  // leaves no stream behind.
  EXPECT_TRUE(failed.error().sameAs(backend->openErr)) << "returned unchanged";
  // The next Open tries the backend again and succeeds.
  backend->openErr = {};
  open(*r, "a", std::make_shared<ToneSource>(1, 1))->Play();
  EXPECT_EQ(pull(*backend->stream()->source, 1, 1), std::vector<std::int16_t>{1});
}

// Close returns the backend's close error, pauses the backend stream and ends every zone for good:
// a later Play neither sounds nor starts the stream again, so plays stays 1.
TEST(RouterClose, IsFinalAndClosesTheBackend) {
  auto backend = std::make_shared<testing::ClosingOutput>();
  backend->closeErr = Error("cerrar driver");
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1}}}));
  auto a = open(*r, "a", std::make_shared<ToneSource>(1, 1));
  a->Play();
  auto out = backend->stream();
  ASSERT_TRUE(out->playing);

  EXPECT_EQ(r->Close().text(), "cerrar driver");
  EXPECT_EQ(backend->closes, 1);
  EXPECT_FALSE(out->playing) << "the backend stream is paused";
  EXPECT_FALSE(a->IsPlaying());
  a->Play();
  EXPECT_FALSE(a->IsPlaying());
  EXPECT_EQ(out->plays.load(), 1);

  Error err;
  // After Close, reads of the backend stream fail, Configure and Open are refused, and a second
  // Close returns no error without closing the backend again.
  pull(*out->source, 4, 1, &err);
  EXPECT_EQ(err.text(), "router PCM no inicializado");
  EXPECT_EQ(r->Configure({}).text(), "router de audio cerrado");
  auto again = r->OutputForZone("a")->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "router de audio cerrado");
  EXPECT_FALSE(r->Close());
  EXPECT_EQ(backend->closes, 1);
}

TEST(RouterClose, ReadsOfTheBackendWhileItClosesAreNoFault) {
  // A real backend's audio thread may still be reading when the router closes: one read finishes
  // as the stream is paused, another comes while the backend closes. The second is refused, and
  // neither makes a clean close report a fault.
  auto backend = std::make_shared<testing::ClosingOutput>();
  auto r = New(backend);
  ASSERT_FALSE(r->Configure({{"a", {1}}}));
  open(*r, "a", std::make_shared<ToneSource>(1, 1))->Play();
  auto out = backend->stream();
  // Runs a read as the audio thread would and stores any refusal on the stream; it is hooked to
  // run during the stream's pause and again during the backend's close.
  const auto readAsTheAudioThread = [&] {
    Error err;
    pull(*out->source, 4, 1, &err);
    std::lock_guard lock(out->mu);
    if (err) out->err = err;
  };
  out->onPause = readAsTheAudioThread;
  backend->onClose = readAsTheAudioThread;

  const Error closed = r->Close();
  EXPECT_FALSE(closed) << closed.text();
  // The stream holds the refusal of the read made during the backend's close, yet Close itself
  // reports no fault.
  EXPECT_EQ(out->Err().text(), "router PCM no inicializado") << "the late read was refused";
  EXPECT_EQ(backend->closes, 1);
}

// With no stream ever opened, Close still closes the backend exactly once.
TEST(RouterClose, WithoutAStreamReturnsTheBackendCloseError) {
  auto backend = std::make_shared<testing::ClosingOutput>();
  auto r = New(backend);
  EXPECT_FALSE(r->Close());
  EXPECT_EQ(backend->closes, 1);
  // The router itself is readable: an empty buffer gives a count of 0, while a non-empty one fails
  // because no stream was opened.
  EXPECT_EQ(r->Read(std::span<std::byte>()).count, 0u);
  std::vector<std::byte> buf(4);
  EXPECT_EQ(r->Read(buf).err.text(), "router PCM no inicializado");
}

// The backend stream does not own the router: once the last router pointer goes, the router is
// destroyed and later reads of the stream fail instead of rendering.
TEST(RouterClose, TheBackendStreamDoesNotKeepTheRouterAlive) {
  auto backend = std::make_shared<FakeOutput>();
  std::weak_ptr<Router> weak;
  {
    auto r = New(backend);
    weak = r;
    ASSERT_FALSE(r->Configure({{"a", {1}}}));
    open(*r, "a", std::make_shared<ToneSource>(1, 1));
  }
  EXPECT_TRUE(weak.expired());
  Error err;
  pull(*backend->stream()->source, 1, 1, &err);
  EXPECT_EQ(err.text(), "router PCM no inicializado");
}

}  // namespace
}  // namespace lirato::audio::mixer
