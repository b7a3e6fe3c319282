// Playback paths against standalone tools doing the same work in the same run:
//
//   load     a 4-minute 192 kbps MP3 served over HTTPS on loopback, HTTPS::Open until the
//            stream is ready, against libcurl fetching it into memory + SHA-256 of the bytes +
//            libmpg123 opening and scanning it (the lower bound for the same steps);
//   decode   the player's reader chain (decoded stream → mono reader → progress reader) read to
//            the end in 5 ms and 16 KiB buffers, against the mpg123 command line decoding the
//            same file to /dev/null;
//   memory   the RSS growth of the process while one such song is loaded and playing through a
//            player whose stand-in backend pulls it;
//   release  how soon after a song's last byte the zone manager's monitor releases it, with
//            nobody else reading the zone's state;
//   stop     how long Player::Stop takes while a download is in progress.
//
// The MP3 (pink noise, 44.1 kHz stereo, CBR 192 kbps) is made with sox and lame in a temporary
// folder. Usage: playback_bench [repetitions] (default 15).

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <mpg123.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/decoder.hpp"
#include "engine/manager.hpp"
#include "player/player.hpp"
#include "rss.hpp"
#include "support/https_test_server.hpp"
#include "transport/http.hpp"

extern char** environ;

namespace {

using namespace lirato;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- the reference steps, straight on the libraries ---

struct Reference {
  CURL* easy = curl_easy_init();
  std::string url;
  std::string caFile;
  ~Reference() { curl_easy_cleanup(easy); }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }
  std::string fetch() {
    std::string body;
    body.reserve(8 << 20);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK) std::fprintf(stderr, "reference fetch failed\n");
    return body;
  }
};

