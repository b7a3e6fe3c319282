#include "control/runtime.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "audio/shared/output.hpp"
#include "base/deadline.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "control/journal_file.hpp"
#include "control/notifications.hpp"
#include "decoder/decoder.hpp"
#include "engine/manager.hpp"

namespace lirato::control {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

struct Token {};

bool validProfile(std::string_view p) {
  return p == kProfileConfigurationOnly || p == kProfileSharedStereoMP3 || p == kProfileSharedMonoMP3;
}

std::function<double()> jitterSource() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  auto mu = std::make_shared<std::mutex>();  // guards the engine: tasks draw concurrently
  return [engine, mu] {
    std::lock_guard lock(*mu);
    return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
  };
}

// Holds agent.lock for the life of a run.
lirato::Result<std::unique_ptr<JournalFile>> lockState(const std::filesystem::path& stateDir) {
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (ec) return fail(lirato::Error(format("mkdir %s: %s", stateDir.string(), ec.message())));
  std::filesystem::permissions(stateDir, std::filesystem::perms::owner_all, ec);
  auto file = JournalFile::open(stateDir / "agent.lock");
  if (!file) return fail(file.error());
  if (lirato::Error err = lockJournal(**file)) {
    (*file)->close();
    return fail(lirato::Error("ya hay un engine usando ENGINE_STATE_DIR", err));
  }
  return std::move(*file);
}

}  // namespace

std::chrono::milliseconds delay(int attempt, const lirato::Error& err, const std::function<double()>& uniform) {
  const int exp = std::min(std::max(attempt, 0), 5);
  const double base = std::min(std::pow(2.0, exp), 30.0);
  const double withJitter = base + uniform() * 0.2 * base;
  auto wait = milliseconds(static_cast<std::int64_t>(withJitter * 1000.0));
  if (const APIError* api = errors::find<APIError>(err)) {
    // Clamped before any conversion: a huge hint is a very long wait, never a wrapped short one.
    const auto hint = std::chrono::duration_cast<milliseconds>(clampWait(api->RetryAfter));
    if (hint > wait) return hint;
  }
  return wait;
}

lirato::Error startupFailure(std::string code, lirato::Error err) {
  std::string text = err.text();
  return lirato::Error::withPayload(std::move(text), StartupFailure{std::move(code)}, std::move(err));
}

std::chrono::milliseconds journalRetryDelay(int attempt) {
  const int exp = std::min(std::max(attempt, 0), 5);
  return std::min(milliseconds(2000) * (1 << exp), milliseconds(60000));
}

void Runtime::journalFailed(const lirato::Error& err) {
  const PersistenceError* pe = errors::find<PersistenceError>(err);
  const std::string text = "no se pudo guardar el registro durable: " + (pe ? pe->Err.text() : err.text());
  if (journalBlocked_) return;
  journalBlocked_ = text;
  log::printf("%s; las órdenes esperan hasta que se pueda escribir (la música sigue)", text);
  DesktopEvent ev;
  ev.Type = "log";
  ev.Code = kNoticeJournalBlocked;
  ev.At = now();
  ev.Message = text;
  send(ev);
}

void Runtime::journalResumed() {
  if (!journalBlocked_) return;
  journalBlocked_.reset();
  const std::string text = "registro durable disponible de nuevo; se reanudan las órdenes";
  log::line(text);
  DesktopEvent ev;
  ev.Type = "log";
  ev.Code = kNoticeJournalResumed;
  ev.At = now();
  ev.Message = text;
  send(ev);
}

void Runtime::configTooLarge(const lirato::Error& err) {
  if (std::exchange(configTooLarge_, true)) return;
  log::line(err.text());
  DesktopEvent ev;
  ev.Type = "log";
  ev.Code = kNoticeConfigTooLarge;
  ev.At = now();
  ev.Message = err.text();
  send(ev);
}

void Runtime::configFits() {
  if (!std::exchange(configTooLarge_, false)) return;
  const std::string text = "la configuración del servidor vuelve a caber en el límite";
  log::line(text);
  DesktopEvent ev;
  ev.Type = "log";
  ev.Code = kNoticeConfigFits;
  ev.At = now();
  ev.Message = text;
  send(ev);
}

