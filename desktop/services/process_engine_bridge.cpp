/*
 * Runs the engine program as child processes. One long-running child, started with "run
 * --desktop", turns each standard-output line into an event object and selected standard-error
 * lines into log events, and takes playback requests and the stop command as lines on its input.
 * Short one-shot children answer desktop-info and desktop-configure with one JSON object on their
 * whole output, bounded by requestTimeout. A shared Running record ties the long child to its
 * splitters, its last logged message and a completer finished after its exit event; process_
 * points to the current record. closed_, set by dispose and the destructor, silences every later
 * event.
 */
#include "services/process_engine_bridge.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>

#include "services/engine_log_line.hpp"
#include "services/line_splitter.hpp"
#include "services/platform_engine_bridge_io.hpp"

// Engine standard-error lines that are not for the activity log (off unless logging rules
// switch it on, e.g. QT_LOGGING_RULES="lirato.engine.stderr.info=true").
Q_LOGGING_CATEGORY(engineStderr, "lirato.engine.stderr", QtWarningMsg)

namespace lirato::desktop {
namespace {

const QString kMissing =
    QStringLiteral("No se encontró el motor junto a la aplicación. Instala el ejecutable de tu plataforma.");
const QString kAlreadyRunning = QStringLiteral("El motor ya está iniciado.");
const QString kNotRunning = QStringLiteral("El motor no está iniciado.");
const QString kNoAnswer = QStringLiteral("El motor no respondió a tiempo.");
const QString kStopTimeout = QStringLiteral("El motor no respondió a la parada y fue cerrado. Revisa el registro.");
const QString kUnrecognised = QStringLiteral("Respuesta del motor no reconocida.");

// An event the bridge makes itself, shaped with type "log" and the message.
QJsonObject logEvent(const QString& message) {
  return QJsonObject{{QStringLiteral("type"), QStringLiteral("log")}, {QStringLiteral("message"), message}};
}

// The code a caller sees: the program's own, or for a child ended by a signal its negated number.
int exitCodeOf(const QProcess& p) {
  // A signal-ended child gets a negative code, so a crash never reads as success: 9 gives -9, and
  // 0 or below gives -1.
  if (p.exitStatus() == QProcess::NormalExit) return p.exitCode();
  return p.exitCode() > 0 ? -p.exitCode() : -1;
}

}  // namespace

// One long-running child's state, held by shared_ptr in its handlers so it outlives process_ being
// reset or replaced.
struct ProcessEngineBridge::Running {
  // Goes null once the ended QProcess is deleted, which stop checks before killing.
  QPointer<QProcess> process;
  // One splitter per channel, so a partial line on one never joins bytes of the other.
  LineSplitter out;
  LineSplitter err;
  // The last standard-error message logged: a failed run repeats its last log line, without the
  // stamp, as its final "Error: ..." line.
  QString lastLogged;
  // Completes once the "exit" event has been emitted (or the program never started).
  std::shared_ptr<Completer<void>> exited = std::make_shared<Completer<void>>();
};

ProcessEngineBridge::ProcessEngineBridge(ProcessEngineBridgeOptions options, QObject* parent)
    : PlaybackEngineBridge(parent), options_(std::move(options)) {
  // An empty enginePath option means the platform's engine file beside the app's folder.
  enginePath_ =
      options_.enginePath.isEmpty() ? enginePathBeside(QCoreApplication::applicationDirPath()) : options_.enginePath;
}

ProcessEngineBridge::~ProcessEngineBridge() {
  // Nothing may reach a half-destroyed bridge; QProcess's own destructor kills a child left running.
  closed_ = true;
  if (process_) {
    if (process_->process) process_->process->disconnect(this);
    process_->exited->complete();  // its continuations run on this bridge, which is still whole here
  }
}

void ProcessEngineBridge::emitEvent(const QJsonObject& event) {
  // Every emit of the bridge passes here, so closed_ silences all events at once.
  if (!closed_) emit this->event(event);
}

Outcome<QProcess*> ProcessEngineBridge::spawn(const QStringList& arguments) {
  // Checked before any QProcess exists, so a missing file fails at once with kMissing.
  if (!QFileInfo(enginePath_).isFile()) return failure(kMissing);
  // Parented to the bridge, so a child object left over is deleted with it.
  auto* p = new QProcess(this);
  p->setProgram(enginePath_);  // started directly, never through a shell
  p->setArguments(arguments);
  // Kept apart: standard output carries events or replies, standard error log lines.
  p->setProcessChannelMode(QProcess::SeparateChannels);
  prepareEngineProcess(*p);
  return p;
}

QFuture<Status> ProcessEngineBridge::start() {
  // Only one long-running child at a time; process_ stays set until its end or its failed start.
  if (process_) return ready(Status(failure(kAlreadyRunning)));
  auto spawned = spawn({QStringLiteral("run"), QStringLiteral("--desktop")});
  if (!spawned) return ready(Status(failure(spawned.error())));

  auto running = std::make_shared<Running>();
  running->process = *spawned;
  // Set before the child starts, so a second start() meanwhile fails with kAlreadyRunning.
  process_ = running;
  auto started = std::make_shared<Completer<Status>>();
  QProcess* p = running->process;
  // The returned future resolves on started or on FailedToStart, not on the child's end.
  connect(p, &QProcess::started, this, [started] { started->complete({}); });
  connect(p, &QProcess::errorOccurred, this, [this, running, started, p](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;  // a crash is reported by the "exit" event
    // Cleared only when still this record, the same rule the finished handler keeps.
    if (process_ == running) process_.reset();
    started->complete(failure(p->errorString()));
    // No finished signal follows a failed start, so the exited completer is finished here to
    // release anything waiting on it, such as stop().
    running->exited->complete();
    p->deleteLater();
  });
  // Handlers are connected before start(), so the first output and a quick end already find them.
  observe(running);
  p->start();
  return started->future();
}

void ProcessEngineBridge::observe(const std::shared_ptr<Running>& running) {
  QProcess* p = running->process;
  // Each output line must be one JSON object; invalid UTF-8, an empty line or a non-object value
  // becomes a kUnrecognised log event and the stream goes on.
  const auto handleOut = [this](const QList<QByteArray>& lines) {
    for (const auto& line : lines) {
      auto text = decodeUtf8Strict(line);
      QJsonParseError parseError{};
      QJsonDocument doc = text ? QJsonDocument::fromJson(text->toUtf8(), &parseError) : QJsonDocument();
      if (text && parseError.error == QJsonParseError::NoError && doc.isObject()) {
        emitEvent(doc.object());
      } else {
        emitEvent(logEvent(kUnrecognised));
      }
    }
  };
  const auto handleErr = [this, running](const QList<QByteArray>& lines) {
    for (const auto& line : lines) {
      // Log lines are for people: a stray invalid byte should not hide the rest of the line.
      const QString text = QString::fromUtf8(line);
      std::optional<QString> message = engineLogMessage(text);
      if (!message) {
        qCInfo(engineStderr).noquote() << text;
        continue;
      }
      // Only an "Error: " line equal to the last logged message is dropped: a stamped "Error: no
      // device" logs "Error: no device", then the bare final line repeating it is skipped; other
      // repeats are logged.
      if (!text.startsWith(QLatin1String("Error: ")) || *message != running->lastLogged) {
        running->lastLogged = *message;
        emitEvent(logEvent(*message));
      }
    }
  };
  // Each read goes through the splitter, which holds an unended last line until its ending
  // arrives.
  connect(p, &QProcess::readyReadStandardOutput, this,
          [running, handleOut] { handleOut(running->out.feed(running->process->readAllStandardOutput())); });
  connect(p, &QProcess::readyReadStandardError, this,
          [running, handleErr] { handleErr(running->err.feed(running->process->readAllStandardError())); });
  connect(p, &QProcess::finished, this, [this, running, handleOut, handleErr] {
    QProcess* proc = running->process;
    // Whatever is still buffered belongs before the "exit" event.
    handleOut(running->out.feed(proc->readAllStandardOutput()));
    handleOut(running->out.finish());
    handleErr(running->err.feed(proc->readAllStandardError()));
    handleErr(running->err.finish());
    // A late end of an old engine must not clear a newer one.
    if (process_ == running) process_.reset();
    // Emitted once per started child, after every buffered line, with exitCodeOf's value.
    emitEvent(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("exit")}, {QStringLiteral("code"), exitCodeOf(*proc)}});
    // Completed after the exit event, so stop() resolves only once listeners have seen it.
    running->exited->complete();
    proc->deleteLater();
  });
}