std::string sha256(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

struct Mem {
  const std::string* bytes;
  std::size_t at = 0;
};
mpg123_ssize_t memRead(void* h, void* buf, size_t n) {
  auto* m = static_cast<Mem*>(h);
  n = std::min(n, m->bytes->size() - m->at);
  std::memcpy(buf, m->bytes->data() + m->at, n);
  m->at += n;
  return static_cast<mpg123_ssize_t>(n);
}
off_t memSeek(void* h, off_t off, int whence) {
  auto* m = static_cast<Mem*>(h);
  const off_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<off_t>(m->at)
                                          : static_cast<off_t>(m->bytes->size());
  m->at = static_cast<std::size_t>(base + off);
  return base + off;
}
long long openAndScan(const std::string& bytes) {
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  Mem mem{&bytes};
  mpg123_replace_reader_handle(mh, &memRead, &memSeek, nullptr);
  mpg123_open_handle(mh, &mem);
  long rate = 0;
  int ch = 0, enc = 0;
  mpg123_getformat(mh, &rate, &ch, &enc);
  mpg123_scan(mh);
  const long long len = mpg123_length(mh);
  mpg123_close(mh);
  mpg123_delete(mh);
  return len;
}

// --- the same steps by the command-line tools, each a process of its own ---

// Runs a tool with its output discarded; the wall-clock seconds from start to exit, negative
// when it failed.
double runTool(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return since(t);
}

// --- a stand-in backend that pulls like a device, without keeping anything ---

class PullingStream : public audio::Stream, public audio::Closer {
 public:
  PullingStream(std::shared_ptr<audio::Source> src, double speed) : src_(std::move(src)) {
    thread_ = std::jthread([this, speed](std::stop_token stop) {
      std::vector<std::byte> buf(static_cast<std::size_t>(44100 * 0.005 * speed) * 4);
      std::unique_lock lock(mu_);
      while (!stop.stop_requested()) {
        cv_.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
        if (!playing_ || ended_) continue;
        audio::ReadResult r = audio::readFull(*src_, buf);
        pulled_ += r.count;
        if (r.err) {
          ended_ = true;
          endedAt_ = Clock::now();
        }
      }
    });
  }
  void Play() override { set(true); }
  void Pause() override { set(false); }
  bool IsPlaying() override {
    std::lock_guard lock(mu_);
    return playing_ && !ended_;
  }
  void SetVolume(double) override {}
  Error Err() override { return {}; }
  Error Close() override {
    {
      std::lock_guard lock(mu_);
      closedAt_ = Clock::now();
    }
    thread_.request_stop();
    return {};
  }
  // Seconds from the source's end to the player's release of the stream; negative while either
  // has not happened.
  double releaseDelay() {
    std::lock_guard lock(mu_);
    if (!ended_ || closedAt_ == Clock::time_point{}) return -1;
    return std::chrono::duration<double>(closedAt_ - endedAt_).count();
  }
  std::size_t pulled() {
    std::lock_guard lock(mu_);
    return pulled_;
  }

 private:
  void set(bool on) {
    std::lock_guard lock(mu_);
    playing_ = on;
  }
  std::shared_ptr<audio::Source> src_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool playing_ = false;
  bool ended_ = false;
  std::size_t pulled_ = 0;
  Clock::time_point endedAt_{};
  Clock::time_point closedAt_{};
  std::jthread thread_;
};

class PullingOutput : public audio::Output {
 public:
  explicit PullingOutput(double speed) : speed_(speed) {}
  Result<std::shared_ptr<audio::Stream>> Open(std::shared_ptr<audio::Source> src, audio::PCMFormat) override {
    auto s = std::make_shared<PullingStream>(std::move(src), speed_);
    std::lock_guard lock(mu_);
    last_ = s;
    return s;
  }
  std::shared_ptr<PullingStream> last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  double speed_;
  std::mutex mu_;
  std::shared_ptr<PullingStream> last_;
};

testing::Reply songReply(const std::string& body) {
  testing::Reply r;
  r.status = 200;
  r.body = body;
  r.headers.emplace_back("Content-Type", "audio/mpeg");
  return r;
}

// The child's side of the memory figure: RSS before and while one song loads and plays.
int measureMemory(const std::string& url, const std::string& warmURL, const std::string& caFile,
                  const std::string& digest, std::size_t size) {
  const double mib = 1024.0 * 1024.0;
  transport::Options topts;
  topts.extraRootsPEM = readAll(caFile);
  auto client = transport::Client::create(topts).value();
  decoder::HTTPS settings;
  settings.Client = client;
  Context ctx;
  transport::Request warm;
  warm.url = warmURL;
  (void)client->send(ctx, warm, 16);  // TLS and connection set up front
  const std::int64_t base = benchsupport::residentBytes();
  auto output = std::make_shared<PullingOutput>(8.0);  // 8× real time: 30 s of playing in ~4 s
  auto p = player::NewRemote(output, settings, false);
  std::int64_t peak = base;
  (void)p->PlayVerified(url, digest);
  const auto start = Clock::now();
  while (since(start) < 60) {
    peak = std::max(peak, benchsupport::residentBytes());
    auto s = output->last();
    if (p->GetState().Status == "PLAYING" && s && s->pulled() >= 30u * 44100 * 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto state = p->GetState();
  peak = std::max(peak, benchsupport::residentBytes());
  (void)p->Stop();
  std::printf("memory: status %s at %lld ms, RSS %.2f MiB before, growth %.2f MiB (goal <= file + 4 MiB = %.2f MiB)\n",
              state.Status.c_str(), static_cast<long long>(state.PositionMS.value_or(-1)),
              static_cast<double>(base) / mib, static_cast<double>(peak - base) / mib,
              (static_cast<double>(size) + 4 * mib) / mib);
  return state.Status == "PLAYING" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--memory") {
    return measureMemory(argv[2], argv[3], argv[4], argv[5], static_cast<std::size_t>(std::stoull(argv[6])));
  }
  const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  const auto dir = std::filesystem::temp_directory_path() / ("playback-bench-" + std::to_string(::time(nullptr)));
  std::filesystem::create_directories(dir);
  const auto wav = dir / "song.wav";
  const auto mp3 = dir / "song.mp3";
  const std::string synth = "sox -q -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 240 pinknoise gain -8";
  const std::string encode = "lame --quiet --cbr -b 192 " + wav.string() + " " + mp3.string();
  if (std::system(synth.c_str()) != 0 || std::system(encode.c_str()) != 0) {
    std::fprintf(stderr, "could not make the test MP3 (sox and lame are needed)\n");
    return 1;
  }
  const auto mp3short = dir / "short.mp3";
  const std::string synthShort = "sox -q -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 1 pinknoise gain -8";
  const std::string encodeShort = "lame --quiet --cbr -b 192 " + wav.string() + " " + mp3short.string();
  if (std::system(synthShort.c_str()) != 0 || std::system(encodeShort.c_str()) != 0) return 1;
  std::filesystem::remove(wav);
  const std::string song = readAll(mp3);
  const double mib = 1024.0 * 1024.0;
  std::printf("song: 240 s, 44.1 kHz stereo, 192 kbps, %zu bytes (%.2f MiB)\n", song.size(),
              static_cast<double>(song.size()) / mib);

  testing::HttpsTestServer server;
  server.script("/song.mp3", {songReply(song)});
  server.script("/tiny", {songReply("x")});
  const std::string url = server.url() + "/song.mp3?sig=abc";
  transport::Options topts;
  topts.extraRootsPEM = server.caPEM();
  auto client = transport::Client::create(topts).value();
  decoder::HTTPS settings;
  settings.Client = client;
  const std::string digest =
      decoder::sha256Hex(std::span(reinterpret_cast<const std::byte*>(song.data()), song.size()));

  // --- memory: in a child process of its own, so that neither the server's copies of the
  // song nor the other measurements' buffers count ---
  {
    const std::string cmd = std::string(argv[0]) + " --memory " + url + " " + server.url() + "/tiny " +
                            server.caFile().string() + " " + digest + " " + std::to_string(song.size());
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "memory measurement failed\n");
  }

  // --- load path ---
  {
    Reference ref;
    ref.url = url;
    ref.caFile = server.caFile().string();
    (void)ref.fetch();  // both sides start with a warm connection
    (void)settings.Open(Context(), url);
    std::vector<double> ours, fetch, hash, scan, total;
    for (int i = 0; i < reps; ++i) {
      auto t = Clock::now();
      decoder::HTTPS s = settings;
      s.SHA256 = digest;
      auto stream = s.Open(Context(), url);
      ours.push_back(since(t));
      if (!stream) {
        std::fprintf(stderr, "Open failed: %s\n", stream.error().text().c_str());
        return 1;
      }
      (void)(*stream)->Close();

      t = Clock::now();
      std::string body = ref.fetch();
      const double f = since(t);
      t = Clock::now();
      const std::string d = sha256(body);
      const double h = since(t);
      t = Clock::now();
      const long long len = openAndScan(body);
      const double sc = since(t);
      if (body.size() != song.size() || d.size() != 32 || len <= 0) std::fprintf(stderr, "reference went wrong\n");
      fetch.push_back(f);
      hash.push_back(h);
      scan.push_back(sc);
      total.push_back(f + h + sc);
    }
    const double o = median(ours), r = median(total);
    std::printf(
        "load: HTTPS::Open %.1f ms; reference %.1f ms (curl fetch %.1f + SHA-256 %.1f + mpg123 open+scan %.1f); "
        "ratio %.2f (goal <= 1.30), median of %d\n",
        o * 1e3, r * 1e3, median(fetch) * 1e3, median(hash) * 1e3, median(scan) * 1e3, o / r, reps);

    // The same steps by the tools: curl fetching the song to a file, sha256sum of the file and
    // the mpg123 command line opening it (and decoding its first frame, the least it does).
    const auto fetched = std::filesystem::temp_directory_path() / "playback-bench-fetched.mp3";
    std::vector<double> ours2, curlT, sumT, openT, tools;
    for (int i = 0; i < reps; ++i) {
      auto t = Clock::now();
      decoder::HTTPS s = settings;
      s.SHA256 = digest;
      auto stream = s.Open(Context(), url);
      ours2.push_back(since(t));
      if (stream) (void)(*stream)->Close();
      const double c = runTool({"curl", "-s", "--cacert", server.caFile().string(), "-o", fetched.string(), url});
      const double h = runTool({"sha256sum", fetched.string()});
      const double m = runTool({"mpg123", "-q", "-t", "-n", "1", fetched.string()});
      if (c < 0 || h < 0 || m < 0) {
        std::fprintf(stderr, "a tool failed (curl, sha256sum and mpg123 are needed)\n");
        break;
      }
      curlT.push_back(c);
      sumT.push_back(h);
      openT.push_back(m);
      tools.push_back(c + h + m);
    }
    std::filesystem::remove(fetched);
    if (!tools.empty()) {
      const double o2 = median(ours2), t2 = median(tools);
      std::printf(
          "load vs tools: HTTPS::Open %.1f ms; curl %.1f + sha256sum %.1f + mpg123 open %.1f = %.1f ms; ratio %.2f "
          "(goal <= 0.70), median of %zu\n",
          o2 * 1e3, median(curlT) * 1e3, median(sumT) * 1e3, median(openT) * 1e3, t2 * 1e3, o2 / t2, tools.size());
    }
  }

  // --- decoding through the reader chain ---
  {
    const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(song.data()),
                                       reinterpret_cast<const std::byte*>(song.data()) + song.size());
    auto chain = [&](bool mono, std::size_t bufSize) {
      const auto t = Clock::now();
      auto stream = decoder::OpenBytes(bytes).value();
      std::shared_ptr<audio::Source> src = stream;
      if (mono) src = std::make_shared<player::monoReader>(src);
      auto prog = std::make_shared<player::pcmProgress>();
      src = std::make_shared<player::progressReader>(src, prog);
      std::vector<std::byte> buf(bufSize);
      for (;;) {
        audio::ReadResult r = src->Read(buf);
        if (r.err) break;
      }
      const double took = since(t);
      if (prog->bytes.load() != stream->Length()) std::fprintf(stderr, "chain lost bytes\n");
      return took;
    };
    const std::string cmd = "mpg123 -q -s " + mp3.string() + " > /dev/null";
    // Rounds alternate the command line and every chain variant; the best of each counts, so a
    // burst of load from elsewhere on the machine does not decide the comparison.
    struct Variant {
      bool mono;
      std::size_t buf;
      double best = 1e9;
    } variants[] = {{false, 882}, {false, 16384}, {true, 882}, {true, 16384}};
    double cli = 1e9;
    for (int round = 0; round < 5; ++round) {
      const auto t = Clock::now();
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "mpg123 command failed\n");
      cli = std::min(cli, since(t));
      for (Variant& v : variants) v.best = std::min(v.best, chain(v.mono, v.buf));
    }
    std::printf("decode: mpg123 command line %.0f ms (%.0f× real time), best of 5\n", cli * 1e3, 240 / cli);
    for (const Variant& v : variants) {
      std::printf(
          "decode: chain %-6s %5zu-byte reads %.0f ms (%.0f× real time), speed %.2f of the command line (goal >= "
          "0.90)\n",
          v.mono ? "mono" : "stereo", v.buf, v.best * 1e3, 240 / v.best, cli / v.best);
    }
  }

  // --- release of a song that ends while nobody reads its zone (the manager's monitor) ---
  {
    server.script("/short.mp3", {songReply(readAll(mp3short))});
    auto output = std::make_shared<PullingOutput>(4.0);
    auto m = engine::NewRemoteWithOutput(output, settings).value();
    (void)m->Reconfigure({engine::ZoneConfig{"z", {}, {}}});
    auto zone = m->Zone("z").value();
    std::vector<double> delays;
    for (int i = 0; i < std::min(reps, 10); ++i) {
      const auto previous = output->last();
      (void)zone->PlayVerified(server.url() + "/short.mp3", "");
      const auto t = Clock::now();
      double d = -1;
      while (since(t) < 30) {
        auto s = output->last();
        if (s && s != previous && (d = s->releaseDelay()) >= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (d >= 0) delays.push_back(d);
    }
    (void)m->Close();
    if (!delays.empty()) {
      std::printf("release of an ended song (monitor only): median %.1f ms, worst %.1f ms (goal <= 100 ms), %zu runs\n",
                  median(delays) * 1e3, *std::max_element(delays.begin(), delays.end()) * 1e3, delays.size());
    }
  }

  // --- Stop while a download runs ---
  {
    testing::Reply slow = songReply(song);
    slow.pieceSize = 64 * 1024;
    slow.pieceDelay = std::chrono::milliseconds(50);
    server.script("/slow.mp3", {slow});
    auto output = std::make_shared<PullingOutput>(1.0);
    auto p = player::NewRemote(output, settings, false);
    std::vector<double> stops;
    for (int i = 0; i < reps; ++i) {
      server.clearRequests();
      (void)p->PlayVerified(server.url() + "/slow.mp3", "");
      server.waitForRequests(1, std::chrono::seconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(120));  // well into the body
      const auto t = Clock::now();
      (void)p->Stop();
      stops.push_back(since(t));
    }
    std::printf("stop during a download: median %.2f ms, worst %.2f ms (goal < 100 ms), %d runs\n", median(stops) * 1e3,
                *std::max_element(stops.begin(), stops.end()) * 1e3, reps);
  }

  std::filesystem::remove_all(dir);
  return 0;
}