lirato::Error RunProfileDesktop(const Context& ctx, std::string_view server, std::string_view token,
                                std::string_view version, const std::filesystem::path& stateDir,
                                std::string_view profile, std::shared_ptr<audio::Output> output, Observer observer,
                                DesktopQueue* requests) {
  if (!validProfile(profile)) return startupFailure("configuration", lirato::Error("ENGINE_PROFILE invalido"));
  auto clientOr = Client::newClient(server, token);
  if (!clientOr) return startupFailure("configuration", clientOr.error());
  std::unique_ptr<Client> client = std::move(*clientOr);
  client->setProfile(std::string(profile));
  if (observer) {
    // The app shows a wrong PC clock too: the heartbeats' times are off by as much.
    client->setClockNote([observer](const ServerClock::Note& note) {
      DesktopEvent ev;
      ev.Type = "log";
      ev.Code = note.differs ? kNoticeClockDiffers : kNoticeClockAgrees;
      ev.At = now();
      ev.Message = note.line;
      observer(ev);
    });
  }

  auto agentLock = lockState(stateDir);
  if (!agentLock) return startupFailure("state", agentLock.error());
  const auto random = jitterSource();

  const auto notifyOutcome = [&](std::string_view channel, const lirato::Error& err) {
    notifyConnection(observer, channel, err);
  };

  // Session, retried until it opens, the run is cancelled or the server refuses for good.
  Session session;
  for (int attempt = 0;; ++attempt) {
    auto opened = client->open(ctx, version);
    notifyOutcome("session", opened ? lirato::Error{} : opened.error());
    if (opened) {
      session = std::move(*opened);
      break;
    }
    if (ctx.done()) return {};
    if (terminal(opened.error())) return startupFailure("server_refused", opened.error());
    log::printf("No se pudo abrir sesión; se reintentará: %v", opened.error());
    if (!wait(ctx, delay(attempt, opened.error(), random))) return {};
  }

  auto journalOr = openJournal(stateDir, journalKey(client->base(), session.DeviceID));
  if (!journalOr) return startupFailure("journal", journalOr.error());
  std::unique_ptr<Journal> journal = std::move(*journalOr);

  // Asked of the output as given: a missing one (replaced below) answers false.
  const bool sharedStereo = audio::IsSharedStereo(output);
  std::shared_ptr<engine::Manager> manager;
  if (profile != kProfileConfigurationOnly) {
    if (!output) {
      output = audio::shared::NewOutput();
    }
    // Songs come over the API client's own HTTP client (same trust), with no overall time
    // limit of its own; every other download setting keeps its default.
    decoder::HTTPS downloads;
    downloads.Client = client->transportClient();
    auto made = profile == kProfileSharedMonoMP3 ? engine::NewRemoteMonoWithOutput(output, downloads)
                                                 : engine::NewRemoteWithOutput(output, downloads);
    if (!made) {
      journal->close();
      return startupFailure("output", made.error());
    }
    manager = std::move(*made);
  }

  Runtime rt(client.get(), journal.get(), session.DeviceID, sharedStereo, observer, manager,
             manager ? output : nullptr);

  const Context run = ctx.withCancel();
  auto waker = std::make_shared<Waker>();
  Channel<lirato::Error> fatal(2);
  Channel<Token> wake(1);
  Channel<Token> reportNow(1);
  fatal.attach(waker);
  wake.attach(waker);
  if (requests) requests->attach(waker);

  std::vector<std::jthread> tasks;
  if (observer) {
    tasks.emplace_back([&] {
      while (wait(run, seconds(1))) rt.send(rt.desktopSnapshot());
    });
  }
  if (manager) {
    // Every 100 ms while a zone is busy. When every zone is at rest only a command or a new
    // configuration can change one, and both move the manager's activity: the watcher sleeps
    // until then instead of polling, and looks at once when it moves.
    tasks.emplace_back([&] {
      Waker& activity = manager->Activity();
      while (!run.done()) {
        const std::uint64_t seen = activity.generation();
        const Runtime::ZoneLook look = rt.watchZones();
        if (look.changed) {
          wake.tryPost(Token{});
          reportNow.tryPost(Token{});
        }
        if (look.busy) {
          (void)wait(run, milliseconds(100));
        } else {
          (void)activity.waitChange(run.token(), seen);
        }
      }
    });
  }
  // The session's intervals come from the server: saturated, so a huge one is a long wait.
  const auto heartbeatEvery = secondsFromOutside(std::max<std::int64_t>(session.HeartbeatIntervalSeconds, 1));
  tasks.emplace_back([&] {
    for (;;) {
      const Report rep = rt.report();
      for (int attempt = 0;; ++attempt) {
        lirato::Error err = client->heartbeat(run, rep);
        notifyOutcome("heartbeat", err);
        if (err.ok()) break;
        if (run.done()) return;
        if (terminal(err)) {
          fatal.tryPost(err);
          return;
        }
        if (!wait(run, delay(attempt, err, random))) return;
      }
      reportNow.receiveFor(run, heartbeatEvery);
      if (run.done()) return;
    }
  });
  if (session.WebSocket) {
    tasks.emplace_back([&] {
      watch(
          run, *client, *session.WebSocket, [&] { wake.tryPost(Token{}); },
          [&](lirato::Error err) { fatal.tryPost(std::move(err)); });
    });
  }

  log::printf("Engine %s conectado; perfil %s", session.DeviceID, profile);

  lirato::Error result;
  const auto pollEvery = secondsFromOutside(std::max<std::int64_t>(session.PollIntervalSeconds, 1));
  for (int attempt = 0, journalAttempt = 0;;) {
    // A journal that cannot be written stops commands, not the engine: the zones play on, the
    // loop waits for the journal on its own schedule and the server keeps the commands meanwhile.
    bool journalWait = false;
    if (rt.journalBlocked()) {
      if (journal->probe()) {
        journalWait = true;
      } else {
        rt.journalResumed();
        journalAttempt = 0;
      }
    }
    lirato::Error err;
    if (!journalWait) {
      err = rt.cycle(run);
      const bool persistence = errors::find<PersistenceError>(err) != nullptr;
      // A configuration past the cap came from a server that answered: no network fault (it
      // has its own line, logged once).
      const bool tooLarge = errors::find<ConfigTooLarge>(err) != nullptr;
      notifyOutcome("sync", persistence || tooLarge ? lirato::Error{} : err);
      if (persistence) {
        rt.journalFailed(err);
        journalWait = true;
        err = {};
      }
    }
    if (run.done()) break;
    if (terminal(err)) {
      result = err;
      break;
    }
    std::chrono::nanoseconds pause;
    if (journalWait) {
      pause = journalRetryDelay(journalAttempt++);
    } else if (err) {
      pause = delay(attempt, err, random);
      if (!errors::find<ConfigTooLarge>(err)) log::printf("Sincronización pendiente: %v", err);
      ++attempt;
    } else {
      reportNow.tryPost(Token{});
      pause = pollEvery;
      attempt = 0;
    }
    const auto deadline = deadlineAfter(pause);
    bool next = false;
    while (!next) {
      const auto seen = waker->generation();
      if (auto f = fatal.tryReceive()) {
        result = *f;
        break;
      }
      if (requests) {
        if (auto req = requests->tryReceive()) {
          rt.executeDesktop(*req);
          if (rt.hasObserver()) rt.send(rt.desktopSnapshot());
          next = true;
          continue;
        }
      }
      if (wake.tryReceive()) {
        next = true;
        continue;
      }
      if (!waker->waitChange(run, seen, deadline)) {
        if (run.done() || Clock::now() >= deadline) break;
      }
    }
    if (result || run.done()) break;
  }

  run.cancel();
  for (auto& t : tasks) t.join();
  tasks.clear();
  lirato::Error closeErr;
  if (manager) closeErr = manager->Close();
  (void)closeErr;  // an orderly stop does not fail for a zone that would not stop
  journal->close();
  (*agentLock)->close();
  return ctx.done() && !result ? lirato::Error{} : result;
}

