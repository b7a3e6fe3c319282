// The shared system output, played for real through the audio library's disk driver (which
// writes what the device would sound into a file, in real time). The playback context is
// process-wide and created once, so each scenario runs in a fresh child process of this
// program; the parent test only starts it and checks that it passed.

#include "audio/shared/output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "audio_mixer/fakes.hpp"
#include "base/format.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace lirato::audio::shared {
namespace {

using audio::testing::SampleSource;
using audio::testing::stereo44;
using audio::testing::ToneSource;
using lirato::testing::binPath;
using lirato::testing::ChildOptions;
using lirato::testing::TempDir;

constexpr const char* kScenarioFlag = "LIRATO_AUDIO_SCENARIO";

void runScenario(const std::string& name, std::map<std::string, std::optional<std::string>> env) {
  ChildOptions opts;
  opts.args = {"--gtest_filter=Scenario." + name};
  opts.env = std::move(env);
  opts.env[kScenarioFlag] = "1";
  opts.timeout = std::chrono::seconds(120);
  auto r = lirato::testing::runChild(binPath("audio_shared_tests"), opts);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

#define SCENARIO_ONLY() \
  if (!std::getenv(kScenarioFlag)) GTEST_SKIP() << "runs in its own process"

bool waitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the disk driver has written so far, as stereo frames.
struct Capture {
  std::filesystem::path file;
  std::vector<std::pair<std::int16_t, std::int16_t>> frames() const {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::pair<std::int16_t, std::int16_t>> out;
    std::int16_t lr[2];
    while (in.read(reinterpret_cast<char*>(lr), sizeof lr)) out.emplace_back(lr[0], lr[1]);
    return out;
  }
  std::size_t frameCount() const {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : static_cast<std::size_t>(size / 4);
  }
  // Waits until `more` frames beyond what is there now have been written.
  bool advance(std::size_t more) const {
    std::size_t target = frameCount() + more;
    return waitUntil([&] { return frameCount() >= target; });
  }
};

TEST(SharedOutput, MixesPausesAndEndsOnTheDiskDriver) {
  TempDir dir;
  runScenario("MixPauseEnd", {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir.path() / "out.raw").string()}});
}

TEST(SharedOutput, TheFirstOpenFixesAMonoContext) { runScenario("MonoFirst", {{"SDL_AUDIODRIVER", "dummy"}}); }

TEST(SharedOutput, AFailedCreationIsReturnedByEveryOpen) {
  runScenario("UnknownDriver", {{"SDL_AUDIODRIVER", "no-such-driver"}});
}

