/*
 * Tests the MP3 decoder from three sides: decoding fixture files held in memory into interleaved
 * stereo PCM, checking which addresses ValidURL accepts, and downloading through HTTPS settings
 * Open from a scripted local HTTPS server. readAll drains a Stream until it reports an error, so
 * decoding tests can compare the bytes produced and the kind of ending. Each Fixture test gets its
 * own server and the stereo song bytes, and scripts one path with a queue of replies. The download
 * tests cover the digest check, the byte limit, retries counted through the recovering callback,
 * and cancellation.
 */
#include "decoder/decoder.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "player/playback_support.hpp"

namespace lirato::decoder {
namespace {

using namespace std::chrono_literals;
using testing::asBytes;
using testing::audioReply;
using testing::fixtureBytes;
using testing::HttpsTestServer;
using testing::Reply;
using testing::settingsFor;
using testing::statusReply;

// The last Read may return bytes together with its error, so the bytes are appended before the
// error is checked; only an error ends the loop.
std::vector<std::byte> readAll(Stream& s, Error* end = nullptr) {
  std::vector<std::byte> out;
  std::vector<std::byte> buf(1000);  // not a multiple of the decoder's frame size
  for (;;) {
    audio::ReadResult r = s.Read(buf);
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.count));
    if (r.err) {
      if (end) *end = r.err;
      return out;
    }
  }
}

// --- decoding ---

TEST(Decoder, FixturesDecodeToStereoAtTheirOwnRateWithExactLength) {
  struct Case {
    const char* file;
    int rate;
    std::int64_t frames;  // the tone's length in samples per channel
  } cases[] = {
      {"stereo-44100.mp3", 44100, 88200},
      {"mono-44100.mp3", 44100, 44100},
      {"stereo-48000.mp3", 48000, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto s = OpenBytes(asBytes(fixtureBytes(c.file)));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_EQ((*s)->SampleRate(), c.rate);
    // Length is in bytes, four per output frame: for example, 88200 frames give 352800 bytes, and
    // the mono file's 44100 frames give 176400 because it is widened to stereo.
    EXPECT_EQ((*s)->Length(), c.frames * 4);
    Error end;
    auto pcm = readAll(**s, &end);
    EXPECT_TRUE(audio::isEndOfStream(end)) << end.text();
    // The PCM read before end of stream matches the announced Length exactly, with no padding or
    // truncation.
    EXPECT_EQ(static_cast<std::int64_t>(pcm.size()), (*s)->Length());
    EXPECT_FALSE((*s)->Close());
  }
}

TEST(Decoder, LeftAndRightKeepTheirTonesAndMonoIsDoubled) {
  auto stereo = OpenBytes(asBytes(fixtureBytes("stereo-44100.mp3")));
  ASSERT_TRUE(stereo.has_value());
  auto s = testing::samplesOf(readAll(**stereo));
  // 2 s of 440 Hz on the left and 660 Hz on the right: two sign changes per cycle.
  EXPECT_NEAR(testing::crossings(s, 0), 1760, 40);
  EXPECT_NEAR(testing::crossings(s, 1), 2640, 40);

  auto mono = OpenBytes(asBytes(fixtureBytes("mono-44100.mp3")));
  ASSERT_TRUE(mono.has_value());
  auto m = testing::samplesOf(readAll(**mono));
  ASSERT_FALSE(m.empty());
  // Samples are interleaved left/right, so stepping by two compares each frame's channels; equal
  // pairs show the mono source was duplicated.
  for (std::size_t i = 0; i + 1 < m.size(); i += 2) ASSERT_EQ(m[i], m[i + 1]) << "frame " << i / 2;
  // The mono fixture is 44100 frames at 44100 Hz, or 1 s, so about 1100 crossings means a 550 Hz
  // tone.
  EXPECT_NEAR(testing::crossings(m, 0), 1100, 30);
}

TEST(Decoder, UndecodableBytesFailAndDamagedFileStopsEarly) {
  // Bytes with no MP3 structure are refused at open, not at the first Read.
  auto garbage = OpenBytes(asBytes(std::string(5000, 'x')));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().text().starts_with("decodificar MP3: ")) << garbage.error().text();

  // Empty input fails in the same way and with the same message prefix.
  auto empty = OpenBytes({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(empty.error().text().starts_with("decodificar MP3: "));

  // The damaged file starts like an MP3: it opens, then decoding fails part way through with
  // an error (not a quiet end), long before the whole song.
  auto damaged = OpenBytes(asBytes(fixtureBytes("damaged.mp3")));
  ASSERT_TRUE(damaged.has_value()) << damaged.error().text();
  Error end;
  auto pcm = readAll(**damaged, &end);
  // 88200 × 4 is the full length of the intact 2 s stereo fixture, so fewer bytes show that
  // decoding stopped early.
  EXPECT_LT(pcm.size(), 88200u * 4);
  EXPECT_FALSE(audio::isEndOfStream(end));
  EXPECT_TRUE(end.text().starts_with("decodificar MP3: ")) << end.text();
}

TEST(Decoder, ReadAfterCloseEndsAndSeekGoesBack) {
  auto s = OpenBytes(asBytes(fixtureBytes("stereo-44100.mp3")));
  ASSERT_TRUE(s.has_value());
  std::vector<std::byte> first(4096), again(4096);
  // The Seek back to 0 must restart decoding from the first frame, since the second 4096 bytes
  // have to equal the first.
  ASSERT_EQ(audio::readFull(**s, first).count, first.size());
  auto to = (*s)->Seek(0, File::Whence::Start);
  ASSERT_TRUE(to.has_value());
  EXPECT_EQ(*to, 0);
  ASSERT_EQ(audio::readFull(**s, again).count, again.size());
  EXPECT_EQ(first, again);
  EXPECT_FALSE((*s)->Close());
  // After Close, Read reports end of stream with zero bytes rather than some other error.
  audio::ReadResult r = (*s)->Read(first);
  EXPECT_EQ(r.count, 0u);
  EXPECT_TRUE(audio::isEndOfStream(r.err));
}

TEST(Decoder, MemoryAudioReadsSeeksAndClosesWithoutError) {
  // Six bytes: read 4, step back one with UnreadByte, then 3 remain (offsets 3 to 5), then end of
  // stream. Seek -2 from the end lands on 4.
  memoryAudio m(asBytes("abcdef"));
  std::byte buf[4];
  EXPECT_EQ(m.Read(buf).count, 4u);
  EXPECT_FALSE(m.UnreadByte());
  EXPECT_EQ(m.Read(buf).count, 3u);
  EXPECT_TRUE(audio::isEndOfStream(m.Read(buf).err));
  EXPECT_EQ(m.Seek(-2, File::Whence::End).value(), 4);
  EXPECT_EQ(m.Read(buf).count, 2u);
  // A position before the start is refused, and Seek returns no value.
  EXPECT_FALSE(m.Seek(-1, File::Whence::Start).has_value());
  EXPECT_EQ(m.Size(), 6);
  EXPECT_FALSE(m.Close());
}

// --- addresses ---

TEST(Decoder, ValidURL) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://cdn.example.com/a.mp3", true},
      {"HTTPS://cdn.example.com/a.mp3?sig=1&exp=2", true},
      {"https://127.0.0.1:8443/songs/1", true},
      {"http://cdn.example.com/a.mp3", false},
      {"https:///a.mp3", false},
      {"https://user:pw@cdn.example.com/a.mp3", false},
      {"https://cdn.example.com/a.mp3#part", false},
      {"/songs/a.mp3", false},
      {"", false},
      {"ftp://cdn.example.com/a.mp3", false},
  };
  // Only https with a host is accepted, in either letter case. Other schemes, user info,
  // fragments, relative paths and the empty string are refused.
  for (const Case& c : cases) EXPECT_EQ(ValidURL(c.url), c.ok) << c.url;
}

