/*
 * Dispatches the engine's commands. `run` takes the command from the first argument and answers
 * help, version, drivers and the two desktop bridge commands without locking the data directory.
 * For configure, backend and run it first prepares and locks that directory, then calls the
 * matching helper. configure stores the parsed flags with a secret typed at the console, and
 * backend rewrites only the backend name of the stored configuration. run loads the configuration,
 * opens the daily log, checks the ASIO driver and opens the output. It then hands control to the
 * runtime, in desktop mode with a stdin reader thread and a JSON event writer.
 */
#include "agent.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <thread>

#include "audio/backend/backend.hpp"
#include "base/clock.hpp"
#include "base/encoding.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "control/runtime.hpp"
#include "desktop_bridge.hpp"
#include "flags.hpp"
#include "localconfig/store.hpp"
#include "platform.hpp"
#include "wiring.hpp"

namespace lirato::agent {

namespace {

Error configureCommand(const std::filesystem::path& dir, const localconfig::Config& cfg) {
  std::cout << "Credencial del equipo (oculta): " << std::flush;
  auto secret = localconfig::ReadSecret();
  std::cout << "\n" << std::flush;
  // The line feed is printed before the check so the prompt line is closed whether or not reading
  // the secret failed.
  if (!secret) return secret.error();
  Error err = localconfig::Save(dir, cfg, *secret);
  // The secret is wiped before the save error is checked, so a failed save does not leave it in
  // memory.
  wipe(*secret);
  if (err) return err;
  std::cout << "Configuracion guardada. Ejecute engine.exe run con este mismo usuario de Windows.\n";
  return {};
}

// Loads the stored configuration and token, changes only the backend name and saves both back with
// the same token; a failed load is returned as is.
Error backendCommand(const std::filesystem::path& dir, const std::string& backend) {
  auto loaded = localconfig::Load(dir);
  if (!loaded) return loaded.error();
  loaded->config.Backend = backend;
  Error err = localconfig::Save(dir, loaded->config, loaded->token);
  wipe(loaded->token);
  if (err) return err;
  std::cout << backendNotice(backend) << "\n" << "Backend guardado. Inicie un nuevo proceso con engine.exe run.\n";
  return {};
}

Error runEngine(const std::filesystem::path& dir, bool desktop) {
  auto loaded = localconfig::Load(dir);
  // Wrapped as a start-up failure of kind "configuration" so runCommand can pass the kind to the
  // desktop app.
  if (!loaded) return control::startupFailure("configuration", loaded.error());
  const localconfig::Config& cfg = loaded->config;

  // One file per day, switched at local midnight; a month of them is kept.
  log::DailyFile logFile(dir / "logs", [](const std::filesystem::path& path) {
    return platform::openLogFile(path.parent_path(), path.filename().string());
  });
  // This failure is wrapped with errorf, not startupFailure, and it returns before the token wipe
  // below.
  if (Error err = logFile.start()) return errorf("abrir log: %w", err);
  Error result;
  {
    log::printf("LiratoSound %s; %s", kVersion, backendNotice(cfg.BackendName()));
    // Running the body as a lambda lets its many early returns all come back here, so the wipe of
    // the token below follows every one of them.
    result = [&]() -> Error {
      // The configured driver must match one installed name exactly; with no match the run stops
      // rather than falling back to the Oto backend.
      if (cfg.BackendName() == "asio") {
        log::printf("driver=%q frecuencia=%d buffer=%d", cfg.Driver, cfg.SampleRate, cfg.Buffer);
        auto drivers = asioDriverNames();
        if (!drivers) return drivers.error();
        if (std::find(drivers->begin(), drivers->end(), cfg.Driver) == drivers->end()) {
          return control::startupFailure(
              "asio_driver",
              errorf("driver ASIO %q no encontrado; disponibles: %v; no se cambiara a Oto", cfg.Driver, *drivers));
        }
      }
      // Interrupts are taken over before any audio thread exists, so every thread of the
      // process leaves them to the one handler.
      Context ctx;
      platform::InterruptHandler interrupt(ctx);
      auto output = audio::backend::New(cfg.BackendName(), cfg.Audio());
      if (!output) {
        log::printf("Error: %v", output.error());
        return control::startupFailure("output", output.error());
      }
      std::optional<desktopObserver> events;
      std::optional<control::DesktopQueue> requests;
      std::jthread reader;
      // Declared in this order so that `reader`, which holds references to ctx, `requests` and
      // `events`, is destroyed (and joined) before any of them. The reader takes input from
      // descriptor 0, standard input.
      if (desktop) {
        events.emplace(stdout);
        requests.emplace(16);
        reader = std::jthread([&] { readDesktopInput(ctx, 0, *requests, *events); });
      }
      // Only a mode of exactly "mono" picks the mono profile; any other value runs stereo.
      const std::string profile = cfg.Mode == "mono" ? "shared_mono_mp3" : "shared_stereo_mp3";
      control::Observer observer;
      // Outside desktop mode the observer stays empty and no request queue is passed (null below).
      if (events) observer = [&](const control::DesktopEvent& ev) { (*events)(ev); };
      Error err = control::RunProfileDesktop(ctx, cfg.Server, loaded->token, kVersion, dir / "journal", profile,
                                             *output, observer, requests ? &*requests : nullptr);
      if (err) log::printf("Error: %v", err);
      // Cancelling ends the reader's read loop, so the join below cannot wait forever; the reader
      // is joined before the output is closed.
      ctx.cancel();
      if (reader.joinable()) reader.join();
      // A close error is reported only when the run itself succeeded; the first error wins.
      if (Error closeErr = audio::closeIfCloser(**output); closeErr && !err) err = closeErr;
      return err;
    }();
  }
  wipe(loaded->token);
  return result;
}

// The run; in desktop mode a failure at start-up also reaches the app as one event, with its
// kind, before the process ends, so that the app need not read it from standard error.
Error runCommand(const std::filesystem::path& dir, bool desktop) {
  Error err = runEngine(dir, desktop);
  // Looks for a StartupFailure anywhere in the returned error; only those, in desktop mode,
  // produce the event.
  const auto* startup = errors::find<control::StartupFailure>(err);
  if (desktop && startup) {
    control::DesktopEvent ev;
    ev.Type = "startup_error";
    ev.Code = startup->Code;
    ev.Message = err.text();
    ev.At = now();
    // A fresh writer on standard output, since the one used during the run has already been
    // destroyed.
    desktopObserver events(stdout);
    events(ev);
  }
  return err;
}

}  // namespace

// Any name other than "oto" gets the ASIO notice.
std::string backendNotice(const std::string& backend) {
  if (backend == "oto") {
    return "Oto: todas las zonas se mezclan en la salida estereo del sistema; sin canales fisicos independientes. No "
           "configure rutas 3-4, 5-6, etc. Audio MP3 44100 Hz. Para cambiar de backend cierre el proceso con Ctrl+C y "
           "reinicie.";
  }
  return "ASIO: driver seleccionado y canales fisicos segun hardware; sin fallback. Para cambiar de backend cierre el "
         "proceso con Ctrl+C y reinicie.";
}

std::string helpText() {
  return std::string("LiratoSound ") + kVersion + " (Windows x64)\n" +
         "engine.exe configure --backend oto|asio --server https://musica.ejemplo.com\n"
         "engine.exe configure --backend oto --help\n"
         "engine.exe configure --backend asio --help\n"
         "engine.exe backend oto|asio (requiere cerrar el motor; conserva configuracion)\n"
         "La credencial se solicita oculta; no se acepta como argumento.\n"
         "engine.exe drivers (solo ASIO)\n"
         "engine.exe run (opcion predeterminada)\n"
         "engine.exe version\n"
         "Configuracion, diario y logs: %ProgramData%\\LiratoSound\n";
}

// A pre-scan of every argument finds the backend first, because the ASIO-only flags (driver,
// sample-rate, buffer, channels) are defined only for asio. For example, "--backend=oto --driver
// X" then fails as an undefined flag -driver. When the backend is given twice, the last one wins.
Result<localconfig::Config> parseConfig(const std::vector<std::string>& args, std::ostream& out) {
  std::string backend = "asio";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    for (const char* prefix : {"--backend=", "-backend="}) {
      if (a.starts_with(prefix)) backend = a.substr(std::string_view(prefix).size());
    }
    if ((a == "--backend" || a == "-backend") && i + 1 < args.size()) backend = args[i + 1];
  }
  // The notice is printed after this check but before parsing, so it also appears on a help
  // request or a flag error.
  if (backend != "oto" && backend != "asio") return fail(Error("backend debe ser oto o asio"));
  out << backendNotice(backend) << "\n";