lirato::Error Runtime::applyFetched(const Config& cfg) {
  lirato::Error applyErr = apply(cfg);
  if (applyErr) {
    std::lock_guard lock(mu_);
    if (!configError_ || configError_->Revision != cfg.ConfigRevision || configError_->Message != applyErr.text()) {
      log::printf("Configuracion de audio rechazada (revision %d): %v", cfg.ConfigRevision, applyErr);
    }
    configError_ = ConfigError{cfg.ConfigRevision, std::string(kCodeUnsupportedConfiguration), applyErr.text()};
  }
  return applyErr;
}

lirato::Error Runtime::cycle(const Context& ctx) {
  auto cfg = client_->configuration(ctx);
  if (cfg) {
    configFits();
  } else if (errors::find<ConfigTooLarge>(cfg.error())) {
    configTooLarge(cfg.error());
  }
  if (!cfg) {
    // The person who pressed play in the app waits for the outcome of a load that runs
    // without the server, so it is told as soon as the load ends. A server command keeps
    // waiting: its result needs the journal and a confirmation, which the next good cycle
    // brings; and no load is renewed after a 403 without a fresh configuration.
    if (audio_) {
      if (lirato::Error err = finishPending(ctx, false, true)) return err;
    }
    return cfg.error();
  }
  lirato::Error applyErr = applyFetched(*cfg);
  if (audio_) {
    if (lirato::Error err = finishPending(ctx, applyErr.ok())) return err;
  }
  auto batch = client_->commands(ctx);
  if (!batch) return batch.error();
  // The configuration and the batch are two reads: a change that lands between them brings
  // commands for a revision this cycle has not fetched (a zone it adds, a zone it mends). Such a
  // command must meet its own configuration, not be refused against the one before, so the
  // configuration is fetched and applied once more before the batch is walked.
  const std::int64_t fetched = cfg->ConfigRevision;
  const bool ahead = std::any_of(batch->begin(), batch->end(), [&](const Command& cmd) {
    return cmd.ConfigRevision > fetched && !journal_->results().contains(cmd.CommandID);
  });
  if (ahead) {
    auto again = client_->configuration(ctx);
    if (!again) return again.error();
    (void)applyFetched(*again);  // a refusal is recorded and reported like any other
  }
  std::int64_t previous = 0;
  for (const Command& cmd : *batch) {
    if (cmd.CommandID.empty() || cmd.Sequence <= previous) return lirato::Error("lote de órdenes inválido");
    previous = cmd.Sequence;
    const auto known = journal_->results().find(cmd.CommandID);
    Result outcome;
    if (known == journal_->results().end()) {
      if (audio_) {
        if (lirato::Error err = supersede(cmd)) return err;
      }
      if (lirato::Error err = journal_->record(cmd.CommandID, std::nullopt)) return errorf("persistir inicio: %w", err);
      outcome = execute(cmd);
      if (outcome.Outcome == kOutcomePending) continue;
      if (lirato::Error err = journal_->record(cmd.CommandID, outcome)) {
        // It ran: once the journal takes writes again its own result is written and confirmed.
        unrecorded_.insert_or_assign(cmd.CommandID, outcome);
        return errorf("persistir resultado: %w", err);
      }
    } else if (!known->second) {
      bool loading = false;
      {
        std::lock_guard lock(mu_);
        loading = pending_.contains(cmd.CommandID);
      }
      if (loading) continue;
      if (auto ran = unrecorded_.find(cmd.CommandID); ran != unrecorded_.end()) {
        outcome = ran->second;
      } else {
        outcome = failed(std::string(kCodeExecutionUnknown),
                         "El proceso terminó sin persistir el resultado; no se repite la acción");
      }
      if (lirato::Error err = journal_->record(cmd.CommandID, outcome)) return err;
      unrecorded_.erase(cmd.CommandID);
    } else {
      outcome = *known->second;
    }
    if (lirato::Error err = client_->confirm(ctx, cmd.CommandID, outcome)) return err;
  }
  return {};
}

}  // namespace lirato::control
