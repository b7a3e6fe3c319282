#pragma once
// A real JACK server for tests: jackd with the dummy backend under a private name, started and
// stopped by the test, and a JACK client of the test's own recording what another client plays.
// Header-only so that only the test programs that include it link JACK.

#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace lirato::testing {

// A server name no other test program (or another run of this one) uses.
inline std::string jackServerName(const char* what) {
  return std::string("lirato-") + what + "-" + std::to_string(getpid());
}

// One input port per channel of the client under test ("<source>:out_<n>"), recording into
// memory from JACK's thread once armed, until `frames` frames are held.
class JackRecorder {
 public:
  JackRecorder(const std::string& server, std::size_t frames, int channels = 4)
      : ports_(static_cast<std::size_t>(channels)), data_(static_cast<std::size_t>(channels)) {
    for (auto& ch : data_) ch.assign(frames, 0.0f);
    jack_status_t status{};
    client_ = jack_client_open("recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (client_ == nullptr) return;
    for (int c = 0; c < channels; ++c) {
      const std::string name = "in_" + std::to_string(c + 1);
      ports_[static_cast<std::size_t>(c)] =
          jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(client_, &JackRecorder::process, this);
    jack_set_buffer_size_callback(client_, &JackRecorder::resized, this);
    jack_activate(client_);
  }
  ~JackRecorder() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  JackRecorder(const JackRecorder&) = delete;
  JackRecorder& operator=(const JackRecorder&) = delete;

  bool ok() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }

  // Connects "<source>:out_<n>" to "recorder:in_<n>" for every channel.
  bool connectAll(const std::string& source = "lirato") {
    for (std::size_t c = 1; c <= ports_.size(); ++c) {
      const std::string from = source + ":out_" + std::to_string(c), to = "recorder:in_" + std::to_string(c);
      if (jack_connect(client_, from.c_str(), to.c_str()) != 0) return false;
    }
    return true;
  }
  void arm() { armed_.store(true); }
  bool full() const { return recorded_.load() == data_[0].size(); }
  // Frames held so far.
  std::size_t recorded() const { return recorded_.load(); }
  // Frames held when the server last changed its period after arming (nullopt: no change).
  std::optional<std::size_t> resizedAt() const {
    const std::size_t at = resizedAt_.load();
    return at == kNever ? std::nullopt : std::optional<std::size_t>(at);
  }
  const std::vector<float>& channel(int c) const { return data_[static_cast<std::size_t>(c)]; }

 private:
  static int resized(jack_nframes_t, void* arg) {
    auto* self = static_cast<JackRecorder*>(arg);
    if (self->armed_.load()) self->resizedAt_.store(self->recorded_.load());
    return 0;
  }
  static int process(jack_nframes_t frames, void* arg) {
    return recordJackPorts(frames, static_cast<JackRecorder*>(arg));
  }

  // Reads the port buffers that the client under test wrote one step earlier in the server's
  // graph. JACK orders the two through shared-memory semaphores the thread sanitizer cannot
  // see; programs that run this under it excuse "race:recordJackPorts".
  static int recordJackPorts(jack_nframes_t frames, JackRecorder* self) {
    if (!self->armed_.load()) return 0;
    const std::size_t at = self->recorded_.load();
    const std::size_t n = std::min<std::size_t>(frames, self->data_[0].size() - at);
    for (std::size_t c = 0; c < self->ports_.size(); ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[c], frames));
      std::memcpy(self->data_[c].data() + at, in, n * sizeof(float));
    }
    self->recorded_.store(at + n);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  std::vector<jack_port_t*> ports_;
  std::vector<std::vector<float>> data_;
  std::atomic<bool> armed_{false};
  std::atomic<std::size_t> recorded_{0};
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  std::atomic<std::size_t> resizedAt_{kNever};
};

// jackd with the dummy backend under a private name (also made this process's default server),
// stopped with SIGTERM. `playback` physical output ports (0: the backend's default of two).
class JackServer {
 public:
  explicit JackServer(std::string name, int rate = 48000, int period = 256, int playback = 0)
      : name_(std::move(name)),
        env_("JACK_DEFAULT_SERVER", name_),
        child_("/bin/sh", options(name_, rate, period, playback)) {}
  ~JackServer() {
    stop();
    if (killed_) reclaim(name_);
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // jackd reports every missed deadline ("XRun") on its output, and a loaded machine misses
  // many; nobody reads that pipe, so once full it would stop the server mid-request and hang
  // every client. The output goes to /dev/null through a shell that execs jackd (same pid).
  static ChildOptions options(const std::string& name, int rate, int period, int playback = 0) {
    ChildOptions o;
    o.args = {"-c",    "exec /usr/bin/jackd \"$@\" >/dev/null 2>&1",
              "jackd", "-n",
              name,    "--no-realtime",
              "-d",    "dummy",
              "-r",    std::to_string(rate),
              "-p",    std::to_string(period)};
    if (playback > 0) {
      o.args.push_back("-P");
      o.args.push_back(std::to_string(playback));
    }
    o.env["JACK_NO_AUDIO_RESERVATION"] = "1";
    o.timeout = std::chrono::minutes(30);
    return o;
  }

  // Waits until clients can connect.
  bool ready() { return ready(name_); }
  static bool ready(const std::string& name) {
    return eventually(
        [&] {
          jack_status_t status{};
          jack_client_t* probe = jack_client_open(
              "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name.c_str());
          if (probe == nullptr) return false;
          jack_client_close(probe);
          return true;
        },
        std::chrono::seconds(20));
  }
  // A server that did not end cleanly leaves its entry in JACK's table of servers, which is
  // machine-wide and has eight places; only a server of the same name takes an entry back. Left
  // alone, a few killed servers would make every later jackd on the machine refuse to start. So a
  // server of the same name starts once more and ends cleanly.
  static void reclaim(const std::string& name) {
    Child again("/bin/sh", options(name, 48000, 256));
    ready(name);
    again.signal(SIGTERM);
    again.wait(std::chrono::seconds(20));
  }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    child_.signal(SIGTERM);
    child_.wait(std::chrono::seconds(20));
  }
  // Stops the server's clock without ending it, as a hung server would: its clients are no
  // longer called and are not told. kill() ends it afterwards.
  void freeze() { child_.signal(SIGSTOP); }
  // Ends the server the way a crash would.
  void kill() {
    if (stopped_) return;
    stopped_ = true;
    killed_ = true;
    child_.signal(SIGKILL);
    child_.wait(std::chrono::seconds(20));
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  ScopedEnv env_;
  Child child_;
  bool stopped_ = false;
  bool killed_ = false;
};

}  // namespace lirato::testing
