#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "audio/output.hpp"
#include "audio/pcm.hpp"
#include "base/format.hpp"

namespace lirato::audio {
namespace {

TEST(PCMFormat, PrintsFieldNamesWithPlusV) {
  PCMFormat f{44100, 2, SampleFormatInt16};
  EXPECT_EQ(format("%+v", f), "{SampleRate:44100 Channels:2 SampleFormat:1}");
  EXPECT_EQ(format("%+v", PCMFormat{}), "{SampleRate:0 Channels:0 SampleFormat:0}");
  // 44100 Hz stereo Int16 is 2 channels × 2 bytes, so 4 bytes per frame.
  EXPECT_EQ(f.frameBytes(), 4u);
}

struct PlainOutput : Output {
  Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source>, PCMFormat) override { return fail(Error("x")); }
};
// Carries both optional abilities at once; closes lets the test prove closeIfCloser calls Close
// exactly once.
struct SharedOutput : PlainOutput, SharedSystemOutput, Closer {
  bool answer = true;
  int closes = 0;
  bool SharedStereo() const override { return answer; }
  Error Close() override {
    ++closes;
    return Error("cerrado");
  }
};

TEST(Abilities, AreFoundAtRunTime) {
  PlainOutput plain;
  SharedOutput shared;
  EXPECT_FALSE(IsSharedStereo(plain));
  EXPECT_FALSE(IsSharedStereo(std::shared_ptr<Output>()));
  EXPECT_TRUE(IsSharedStereo(shared));
  shared.answer = false;
  EXPECT_FALSE(IsSharedStereo(shared));

  EXPECT_EQ(closer(plain), nullptr);
  // Without a Closer nothing is closed and the returned Error is empty.
  EXPECT_FALSE(closeIfCloser(static_cast<Output&>(plain)));
  Error err = closeIfCloser(static_cast<Output&>(shared));
  EXPECT_EQ(err.text(), "cerrado");
  EXPECT_EQ(shared.closes, 1);
}

// Hands out scripted chunks, one per Read.
struct ScriptedSource : Source {
  struct Step {
    std::size_t bytes;
    Error err;
  };
  std::deque<Step> steps;
  ReadResult Read(std::span<std::byte> buf) override {
    // Once the script runs out, every further Read returns zero bytes and end of stream.
    if (steps.empty()) return {0, endOfStream()};
    Step s = steps.front();
    steps.pop_front();
    // Clamped to the buffer, so a scripted step larger than buf never writes past it.
    std::size_t n = std::min(s.bytes, buf.size());
    std::memset(buf.data(), 7, n);
    return {n, s.err};
  }
};

// Reaching want bytes drops an end-of-stream error, while reaching the end short of want becomes
// unexpectedEndOfStream. Endless zero-byte reads give noProgress instead of looping on.
TEST(ReadAtLeast, Cases) {
  const Error boom("boom");
  struct Case {
    const char* name;
    std::vector<ScriptedSource::Step> steps;
    std::size_t want;
    std::size_t count;
    const Error* err;  // null: no error
  } cases[] = {
      {"gathers short reads", {{1, {}}, {2, {}}, {1, {}}}, 4, 4, nullptr},
      {"enough bytes drop the end", {{4, endOfStream()}}, 4, 4, nullptr},
      {"nothing then end", {}, 4, 0, &endOfStream()},
      {"end inside the block", {{3, endOfStream()}}, 4, 3, &unexpectedEndOfStream()},
      {"error kept with partial bytes", {{2, boom}}, 4, 2, &boom},
      {"silent source", std::vector<ScriptedSource::Step>(200, {0, {}}), 4, 0, &noProgress()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource src;
    src.steps.assign(c.steps.begin(), c.steps.end());
    std::vector<std::byte> buf(8);
    ReadResult r = readAtLeast(src, buf, c.want);
    EXPECT_EQ(r.count, c.count);
    if (c.err) {
      EXPECT_TRUE(errors::is(r.err, *c.err)) << r.err.text();
    } else {
      EXPECT_FALSE(r.err) << r.err.text();
    }
  }
}

}  // namespace
}  // namespace lirato::audio