  localconfig::Config cfg;
  FlagSet flags("configure");
  // The backend flag defaults to the pre-scanned value, so cfg.Backend ends up the same even
  // though the parser reads it again.
  flags.text("backend", &cfg.Backend, backend, "oto o asio (ASIO si se omite)");
  flags.text("server", &cfg.Server, "", "URL HTTPS del servidor");
  flags.text("mode", &cfg.Mode, "stereo", "stereo o mono");
  if (backend == "asio") {
    flags.text("driver", &cfg.Driver, "", "nombre exacto del driver ASIO x64");
    flags.integer("sample-rate", &cfg.SampleRate, 48000, "frecuencia ASIO en Hz");
    flags.integer("buffer", &cfg.Buffer, 256, "buffer ASIO en frames; 0 = el del driver");
    flags.integer("channels", &cfg.Channels, 0, "canales ASIO; 0 = automatico");
  }
  if (Error err = flags.parse(args, out)) return fail(err);
  if (!flags.rest().empty()) return fail(Error("argumentos adicionales no admitidos"));
  if (Error err = cfg.Validate()) return fail(err);
  return cfg;
}

Error run(const std::vector<std::string>& args) {
  // No arguments at all means "run".
  const std::string command = args.empty() ? "run" : args.front();
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());

  if (command == "desktop-info" || command == "desktop-configure") return desktopCommand(command, rest);
  // Desktop mode needs exactly "run --desktop"; `extra` then counts that one argument as used.
  const bool desktop = command == "run" && rest.size() == 1 && rest.front() == "--desktop";
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << helpText();
    return {};
  }
  const std::size_t extra = desktop ? 0 : rest.size();
  if (command == "version" && extra == 0) {
    std::cout << kVersion << "\n";
    return {};
  }
  if (command == "drivers" && extra == 0) {
    auto names = asioDriverNames();
    if (!names) return names.error();
    if (names->empty()) return Error("no hay drivers ASIO x64 instalados");
    for (const auto& n : *names) std::cout << n << "\n";
    return {};
  }
  if (command != "configure" && command != "run" && command != "backend") {
    return Error("comando desconocido; use engine.exe --help");
  }
  if (command == "run" && extra > 0) return Error("run no acepta argumentos; use configure");

  localconfig::Config parsed;
  if (command == "configure") {
    auto cfg = parseConfig(rest, std::cout);
    // A help request is not a failure: the listing was already printed, so the command ends with
    // no error.
    if (!cfg) return errors::is(cfg.error(), FlagSet::HelpRequested()) ? Error{} : cfg.error();
    parsed = std::move(*cfg);
  }
  // The backend name is checked before the data directory is touched.
  if (command == "backend" && (rest.size() != 1 || (rest.front() != "oto" && rest.front() != "asio"))) {
    return Error("use engine.exe backend oto|asio con el motor detenido");
  }

  auto dir = localconfig::Directory();
  if (!dir) return dir.error();
  if (Error err = localconfig::Prepare(*dir)) return err;
  // The lock is held until this function returns; desktopInfo reports a failed lock attempt as a
  // running engine.
  auto lock = localconfig::Lock(*dir);
  if (!lock) return lock.error();

  if (command == "configure") return configureCommand(*dir, parsed);
  if (command == "backend") return backendCommand(*dir, rest.front());
  return runCommand(*dir, desktop);
}

}  // namespace lirato::agent
