// Soak run: 8 zones, each on its own pair of channels of a 16-channel ASIO output over the JACK
// driver, on a private JACK server with the dummy backend, while a busy loop keeps a core
// occupied. Prints every activity line and, at the end, the counters since the warm-up.
//
//   build/release/bin/asio_soak [seconds=600] [zones=8] [hog=1]
//
// Exit status 0 when no underrun happened after the warm-up and no frame overflowed.
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/asio/output.hpp"
#include "audio/mixer/router.hpp"
#include "base/log.hpp"
#include "sources.hpp"

// Passed to posix_spawnp so jackd inherits this process's environment, including the two variables
// set just before the spawn.
extern char** environ;

namespace {

using namespace lirato;
using namespace std::chrono_literals;

// Cumulative totals read from one activity line; the report subtracts the first line's values from
// the last line's, so the first line acts as the warm-up baseline.
struct Counters {
  unsigned long long calls = 0, consumed = 0, underruns = 0, overflow = 0, buffered = 0;
};

// The counters of an activity line.
bool parse(const std::string& line, Counters& c) {
  // Finds the name anywhere in the line and reads the decimal digits right after it; strtoull
  // stops at the first non-digit, and an unparsable value becomes 0.
  auto field = [&](const char* name, unsigned long long& v) {
    const auto at = line.find(name);
    if (at == std::string::npos) return false;
    v = std::strtoull(line.c_str() + at + std::strlen(name), nullptr, 10);
    return true;
  };
  // All five fields must be present; evaluation stops at the first missing one, leaving the later
  // counters at their previous values.
  return field("callback_calls=", c.calls) && field("pcm_frames_consumed=", c.consumed) &&
         field("underrun_callbacks=", c.underruns) && field("overflow_frames=", c.overflow) &&
         field("ring_buffered_frames=", c.buffered);
}

bool serverReady(const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    jack_status_t status{};
    // JackNoStartServer keeps the probe from launching a server of its own, and JackServerName
    // directs it at the private server; it is retried every 20 ms until it connects or 20 s pass.
    jack_client_t* probe = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, name.c_str());
    if (probe != nullptr) {
      jack_client_close(probe);
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const int zones = argc > 2 ? std::atoi(argv[2]) : 8;
  const bool hog = argc > 3 ? std::atoi(argv[3]) != 0 : true;
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});

  // The process id makes the server name unique, so parallel soak runs on one machine do not share
  // a server.
  const std::string name = "lirato-soak-" + std::to_string(getpid());
  // The dummy backend at 48000 Hz with 256-frame periods is what the expected callback count in
  // the final report assumes.
  std::vector<std::string> args = {"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"};
  std::vector<char*> argvJack;
  for (auto& a : args) argvJack.push_back(a.data());
  argvJack.push_back(nullptr);
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  // JACK clients that open without a server name, including the ASIO output's driver, then reach
  // this private server.
  setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  pid_t jackd = -1;
  if (posix_spawnp(&jackd, "jackd", nullptr, nullptr, argvJack.data(), environ) != 0) {
    std::fprintf(stderr, "soak: jackd did not start\n");
    return 2;
  }
  auto stopServer = [&] {
    // SIGTERM followed by waitpid, so the child is reaped before any exit path returns.
    kill(jackd, SIGTERM);
    int status = 0;
    waitpid(jackd, &status, 0);
  };
  if (!serverReady(name)) {
    std::fprintf(stderr, "soak: jackd not ready\n");
    stopServer();
    return 2;
  }

  std::mutex mu;  // guards lines
  std::vector<std::string> lines;
  // The callback takes mu because log lines can arrive from other threads; every line is echoed,
  // and only activity lines are kept for parsing.
  log::Capture capture([&](std::string_view line) {
    std::lock_guard lock(mu);
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
    if (line.find("ASIO activity:") != std::string_view::npos) lines.emplace_back(line);
  });

  auto out = audio::asio::NewOutput({.DriverName = "JACK", .SampleRate = 48000, .Channels = 2 * zones});
  if (!out) {
    std::fprintf(stderr, "soak: %s\n", out.error().text().c_str());
    stopServer();
    return 2;
  }
  auto router = audio::mixer::New(*out);
  std::vector<audio::mixer::Route> routes;
  // Channel numbers are 1-based pairs: zone 0 gets channels 1 and 2, zone 7 gets 15 and 16.
  for (int z = 0; z < zones; ++z) routes.push_back({"zone" + std::to_string(z), {2 * z + 1, 2 * z + 2}});
  if (Error err = router->Configure(routes)) {
    std::fprintf(stderr, "soak: %s\n", err.text().c_str());
    stopServer();
    return 2;
  }
  std::vector<std::shared_ptr<audio::Stream>> streams;
  for (int z = 0; z < zones; ++z) {
    auto src =
        std::make_shared<audio::testing::ToneSource>(44100, std::vector<double>{220.0 * (z + 1), 330.0 * (z + 1)});
    auto s = router->OutputForZone("zone" + std::to_string(z))->Open(src, {44100, 2, audio::SampleFormatInt16});
    if (!s) {
      std::fprintf(stderr, "soak: %s\n", s.error().text().c_str());
      stopServer();
      return 2;
    }
    (*s)->Play();
    streams.push_back(*s);
  }

  std::atomic<bool> stop{false};
  std::thread hogThread;
  if (hog) {
    hogThread = std::thread([&] {
      // volatile keeps the busy increment from being optimized away; a relaxed load is enough
      // because only the stop flag is read.
      volatile unsigned long long spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }

  std::this_thread::sleep_for(std::chrono::seconds(seconds) + 5500ms);  // the run itself: a timed program
  stop.store(true);
  if (hogThread.joinable()) hogThread.join();
  Error streamErr;
  for (auto& s : streams) {
    if (Error e = s->Err()) streamErr = e;
  }
  (void)router->Close();
  stopServer();

  // Held until return so a late log callback cannot change lines while they are read.
  std::lock_guard lock(mu);
  if (lines.size() < 2) {
    std::fprintf(stderr, "soak: fewer than two activity lines\n");
    return 2;
  }
  Counters first, last;
  parse(lines.front(), first);
  parse(lines.back(), last);
  // Assumes one activity line every 5 s; for example, 122 lines give 605 s, so 605 × 48000 / 256 =
  // 113437.5 callbacks are expected, printed as 113438.
  const double span = 5.0 * static_cast<double>(lines.size() - 1);
  std::printf(
      "\nsoak: zones=%d hog=%d seconds_measured=%.0f callbacks=%llu (expected %.0f) frames_consumed=%llu "
      "underruns_total=%llu underruns_after_warmup=%llu overflow_frames=%llu stream_error=%s\n",
      zones, hog ? 1 : 0, span, last.calls - first.calls, span * 48000 / 256, last.consumed - first.consumed,
      last.underruns, last.underruns - first.underruns, last.overflow, streamErr ? streamErr.text().c_str() : "none");
  // Underruns count only after the first line, while overflow must be zero over the whole run, and
  // any stream error also fails it.
  return last.underruns == first.underruns && last.overflow == 0 && !streamErr ? 0 : 1;
}
