// The JACK driver: the outputs are JACK output ports that we register (out_1 … out_64, created
// for the active channels only and connected to the server's physical playback ports of the
// same number when there are such), the samples are 32-bit floats, and rate and period are the
// server's: canSampleRate accepts only the server's rate and the buffer size is the period with
// no choice (min = max = preferred, granularity 0). A change of rate or period, or the server
// going away, asks the host for a reset, which the output stream turns into its sticky error.
//
// JACK calls our process callback with one period; we run the host's buffer switch on that
// thread for one half of the double buffer and copy that half to the ports at once, so the
// driver adds no latency of its own.
#include <jack/jack.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/asio/jack_driver.hpp"
#include "audio/asio/samples.hpp"

namespace lirato::audio::asio {

namespace {

constexpr int kOutputs = 64;

class jackDriver final : public DriverImplementation {
 public:
  ~jackDriver() override {
    if (client_ != nullptr) {
      if (active_) jack_deactivate(client_);
      jack_client_close(client_);
    }
  }

  bool init(void*) override {
    if (client_ != nullptr) return true;
    // libjack prints its failures on standard error, which is the engine's log; what matters of
    // them reaches the host as this driver's error text instead.
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    jack_status_t status{};
    // Never start a server of our own: a venue PC runs the one its interface is configured in.
    // The server name comes from JACK_DEFAULT_SERVER, as for every JACK client.
    client_ = jack_client_open("lirato", JackNoStartServer, &status);
    if (client_ == nullptr) {
      char text[96];
      if ((status & JackServerFailed) != 0) {
        std::snprintf(text, sizeof text, "no hay un servidor JACK en marcha (estado 0x%x)", unsigned{status});
      } else {
        std::snprintf(text, sizeof text, "el servidor JACK rechazo la conexion (estado 0x%x)", unsigned{status});
      }
      error_ = text;
      return false;
    }
    rate_ = jack_get_sample_rate(client_);
    period_ = jack_get_buffer_size(client_);
    jack_set_process_callback(client_, &jackDriver::process, this);
    jack_set_buffer_size_callback(client_, &jackDriver::periodChanged, this);
    jack_set_sample_rate_callback(client_, &jackDriver::rateChanged, this);
    jack_on_shutdown(client_, &jackDriver::serverGone, this);
    return true;
  }

  void errorMessage(char (&text)[abi::kErrorMessageBytes]) override { copyErrorText(text, error_.c_str()); }

  abi::ErrorCode start() override {
    if (ports_.empty()) return fail(abi::kInvalidMode, "no hay buffers creados");
    if (jack_activate(client_) != 0) return fail(abi::kHWMalfunction, "jack_activate fallo");
    active_ = true;
    connectPhysical();
    return abi::kOK;
  }

  abi::ErrorCode stop() override {
    if (!active_) return abi::kOK;
    active_ = false;
    if (jack_deactivate(client_) != 0) return fail(abi::kHWMalfunction, "jack_deactivate fallo");
    return abi::kOK;
  }

  abi::ErrorCode getChannels(std::int32_t* inputs, std::int32_t* outputs) override {
    *inputs = 0;
    *outputs = kOutputs;
    return abi::kOK;
  }

  abi::ErrorCode getBufferSize(std::int32_t* mn, std::int32_t* mx, std::int32_t* pref, std::int32_t* gran) override {
    const auto period = static_cast<std::int32_t>(jack_get_buffer_size(client_));
    *mn = *mx = *pref = period;
    *gran = 0;
    return abi::kOK;
  }

  abi::ErrorCode canSampleRate(double rate) override {
    if (rate == static_cast<double>(jack_get_sample_rate(client_))) return abi::kOK;
    return fail(abi::kNoClock, "el servidor JACK funciona a otra frecuencia");
  }

  abi::ErrorCode getSampleRate(double* rate) override {
    *rate = static_cast<double>(jack_get_sample_rate(client_));
    return abi::kOK;
  }

  abi::ErrorCode setSampleRate(double rate) override { return canSampleRate(rate); }

  abi::ErrorCode getChannelInfo(abi::channelInfo* info) override {
    if (info->IsInput != 0 || info->Channel < 0 || info->Channel >= kOutputs) {
      return fail(abi::kInvalidParameter, "canal JACK inexistente");
    }
    info->IsActive = 0;
    for (const auto& p : ports_) info->IsActive |= p.channel == info->Channel ? 1 : 0;
    info->ChannelGroup = 0;
    info->Type = kFloat32LSB;
    std::snprintf(info->Name, sizeof info->Name, "out_%d", info->Channel + 1);
    return abi::kOK;
  }

