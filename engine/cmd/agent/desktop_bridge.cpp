/*
 * Serves the desktop app over standard input and output. desktopInfo answers one JSON object with
 * the data directory, ASIO drivers, lock state and the stored settings without the token.
 * desktopConfigure reads one JSON object from standard input, checks it strictly and saves it with
 * the given token or the stored one. In desktop mode, desktopObserver writes events as whole JSON
 * lines under a mutex. Meanwhile readDesktopInput splits standard input into lines, decodes
 * requests and posts them to the queue, cancelling the run's context when input ends.
 */
#include "desktop_bridge.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "agent.hpp"
#include "base/encoding.hpp"
#include "base/json.hpp"
#include "localconfig/store.hpp"
#include "platform.hpp"
#include "wiring.hpp"

namespace lirato::agent {

namespace {

// A line of 65535 characters plus its line feed is accepted; 65536 characters before the line feed
// end the reader.
constexpr std::size_t kMaxLine = 65536;          // a line and its line feed
// desktopConfigure reads at most this many bytes from standard input; anything after them is never
// read.
constexpr std::size_t kMaxConfigureInput = 65537;

// An empty string counts as blank, so an empty token takes the same path as a missing one.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

std::string_view trim(std::string_view s) {
  const auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

Error desktopInfo() {
  auto dir = localconfig::Directory();
  if (!dir) return dir.error();
  if (Error err = localconfig::Prepare(*dir)) return err;
  // The reply's members go out in alphabetical order; the settings keep their record order.
  bool configured = false;
  bool running = false;
  std::vector<std::string> drivers;
  std::optional<std::string> driverError, configurationError;
  std::optional<control::Json> settings;
  // A failed lock attempt is taken to mean a running engine; a lock that succeeds is released at
  // once when the if statement ends.
  if (auto lock = localconfig::Lock(*dir); !lock) running = true;
  // A driver listing failure goes into driver_error and leaves `drivers` an empty list rather than
  // failing the reply.
  if (auto names = asioDriverNames(); !names) {
    driverError = names.error().text();
  } else {
    drivers = std::move(*names);
  }
  std::error_code ec;
  // The entry itself: a link in its place counts as present (and Load refuses it).
  const auto entry = std::filesystem::symlink_status(*dir / "config.json", ec);
  // Not finding the file is the normal unconfigured case; any other status error ends the command.
  if (ec && entry.type() != std::filesystem::file_type::not_found) return Error(ec.message());
  const bool exists = std::filesystem::exists(entry);
  if (exists) {
    auto loaded = localconfig::Load(*dir);
    if (!loaded) {
      configurationError = loaded.error().text();
    } else {
      // The token is wiped at once; only the public settings go into the reply.
      wipe(loaded->token);
      configured = true;
      settings = control::toJSON(publicSettings(loaded->config));
    }
  }
  control::Json reply;
  reply["capabilities"] = control::DesktopCapabilities();
  if (configurationError) reply["configuration_error"] = *configurationError;
  reply["configured"] = configured;
  reply["data_directory"] = dir->string();
  if (driverError) reply["driver_error"] = *driverError;
  reply["drivers"] = drivers;
  reply["protocol"] = 1;
  reply["running"] = running;
  if (settings) reply["settings"] = std::move(*settings);
  reply["version"] = kVersion;
  std::cout << control::dumpJSON(reply) << "\n" << std::flush;
  return {};
}

Error desktopConfigure() {
  auto dir = localconfig::Directory();
  if (!dir) return dir.error();
  if (Error err = localconfig::Prepare(*dir)) return err;
  auto lock = localconfig::Lock(*dir);
  if (!lock) return lock.error();

  std::string input;
  input.resize(kMaxConfigureInput);
  std::cin.read(input.data(), static_cast<std::streamsize>(input.size()));
  // gcount gives the bytes actually read, fewer than the buffer when input ends early.
  input.resize(static_cast<std::size_t>(std::cin.gcount()));

  const Error invalid("configuracion del puente invalida");
  // The first value must be one object; what follows it may only be white space. The value
  // ends before any NUL byte (the reader would take one for the end of its input), so a NUL
  // inside it makes it malformed and one after it is something other than white space.
  nlohmann::json j;
  std::size_t consumed = input.size();
  {
    std::istringstream in(input.substr(0, input.find('\0')));
    auto value = readJSONValue(in);
    if (!value) {
      wipe(input);
      return invalid;
    }
    j = std::move(*value);
    // If the stream position cannot be read, `consumed` stays at the input's size and the trailing
    // check below sees nothing.
    if (const auto at = in.tellg(); at >= 0) consumed = static_cast<std::size_t>(at);
  }
  const auto finish = [&](Error err) {
    wipe(input);
    return err;
  };
  // Only the keys "settings" and "token" are allowed; any other key rejects the whole input, and a
  // null token counts as absent.
  if (!j.is_object()) return finish(invalid);
  control::DesktopSettings settings;
  std::string token;
  for (const auto& [key, v] : j.items()) {
    if (key == "settings") {
      if (Error err = control::fromJSONStrict(v, settings)) return finish(err);
    } else if (key == "token") {
      if (v.is_null()) continue;
      if (!v.is_string()) return finish(invalid);
      token = v.get<std::string>();
    } else {
      return finish(invalid);
    }
  }
  // The trailing check covers the whole input, bytes after a NUL included; min guards against a
  // position past the end.
  if (!blank(std::string_view(input).substr(std::min(consumed, input.size())))) {
    return finish(Error("se esperaba una sola configuracion"));
  }
  wipe(input);

  localconfig::Config cfg;
  cfg.Backend = settings.Backend;
  // Only the server address is trimmed; the other settings are copied unchanged.
  cfg.Server = std::string(trim(settings.Server));
  cfg.Driver = settings.Driver;
  cfg.SampleRate = settings.SampleRate;
  cfg.Buffer = settings.Buffer;
  cfg.Channels = settings.Channels;
  cfg.Mode = settings.Mode;
  // A blank token (absent, null, empty or white space) keeps the stored one; with no loadable
  // configuration the save is refused.
  if (blank(token)) {
    auto stored = localconfig::Load(*dir);
    if (!stored) return Error("ingrese el token del equipo para guardar la configuracion");
    token = std::move(stored->token);
  }
  Error err = localconfig::Save(*dir, cfg, token);
  wipe(token);
  if (err) return err;
  std::cout << "{\"saved\":true}\n" << std::flush;
  return {};
}

}  // namespace

// Uses BackendName() rather than the raw field; the token is never part of these settings.
control::DesktopSettings publicSettings(const localconfig::Config& cfg) {
  return {cfg.BackendName(), cfg.Server, cfg.Driver, cfg.SampleRate, cfg.Buffer, cfg.Channels, cfg.Mode};
}

// Both bridge commands refuse any extra argument.
Error desktopCommand(const std::string& command, const std::vector<std::string>& args) {
  if (!args.empty()) return Error("el puente no acepta argumentos adicionales");
  return command == "desktop-info" ? desktopInfo() : desktopConfigure();
}

void desktopObserver::operator()(const control::DesktopEvent& ev) {
  // Serialising happens outside the lock; only the write and flush are serialised, so concurrent
  // events never interleave within a line.
  std::string line = control::dumpJSON(control::toJSON(ev));
  line += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void readDesktopInput(const Context& ctx, int fd, control::DesktopQueue& queue, desktopObserver& events) {
  // A bad line is answered with a log event and skipped; the reader keeps going.
  const auto invalidLine = [&] {
    control::DesktopEvent ev;
    ev.Type = "log";
    ev.Message = "Orden desktop invalida";
    ev.At = kZeroTime;
    events(ev);
  };
  platform::InputReader reader(fd, ctx);
  std::string pending;
  char buf[16384];
  for (;;) {
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      // The limit counts the line feed, so nl + 1 is the full line length.
      if (nl + 1 > kMaxLine) {
        ctx.cancel();
        return;
      }
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      // CRLF endings are accepted by dropping the carriage return.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (trim(line) == "stop") {
        ctx.cancel();
        return;
      }
      auto req = control::decodeDesktopRequest(line);
      // A request needs an ID of 1 to 128 characters.
      if (!req || req->RequestID.empty() || req->RequestID.size() > 128) {
        invalidLine();
        continue;
      }
      // When the queue refuses the post, the reader cancels the run and stops.
      if (!queue.post(ctx, std::move(*req))) {
        ctx.cancel();
        return;
      }
    }
    // A partial line that already holds kMaxLine bytes with no line feed can never fit, so reading
    // stops before taking more.
    if (pending.size() >= kMaxLine) {  // no line feed within the limit
      ctx.cancel();
      return;
    }
    const long n = reader.read(buf, sizeof buf);
    if (n <= 0) {  // end of input, a read error, or the run ended
      ctx.cancel();
      return;
    }
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace lirato::agent