QFuture<Status> ProcessEngineBridge::sendPlayback(const QJsonObject& request) {
  // Fails without a child and while it is still starting or already ending.
  if (!process_ || process_->process->state() != QProcess::Running) return ready(Status(failure(kNotRunning)));
  // Compact JSON escapes line breaks inside strings, so the request is exactly one line.
  QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
  line.append('\n');
  // A short write fails; success only means the line was written, and the answer comes later as an
  // event.
  if (process_->process->write(line) != line.size()) return ready(Status(failure(process_->process->errorString())));
  return ready(Status{});
}

QFuture<Status> ProcessEngineBridge::stop() {
  if (!process_) return ready(Status{});
  auto running = process_;
  QProcess* p = running->process;
  // Errors here (the pipe of an engine that is already ending) do not matter: the exit tells.
  if (p->state() == QProcess::Running) {
    p->write("stop\n");
    p->closeWriteChannel();
  }
  auto exited = running->exited->future();
  // The bool says whether exited completed within stopTimeout; in time gives success at once.
  return finishedWithin(exited, options_.stopTimeout, this)
      .then(this,
            [this, running, exited](bool inTime) mutable -> QFuture<Status> {
              if (inTime) return ready(Status{});
              // Null when the ended child was already deleted, so kill is skipped then.
              if (running->process) running->process->kill();
              // Waiting on exited again gives the timeout failure only after the killed child's
              // exit event.
              return exited.then(this, [] { return Status(failure(kStopTimeout)); });
            })
      .unwrap();
}