  abi::ErrorCode createBuffers(abi::bufferInfo* infos, std::int32_t count, std::int32_t size,
                               const abi::callbacks* cbs) override {
    if (!ports_.empty()) return fail(abi::kInvalidMode, "los buffers ya estan creados");
    if (static_cast<jack_nframes_t>(size) != jack_get_buffer_size(client_) || size < 1) {
      return fail(abi::kInvalidMode, "el buffer debe ser el periodo del servidor JACK");
    }
    for (std::int32_t i = 0; i < count; ++i) {
      const abi::bufferInfo& info = infos[i];
      if (info.IsInput != 0 || info.ChannelNum < 0 || info.ChannelNum >= kOutputs) {
        disposeBuffers();
        return fail(abi::kInvalidParameter, "canal JACK inexistente");
      }
      char name[16];
      std::snprintf(name, sizeof name, "out_%d", info.ChannelNum + 1);
      jack_port_t* port = jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      if (port == nullptr) {
        disposeBuffers();
        return fail(abi::kHWMalfunction, "no se pudo registrar un puerto JACK");
      }
      ports_.push_back(outPort{port, info.ChannelNum, std::vector<float>(2 * static_cast<std::size_t>(size))});
    }
    for (std::int32_t i = 0; i < count; ++i) {
      float* halves = ports_[static_cast<std::size_t>(i)].halves.data();
      infos[i].Buffers[0] = halves;
      infos[i].Buffers[1] = halves + size;
    }
    size_ = static_cast<jack_nframes_t>(size);
    index_ = 0;
    cbs_.store(cbs, std::memory_order_release);
    return abi::kOK;
  }

  abi::ErrorCode disposeBuffers() override {
    if (active_) stop();
    cbs_.store(nullptr);
    for (auto& p : ports_) jack_port_unregister(client_, p.port);
    ports_.clear();
    return abi::kOK;
  }

  abi::ErrorCode outputReady() override { return abi::kNotPresent; }

 private:
  struct outPort {
    jack_port_t* port;
    int channel;
    std::vector<float> halves;  // two halves of size_ floats
  };

  abi::ErrorCode fail(abi::ErrorCode code, const char* text) {
    error_ = text;
    return code;
  }

  void connectPhysical() {
    const char** physical =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (physical == nullptr) return;
    int available = 0;
    while (physical[available] != nullptr) ++available;
    for (const auto& p : ports_) {
      if (p.channel < available) jack_connect(client_, jack_port_name(p.port), physical[p.channel]);
    }
    jack_free(physical);
  }

  void requestReset() {
    if (const abi::callbacks* cbs = cbs_.load(std::memory_order_acquire)) {
      cbs->asioMessage(abi::kResetRequest, 0, nullptr, nullptr);
    }
  }

  // JACK's real-time thread.
  static int process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<jackDriver*>(arg);
    const abi::callbacks* cbs = self->cbs_.load(std::memory_order_acquire);
    if (cbs == nullptr || frames != self->size_) {
      for (auto& p : self->ports_) {
        std::memset(jack_port_get_buffer(p.port, frames), 0, frames * sizeof(float));
      }
      return 0;
    }
    const int index = self->index_;
    cbs->bufferSwitch(index, 1);
    for (auto& p : self->ports_) {
      std::memcpy(jack_port_get_buffer(p.port, frames), p.halves.data() + index * static_cast<int>(frames),
                  frames * sizeof(float));
    }
    self->index_ = index ^ 1;
    return 0;
  }

  static int periodChanged(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<jackDriver*>(arg);
    if (frames != self->period_) self->requestReset();
    return 0;
  }

  static int rateChanged(jack_nframes_t rate, void* arg) {
    auto* self = static_cast<jackDriver*>(arg);
    if (rate != self->rate_) self->requestReset();
    return 0;
  }

  static void quiet(const char*) {}

  static void serverGone(void* arg) { static_cast<jackDriver*>(arg)->requestReset(); }

  jack_client_t* client_ = nullptr;
  std::string error_;
  jack_nframes_t rate_ = 0;     // the server's rate when we connected
  jack_nframes_t period_ = 0;   // the server's period when we connected
  std::vector<outPort> ports_;  // changed only while JACK is not calling process
  jack_nframes_t size_ = 0;
  int index_ = 0;  // half of the double buffer for the next period; process thread once active
  bool active_ = false;
  std::atomic<const abi::callbacks*> cbs_{nullptr};
};

}  // namespace

std::unique_ptr<DriverImplementation> newJackDriver() { return std::make_unique<jackDriver>(); }

}  // namespace lirato::audio::asio