// --- download and Open ---

struct Fixture : ::testing::Test {
  HttpsTestServer server;
  std::string song = fixtureBytes("stereo-44100.mp3");
  // The default path carries a query string so the tests can check it reaches the server
  // unchanged.
  std::string url(const std::string& path = "/song.mp3?sig=abc") { return server.url() + path; }
};

TEST_F(Fixture, DownloadsVerifiesAndDecodesWithOneAcceptHeader) {
  server.script("/song.mp3", {audioReply(song)});
  HTTPS settings = settingsFor(server);
  // The expected digest is that of the exact bytes served, so verification passes.
  settings.SHA256 = sha256Hex(asBytes(song));
  int recovering = 0;
  Context ctx;
  // The callback counts retries; a first attempt that succeeds leaves it at 0.
  auto s = settings.Open(ctx, url(), [&] { ++recovering; });
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ((*s)->SampleRate(), 44100);
  EXPECT_EQ(recovering, 0);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/song.mp3?sig=abc");
  EXPECT_EQ(seen[0].header("Accept"), "audio/mpeg");
  EXPECT_FALSE(seen[0].header("Authorization").has_value());
}

TEST_F(Fixture, DigestIsComparedWithoutRegardToCase) {
  server.script("/song.mp3", {audioReply(song)});
  const std::string digest = sha256Hex(asBytes(song));
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string wrong = digest;
  // Changing only the first hex digit keeps the length and format valid but makes the digest
  // wrong.
  wrong[0] = wrong[0] == '0' ? '1' : '0';

  struct Case {
    std::string expected;
    bool ok;
  } cases[] = {{digest, true}, {upper, true}, {"", true}, {wrong, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    server.clearRequests();
    HTTPS settings = settingsFor(server);
    settings.SHA256 = c.expected;
    auto s = settings.Open(Context(), url());
    EXPECT_EQ(s.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(s.error().text(), "contenido MP3 diferente de la version configurada");
      EXPECT_EQ(server.requests().size(), 1u);  // never retried
    }
  }
}

TEST_F(Fixture, FailuresRetriesAndTheirMessages) {
  const std::size_t limit = song.size();
  // Chunked replies announce no length, so the limit must be enforced while the body is read.
  auto chunked = [](std::string body) {
    Reply r = audioReply(std::move(body));
    r.framing = Reply::Framing::Chunked;
    return r;
  };
  // The whole song is announced but only its first half is sent before the connection closes.
  auto shortBody = [&] {
    Reply r = audioReply(song.substr(0, song.size() / 2));
    r.announcedLength = song.size();
    r.closeAfter = true;
    return r;
  };
  Reply reset = audioReply(song);
  // The connection is reset after 1000 body bytes.
  reset.resetAfter = 1000;
  Reply slowHead = audioReply(song);
  // The 20 s delay before the headers exceeds that case's 1 s Timeout.
  slowHead.headDelay = 20s;

  struct Case {
    const char* name;
    std::vector<Reply> replies;
    // Failed retryable cases make three requests and two recovering calls: the callback runs once
    // per retry, that is, requests minus one.
    std::string error;  // empty: success
    std::size_t requests;
    int recovering;
    int status = 0;  // expected HTTPError status
    std::chrono::milliseconds timeout = 10s;
  } cases[] = {
      {"exactly the limit", {audioReply(song)}, "", 1, 0},
      {"chunked up to the limit", {chunked(song)}, "", 1, 0},
      {"one byte over the limit", {audioReply(song + "x")}, "audio excede el limite de memoria", 1, 0},
      {"chunked over the limit", {chunked(song + "x")}, "audio excede el limite de memoria", 1, 0},
      {"503 then 200", {statusReply(503), audioReply(song)}, "", 2, 1},
      {"503 three times", {statusReply(503)}, "descarga de audio: HTTP 503", 3, 2, 503},
      {"429 and 408 are retried", {statusReply(429), statusReply(408), audioReply(song)}, "", 3, 2},
      {"404 fails at once", {statusReply(404)}, "descarga de audio: HTTP 404", 1, 0, 404},
      {"204 is not a song", {Reply::redirect(204, "")}, "descarga de audio: HTTP 204", 1, 0, 204},
      {"302 is not followed", {Reply::redirect(302, "/other.mp3")}, "descarga de audio: HTTP 302", 1, 0, 302},
      {"short body then whole", {shortBody(), audioReply(song)}, "", 2, 1},
      {"short body three times", {shortBody()}, "descarga de audio incompleta", 3, 2},
      {"reset mid-body", {reset}, "lectura de audio interrumpida", 3, 2},
      {"reply too slow", {slowHead}, "fallo de transporte o tiempo de espera de audio HTTPS", 3, 2, 0, 1s},
      {"not an MP3", {audioReply(std::string(4000, 'x'))}, "decodificar MP3: ", 1, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    server.script("/song.mp3", c.replies);
    HTTPS settings = settingsFor(server);
    // MaxBytes equals the song size, so the exact song passes and one extra byte exceeds it.
    settings.MaxBytes = static_cast<std::int64_t>(limit);
    settings.Timeout = c.timeout;
    int recovering = 0;
    auto s = settings.Open(Context(), url(), [&] { ++recovering; });
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(s.error().text().starts_with(c.error)) << s.error().text();
      const auto* he = errors::find<HTTPError>(s.error());
      // Failures that are not HTTPError, such as the limit or a transport error, expect status 0.
      EXPECT_EQ(he ? he->Status : 0, c.status);
    }
    // The test waits for the expected request count before comparing, so late requests are
    // included.
    EXPECT_TRUE(server.waitForRequests(c.requests, 2s));
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(recovering, c.recovering);
  }
}

TEST_F(Fixture, RefusesAddressesThatAreNotHTTPS) {
  HTTPS settings = settingsFor(server);
  // The second address is HTTPS but has a fragment, which is refused just like http.
  for (std::string raw : {std::string("http://127.0.0.1/song.mp3"), url("/song.mp3#frag")}) {
    auto s = settings.Open(Context(), raw);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), "audio requiere una URL HTTPS valida");
  }
  // Invalid addresses are rejected before any request is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fixture, CancellationEndsARetryWaitAndADownload) {
  Reply slow = audioReply(song);
  // The song is sent in 1000-byte pieces, 200 ms apart, so the body takes seconds and is still in
  // flight when cancelled.
  slow.pieceSize = 1000;
  slow.pieceDelay = 200ms;
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::chrono::milliseconds backoff;
  } cases[] = {
      {"during the retry wait", {statusReply(503)}, 60s},
      {"during a slow body", {slow}, 5ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    server.script("/song.mp3", c.replies);
    // A 60 s back-off means the first case can finish in time only if cancellation cuts the retry
    // wait short.
    HTTPS settings = settingsFor(server, c.backoff);
    Context ctx = Context().withCancel();
    auto pending = std::async(std::launch::async, [&] { return settings.Open(ctx, url()); });
    // Cancelling after the first request arrives puts the cancel inside the wait or the body
    // transfer.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    ctx.cancel();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto s = pending.get();
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(errors::is(s.error(), ErrCanceled())) << s.error().text();
    // A single request shows that cancellation stopped any retry.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace lirato::decoder