TEST(Scenario, MixPauseEnd) {
  SCENARIO_ONLY();
  Capture cap{std::getenv("SDL_DISKAUDIOFILE")};
  auto out = NewOutput();
  EXPECT_TRUE(IsSharedStereo(std::shared_ptr<audio::Output>(out)));
  auto tone = std::make_shared<ToneSource>(1000, 1000);

  // Format checks come before the context exists.
  struct Bad {
    std::shared_ptr<Source> src;
    PCMFormat f;
    std::string want;
  } bad[] = {
      {nullptr, stereo44(), "fuente PCM ausente"},
      {tone, {44100, 2, SampleFormat{0}}, "formato PCM no compatible con Oto: 0"},
      {tone, {44100, 2, SampleFormat{2}}, "formato PCM no compatible con Oto: 2"},
      {tone, {0, 2, SampleFormatInt16}, "formato PCM invalido: 0 Hz, 2 canales"},
      {tone, {44100, 3, SampleFormatInt16}, "formato PCM invalido: 44100 Hz, 3 canales"},
  };
  for (const Bad& b : bad) {
    auto s = out->Open(b.src, b.f);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), b.want);
  }

  auto srcA = std::make_shared<ToneSource>(1000, -3000);
  auto srcB = std::make_shared<ToneSource>(2000, 4000);
  auto a = out->Open(srcA, stereo44());
  auto b = out->Open(srcB, stereo44());
  ASSERT_TRUE(a && b) << (a ? b.error().text() : a.error().text());
  (*b)->SetVolume(0.5);

  // Opened streams are silent and their sources untouched until Play.
  ASSERT_TRUE(cap.advance(4096));
  EXPECT_EQ(srcA->reads.load(), 0);
  for (auto [l, r] : cap.frames()) ASSERT_TRUE(l == 0 && r == 0);

  auto wrong = out->Open(std::make_shared<ToneSource>(1, 1), {48000, 2, SampleFormatInt16});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "el contexto usa 44100 Hz y 2 canales; el stream requiere 48000 Hz y 2 canales");

  (*a)->Play();
  (*b)->Play();
  EXPECT_TRUE((*a)->IsPlaying());
  using Frame = std::pair<std::int16_t, std::int16_t>;
  const Frame both{2000, -1000}, onlyA{1000, -3000}, onlyB{1000, 2000}, silence{0, 0};
  ASSERT_TRUE(waitUntil([&] {
    auto frames = cap.frames();
    return std::count(frames.begin(), frames.end(), both) >= 8192;
  }));
  for (const Frame& f : cap.frames()) {
    ASSERT_TRUE(f == both || f == onlyA || f == onlyB || f == silence) << f.first << "," << f.second;
  }

  // A paused stream's source is no longer read; the other keeps sounding.
  (*a)->Pause();
  EXPECT_FALSE((*a)->IsPlaying());
  ASSERT_TRUE(cap.advance(2048));  // a run of the mixer that began before the pause may finish
  const int readsWhilePaused = srcA->reads.load();
  const int readsOfB = srcB->reads.load();
  ASSERT_TRUE(cap.advance(3 * 2048));
  EXPECT_EQ(srcA->reads.load(), readsWhilePaused);
  EXPECT_GT(srcB->reads.load(), readsOfB);
  EXPECT_EQ(cap.frames().back(), onlyB);
  (*a)->Play();
  ASSERT_TRUE(waitUntil([&] { return srcA->reads.load() > readsWhilePaused; }));

  // Running out of data ends IsPlaying; a source failure shows in Err.
  auto finite = std::make_shared<SampleSource>(std::vector<std::int16_t>(2 * 3000, 5));
  auto failing = std::make_shared<SampleSource>(std::vector<std::int16_t>(2 * 100, 5), Error("lectura rota"));
  auto c = out->Open(finite, stereo44());
  auto d = out->Open(failing, stereo44());
  ASSERT_TRUE(c && d);
  (*c)->Play();
  (*d)->Play();
  ASSERT_TRUE(waitUntil([&] { return !(*c)->IsPlaying() && !(*d)->IsPlaying(); }));
  EXPECT_EQ(finite->consumed.load(), 4u * 3000);
  EXPECT_FALSE((*c)->Err());
  EXPECT_EQ((*d)->Err().text(), "lectura rota");

  // Voices saturate instead of wrapping.
  (*a)->Pause();
  (*b)->Pause();
  auto loud1 = out->Open(std::make_shared<ToneSource>(30000, -30000), stereo44());
  auto loud2 = out->Open(std::make_shared<ToneSource>(30000, -30000), stereo44());
  ASSERT_TRUE(loud1 && loud2);
  (*loud1)->Play();
  (*loud2)->Play();
  ASSERT_TRUE(waitUntil([&] {
    auto frames = cap.frames();
    return !frames.empty() && frames.back() == Frame{32767, -32768};
  }));

  // A closed stream stops being pulled.
  auto loud1Closer = closer(**loud1);
  ASSERT_NE(loud1Closer, nullptr);
  EXPECT_FALSE(loud1Closer->Close());
  EXPECT_FALSE((*loud1)->IsPlaying());
  ASSERT_TRUE(waitUntil([&] {
    auto frames = cap.frames();
    return !frames.empty() && frames.back() == Frame{30000, -30000};
  }));

  // Close is final for this output, twice without error; the context lives on for others.
  EXPECT_FALSE(out->Close());
  EXPECT_FALSE(out->Close());
  EXPECT_FALSE((*loud2)->IsPlaying());
  auto late = out->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "salida Oto cerrada; reinicie el proceso");
  ASSERT_TRUE(waitUntil([&] {
    auto frames = cap.frames();
    return !frames.empty() && frames.back() == silence;
  }));
  auto second = NewOutput();
  auto other = second->Open(std::make_shared<ToneSource>(7, 7), stereo44());
  ASSERT_TRUE(other) << other.error().text();
  (*other)->Play();
  ASSERT_TRUE(waitUntil([&] {
    auto frames = cap.frames();
    return !frames.empty() && frames.back() == Frame{7, 7};
  }));
  EXPECT_FALSE((*other)->Err());
}

TEST(Scenario, MonoFirst) {
  SCENARIO_ONLY();
  auto out = NewOutput();
  auto mono = out->Open(std::make_shared<ToneSource>(1, 1), {44100, 1, SampleFormatInt16});
  ASSERT_TRUE(mono) << mono.error().text();
  auto stereo = out->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(stereo);
  EXPECT_EQ(stereo.error().text(), "el contexto usa 44100 Hz y 1 canales; el stream requiere 44100 Hz y 2 canales");
}

TEST(Scenario, UnknownDriver) {
  SCENARIO_ONLY();
  auto first = NewOutput()->Open(std::make_shared<ToneSource>(1, 1), stereo44());
  ASSERT_FALSE(first);
  const std::string prefix = "inicializar Oto: ";
  ASSERT_EQ(first.error().text().rfind(prefix, 0), 0u) << first.error().text();
  EXPECT_GT(first.error().text().size(), prefix.size());
  // Every later Open, on any output, returns the one remembered failure.
  for (int i = 0; i < 2; ++i) {
    auto again = NewOutput()->Open(std::make_shared<ToneSource>(1, 1), stereo44());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), first.error().text());
    EXPECT_TRUE(errors::is(again.error(), first.error().cause()));
    EXPECT_TRUE(isOutputFailure(again.error()));
  }
}

}  // namespace
}  // namespace lirato::audio::shared