QFuture<Outcome<QJsonObject>> ProcessEngineBridge::inspect() {
  return request(QStringLiteral("desktop-info"), std::nullopt);
}

QFuture<Outcome<QJsonObject>> ProcessEngineBridge::configure(const EngineSettings& settings, const QString& token) {
  QJsonObject input{{QStringLiteral("settings"), settings.toJson()}, {QStringLiteral("token"), token}};
  return request(QStringLiteral("desktop-configure"), QJsonDocument(input).toJson(QJsonDocument::Compact));
}

// Each call starts a fresh child with the command as its only argument, separate from the
// long-running one.
QFuture<Outcome<QJsonObject>> ProcessEngineBridge::request(const QString& command, std::optional<QByteArray> input) {
  using Reply = Outcome<QJsonObject>;
  auto spawned = spawn({command});
  if (!spawned) return ready(Reply(failure(spawned.error())));
  QProcess* p = *spawned;

  // Shared by the handlers; output is buffered whole because the reply is read only after the
  // child ends.
  struct State {
    Completer<Reply> done;
    QByteArray out;
    QByteArray err;
    bool timedOut = false;
    QTimer* timer = nullptr;
  };
  auto state = std::make_shared<State>();
  // Parented to the child, so the timer is deleted with it.
  state->timer = new QTimer(p);
  state->timer->setSingleShot(true);
  connect(state->timer, &QTimer::timeout, p, [state, p] {
    state->timedOut = true;
    p->kill();  // the reply is given once the killed program has been reaped
  });
  connect(p, &QProcess::readyReadStandardOutput, p, [state, p] { state->out += p->readAllStandardOutput(); });
  connect(p, &QProcess::readyReadStandardError, p, [state, p] { state->err += p->readAllStandardError(); });
  // A failed start is completed here because no finished signal follows; other errors wait for
  // finished.
  connect(p, &QProcess::errorOccurred, this, [state, p](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    state->done.complete(failure(p->errorString()));
    p->deleteLater();
  });
  connect(p, &QProcess::finished, this, [state, p] {
    state->timer->stop();
    state->out += p->readAllStandardOutput();
    state->err += p->readAllStandardError();
    p->deleteLater();
    // A timed-out child gives kNoAnswer whatever it wrote.
    if (state->timedOut) return state->done.complete(failure(kNoAnswer));
    const int code = exitCodeOf(*p);
    // A nonzero code gives the trimmed standard error, or a message with the code: exit 2 with
    // empty error output reads "(2)".
    if (code != 0) {
      QString text = QString::fromUtf8(state->err).trimmed();
      if (text.isEmpty()) text = QStringLiteral("El motor devolvió un error (%1).").arg(code);
      return state->done.complete(failure(text));
    }
    auto text = decodeUtf8Strict(state->out);
    if (!text) return state->done.complete(failure(kUnrecognised));
    QJsonParseError parseError{};
    QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &parseError);
    // JSON syntax errors carry the parser's own message; valid JSON that is not an object, such as
    // an array, gives kUnrecognised.
    if (parseError.error != QJsonParseError::NoError) return state->done.complete(failure(parseError.errorString()));
    if (!doc.isObject()) return state->done.complete(failure(kUnrecognised));
    state->done.complete(doc.object());
  });

  // Started before the child, so the timeout also covers its start-up.
  state->timer->start(options_.requestTimeout);
  p->start();
  if (input) p->write(*input);
  // Closed even without input, so the command sees the end of its input instead of waiting on it.
  p->closeWriteChannel();
  return state->done.future();
}

QFuture<Status> ProcessEngineBridge::dispose() {
  // closed_ is set only after stop resolves, so the final exit event still reaches listeners and
  // nothing after it does.
  return stop().then(this, [this](Status stopped) {
    closed_ = true;
    return stopped;
  });
}

}  // namespace lirato::desktop
