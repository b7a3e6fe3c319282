// The engine controller over an in-process bridge whose answers each test decides.

#include <QAbstractItemModelTester>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

#include "controllers/engine_controller.hpp"
#include "services/process_engine_bridge.hpp"
#include "test_support.hpp"

using namespace lirato::desktop;
using namespace std::chrono_literals;
using lirato::desktop::testing::FakeBridge;
using lirato::desktop::testing::finish;
using lirato::desktop::testing::json;
using lirato::desktop::testing::ManualClock;

namespace {

// Inspection reply for a configured engine that is not running, with protocol 1, one driver and
// stored settings in mono mode. Tests copy it and change a member (running, protocol) to reach
// other states.
const char* kInfo = R"({"protocol":1,"version":"0.8.4","configured":true,"running":false,"drivers":["A"],)"
                    R"("capabilities":["play","pause","resume","stop","next","previous","volume","playlist_read"],)"
                    R"("settings":{"backend":"oto","server":"https://musica.example.com","mode":"mono"}})";

// Status event whose report carries the applied revision, a config error and two zones, plus a
// top-level zones list that names only z1, so z2 is shown as "Zona z2". The default revision 7 is
// the one the controller then puts in each playback request.
QJsonObject status(qint64 revision = 7, const QJsonValue& configError = QJsonValue::Null) {
  return QJsonObject{
      {"type", "status"},
      {"report", QJsonObject{{"applied_config_revision", revision},
                             {"config_error", configError},
                             {"zones", QJsonArray{QJsonObject{{"zone_id", "z1"}, {"state", "playing"}, {"volume", 40}},
                                                  QJsonObject{{"zone_id", "z2"}, {"state", "paused"}}}}}},
      {"zones", QJsonArray{QJsonObject{{"zone_id", "z1"}, {"name", "Terraza"}}}}};
}

// Connection event for one channel; the message member is added only when one is given, so a plain
// reconnect carries none.
QJsonObject connection(const char* channel, bool connected, const char* message = nullptr) {
  QJsonObject e{{"type", "connection"}, {"channel", channel}, {"connected", connected}};
  if (message) e.insert("message", message);
  return e;
}

// command_result event; the error object is added only with a code, so result(id, "failed")
// carries no error and the controller falls back to its generic rejection text.
QJsonObject result(const QString& id, const QString& outcome, const char* code = nullptr,
                   const char* message = nullptr) {
  QJsonObject r{{"outcome", outcome}};
  if (code) r.insert("error", QJsonObject{{"code", code}, {"message", message}});
  return QJsonObject{{"type", "command_result"}, {"request_id", id}, {"result", r}};
}

// A controller over a FakeBridge driven by a manual clock. The unique_ptr in the constructor takes
// ownership of the bridge, yet the raw pointer stays usable for pushing events and reading what
// was sent while the controller lives. Members are declared so clock and bridge exist before the
// constructor builds the controller.
struct Rig {
  ManualClock clock;
  FakeBridge* bridge = new FakeBridge;
  std::unique_ptr<EngineController> controller;

  // The 40 s default keeps requests from timing out while a test pushes results by hand; timeOut
  // passes 200 ms to reach the timeout path.
  explicit Rig(std::chrono::milliseconds requestTimeout = 40000ms) {
    EngineControllerOptions o;
    o.now = clock.fn();
    o.requestTimeout = requestTimeout;
    controller = std::make_unique<EngineController>(std::unique_ptr<PlaybackEngineBridge>(bridge), o);
  }

  // Configured, started, connected and fresh.
  void bringUp() {
    // Inspection first, because start does nothing while unconfigured; then both channels connect
    // and a status at revision 7 arrives, which together make the controller connected and fresh
    // so playback is allowed.
    bridge->inspectReply = json(kInfo);
    QVERIFY(finish(controller->refresh()));
    QVERIFY(finish(controller->start()));
    bridge->push(connection("sync", true));
    bridge->push(connection("heartbeat", true));
    bridge->push(status());
  }

  // Request id of the newest request the bridge was asked to send; needs at least one sent
  // request.
  QString lastId() const { return bridge->sent.last().value("request_id").toString(); }
};

// Counts the controller's area signals, to see which areas a change told.
struct AreaSpies {
  // One spy per area signal of the controller, all attached to the same controller.
  explicit AreaSpies(EngineController* c)
      : lifecycle(c, &EngineController::lifecycleChanged),
        connection(c, &EngineController::connectionChanged),
        zones(c, &EngineController::zonesChanged),
        settings(c, &EngineController::settingsChanged),
        error(c, &EngineController::errorChanged),
        activity(c, &EngineController::activityChanged) {}
  // The areas told since the last call, in a fixed order ("" for none).
  QString told() {
    QStringList names;
    const std::pair<const char*, QSignalSpy*> all[] = {{"lifecycle", &lifecycle}, {"connection", &connection},
                                                       {"zones", &zones},         {"settings", &settings},
                                                       {"error", &error},         {"activity", &activity}};
    // Each spy is read and then cleared, so the next call reports only signals emitted since; the
    // array's order fixes the output order, for example "connection activity".
    for (const auto& [name, spy] : all) {
      if (!spy->isEmpty()) names << QString::fromLatin1(name);
      spy->clear();
    }
    return names.join(QLatin1Char(' '));
  }
  QSignalSpy lifecycle, connection, zones, settings, error, activity;
};

}  // namespace

class ControllerTest : public QObject {
  Q_OBJECT

 private slots:
  // Every state against every event: the moves listed here happen, every other one is refused.
  void lifecycleTable() {
    using S = EngineLifecycle::State;
    using E = EngineLifecycle::Event;
    // One legal transition: from a state, an event leads to a state.
    struct Move {
      S from;
      E event;
      S to;
    };
    // From every resting state, each inspection outcome moves straight to its own state.
    const S rest[] = {S::Unconfigured, S::Stopped, S::RunningElsewhere};
    QList<Move> legal;
    for (S from : rest) {
      legal.append({from, E::FoundUnconfigured, S::Unconfigured});
      legal.append({from, E::FoundStopped, S::Stopped});
      legal.append({from, E::FoundElsewhere, S::RunningElsewhere});
    }
    legal.append({
        // A waiting restart keeps waiting whatever an inspection finds; its attempt looks again.
        {S::RestartWaiting, E::FoundUnconfigured, S::RestartWaiting},
        {S::RestartWaiting, E::FoundStopped, S::RestartWaiting},
        {S::RestartWaiting, E::FoundElsewhere, S::RestartWaiting},
        {S::Stopped, E::StartRequested, S::Starting},
        {S::RestartWaiting, E::StartRequested, S::Starting},
        {S::Starting, E::Started, S::Running},
        {S::Starting, E::StartFailed, S::Stopped},
        {S::Starting, E::Exited, S::Stopped},
        {S::Running, E::StopRequested, S::Stopping},
        {S::Running, E::Exited, S::Stopped},
        {S::Stopping, E::Exited, S::Stopped},
        {S::Stopping, E::StopFinished, S::Stopped},
        // The process ended before the stop settled: what its end led to stands.
        {S::Stopped, E::StopFinished, S::Stopped},
        {S::RestartWaiting, E::StopFinished, S::RestartWaiting},
        {S::Stopped, E::RestartScheduled, S::RestartWaiting},
        {S::RestartWaiting, E::RestartCancelled, S::Stopped},
    });
    // Every state is tried against every event through the enums' meta-data, so a state or event
    // added later is covered too: any pair not listed must come back refused.
    const QMetaEnum states = QMetaEnum::fromType<S>();
    const QMetaEnum events = QMetaEnum::fromType<E>();
    for (int i = 0; i < states.keyCount(); ++i) {
      for (int j = 0; j < events.keyCount(); ++j) {
        const auto from = static_cast<S>(states.value(i));
        const auto event = static_cast<E>(events.value(j));
        std::optional<S> expected;
        for (const Move& m : legal) {
          if (m.from == from && m.event == event) expected = m.to;
        }
        // next returns an optional state; an empty one means the event is refused in that state,
        // so comparing optionals checks both legal targets and refusals.
        const auto got = EngineLifecycle::next(from, event);
        // Names the failing pair, such as "Running + StartRequested", in the failure message.
        const QByteArray what = QByteArray(states.key(i)) + " + " + events.key(j);
        QVERIFY2(got == expected, what.constData());
      }
    }
  }

  // The controller moves through the table as the engine and the user act, and refuses what
  // does not apply where it is.
  void lifecycleFollowsTheEngine() {
    Rig rig;
    using S = EngineLifecycle::State;
    QList<S> seen{rig.controller->lifecycle()};
    // lifecycleChanged also fires for changes that keep the state (busy going on and off, as
    // inspection shows), so only an actual change of state is recorded.
    connect(rig.controller.get(), &EngineController::lifecycleChanged, rig.controller.get(), [&] {
      if (seen.last() != rig.controller->lifecycle()) seen << rig.controller->lifecycle();
    });
    QCOMPARE(rig.controller->lifecycle(), S::Unconfigured);
    // While unconfigured, start settles without asking the bridge to start anything.
    QVERIFY(finish(rig.controller->start()));  // nothing to start with
    QCOMPARE(rig.bridge->starts, 0);

    rig.bridge->inspectReply = json(kInfo);
    QVERIFY(finish(rig.controller->refresh()));
    QVERIFY(finish(rig.controller->start()));
    QCOMPARE(rig.controller->lifecycle(), S::Running);
    QVERIFY(finish(rig.controller->start()));  // already running
    QCOMPARE(rig.bridge->starts, 1);
    QVERIFY(finish(rig.controller->stop()));
    // The inspection moved Unconfigured to Stopped, start went through Starting to Running, and
    // stop through Stopping back to Stopped.
    QCOMPARE(seen, QList<S>({S::Unconfigured, S::Stopped, S::Starting, S::Running, S::Stopping, S::Stopped}));

    // An unexpected end, a waiting restart, and the user's stop that cancels the wait.
    seen = {S::Stopped};
    QVERIFY(finish(rig.controller->start()));
    // An exit with code 3 while running drops to Stopped; marking a restart as pending then moves
    // to RestartWaiting.
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 3}});
    rig.controller->setRestartPending(true);
    QVERIFY(rig.controller->restartPending());
    QSignalSpy cancel(rig.controller.get(), &EngineController::restartCancelRequested);
    // Stopping during a waiting restart emits restartCancelRequested instead of stopping a
    // process; the bridge's stop count stays at the 1 from the first part.
    QVERIFY(finish(rig.controller->stop()));
    QCOMPARE(cancel.count(), 1);
    QCOMPARE(rig.bridge->stops, 1);  // no process to stop
    // Clearing the pending restart after the cancel returns to Stopped.
    rig.controller->setRestartPending(false);
    QCOMPARE(seen, QList<S>({S::Stopped, S::Starting, S::Running, S::Stopped, S::RestartWaiting, S::Stopped}));

    // A stray exit at rest changes nothing.
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
    // Stopped plus Exited is not in the table, so the stray exit is refused and the recorded
    // sequence stays at six states.
    QCOMPARE(rig.controller->lifecycle(), S::Stopped);
    QCOMPARE(seen.size(), 6);
  }

  // Each change tells its own area and no other: a volume change tells the zones only, a report
  // that changes nothing tells nobody, and the tick tells the connection only when it aged.
  void eachChangeTellsItsArea() {
    Rig rig;
    rig.bringUp();
    // A status with one zone and no top-level zones list; varying volume and position shows which
    // changes count as zone changes.
    const auto report = [](int volume, qint64 position) {
      return QJsonObject{{"type", "status"},
                         {"report", QJsonObject{{"applied_config_revision", 7},
                                                {"zones", QJsonArray{QJsonObject{{"zone_id", "z1"},
                                                                                 {"state", "playing"},
                                                                                 {"volume", volume},
                                                                                 {"position_ms", position}}}}}}};
    };
    // Pushed before the spies exist, so this first report is the baseline and is not counted.
    rig.bridge->push(report(40, 1000));
    AreaSpies spies(rig.controller.get());
    // Lives outside the step lambdas so the "result" step can settle the request made by the
    // "request" step.
    QFuture<bool> request;
    struct Step {
      const char* what;
      std::function<void()> act;
      const char* told;
    };
    // Steps run in order and build on each other: "result" answers the request from "request", and
    // "exit" ends the process the earlier steps talked to. A repeated identical report must tell
    // nobody.
    const Step steps[] = {
        {"volume", [&] { rig.bridge->push(report(55, 1000)); }, "zones"},
        {"same report", [&] { rig.bridge->push(report(55, 1000)); }, ""},
        {"position", [&] { rig.bridge->push(report(55, 3000)); }, "zones"},
        {"request", [&] { request = rig.controller->playback("z1", "pause"); }, "zones"},
        {"result",
         [&] {
           // Answering the pending request clears the pending flag shown with the zones, so only
           // the zones area is told.
           rig.bridge->push(result(rig.lastId(), "succeeded"));
           QVERIFY(finish(request) && request.result());
         },
         "zones"},
        {"edits", [&] { rig.controller->markDirty(); }, "settings"},
        {"channel lost", [&] { rig.bridge->push(connection("sync", false, "sin red")); }, "connection activity"},
        {"stale",
         [&] {
           // 6000 ms passes the 5000 ms freshness limit; the controller notices only on its
           // periodic tick, a real timer, so the test waits in real time for the signal.
           rig.clock.advance(6000ms);
           QSignalSpy aged(rig.controller.get(), &EngineController::connectionChanged);
           QVERIFY(aged.wait(10000));
         },
         "connection"},
        {"exit",
         [&] {
           // The exit tells the lifecycle (now stopped), the connection (lost with the process)
           // and the activity log ("Motor cerrado").
           rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
         },
         "lifecycle connection activity"},
    };
    for (const Step& step : steps) {
      step.act();
      const QString told = spies.told();
      // On failure, names the step and the areas actually told.
      QVERIFY2(told == QLatin1String(step.told), qPrintable(QStringLiteral("%1: %2").arg(step.what, told)));
    }
  }

  void statusLabel() {
    Rig rig;
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Por configurar"));
    // Before any inspection the version shows an em dash.
    QCOMPARE(rig.controller->version(), QStringLiteral("—"));
    QJsonObject elsewhere = json(kInfo);
    // "running": true in the reply means an engine this controller did not start, which puts it in
    // RunningElsewhere.
    elsewhere["running"] = true;
    rig.bridge->inspectReply = elsewhere;
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Abierto fuera de esta app"));
    QVERIFY(finish(rig.controller->start()));
    QCOMPARE(rig.bridge->starts, 0);  // cannot start over an engine that is not ours

    rig.bridge->inspectReply = json(kInfo);
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Motor detenido"));
    QVERIFY(finish(rig.controller->start()));
    // Running but with no channel connected yet reads as connecting, and the start is logged as
    // waiting for the server.
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Conectando / reintentando"));
    QCOMPARE(rig.controller->activity().last().message,
             QStringLiteral("Motor iniciado. Esperando conexión con el servidor."));
    rig.bridge->push(status());
    rig.bridge->push(connection("sync", true));
    // The sync channel alone is not enough: both sync and heartbeat must be connected.
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Conectando / reintentando"));
    rig.bridge->push(connection("heartbeat", true));
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Conectado"));
    // A config error in a status outranks being connected.
    rig.bridge->push(status(7, QJsonObject{{"message", "Ruta de salida no valida"}}));
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Revisar configuración"));
    rig.bridge->push(connection("sync", false));
    // Losing sync logs "Conexión pendiente." and drops the label back to connecting.
    QCOMPARE(rig.controller->activity().last().message, QStringLiteral("Conexión pendiente."));
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Conectando / reintentando"));
  }

  // A status whose output runs at the driver's buffer size instead of the stored one says so in
  // words; the next status without it, or a new start, clears the note, and a malformed member is
  // refused with the event.
  void bufferFallbackNote() {
    Rig rig;
    rig.bringUp();
    QVERIFY(rig.controller->bufferNote().isEmpty());
    QSignalSpy told(rig.controller.get(), &EngineController::zonesChanged);
    QJsonObject fellBack = status();
    // Stored 256 frames, used 512: the note quotes both numbers in the text checked below.
    fellBack.insert("buffer_fallback", QJsonObject{{"stored", 256}, {"used", 512}});
    rig.bridge->push(fellBack);
    QCOMPARE(rig.controller->bufferNote(),
             QStringLiteral("El driver no admite el buffer de 256 frames; se usa el suyo (512 frames)"));
    // The note belongs to the zones area, which is told once.
    QCOMPARE(told.count(), 1);
    // A status without buffer_fallback clears the note.
    rig.bridge->push(status());
    QVERIFY(rig.controller->bufferNote().isEmpty());

    // Puts the note back so the malformed events below can be shown not to touch it.
    rig.bridge->push(fellBack);
    // A string, an object without "used", and a fractional "used": each makes the whole status
    // event refused, so the note stays.
    for (const QJsonValue& bad : {QJsonValue("256"), QJsonValue(QJsonObject{{"stored", 256}}),
                                  QJsonValue(QJsonObject{{"stored", 256}, {"used", 1.5}})}) {
      QJsonObject e = status();
      e.insert("buffer_fallback", bad);
      rig.bridge->push(e);
      QVERIFY2(!rig.controller->bufferNote().isEmpty(), "a malformed status changes nothing");
    }
    // A stop followed by a new start clears the note.
    QVERIFY(finish(rig.controller->stop()));
    QVERIFY(finish(rig.controller->start()));
    QVERIFY(rig.controller->bufferNote().isEmpty());
  }

  // With no event at all, the 2-second tick lets the state age into "Sin actualización".
  void agingWithoutEvents() {
    Rig rig;
    rig.bringUp();
    QVERIFY(rig.controller->connected());
    // 4999 ms after the last status the state is still fresh.
    rig.clock.advance(4999ms);
    QVERIFY(rig.controller->fresh());
    // One more millisecond reaches exactly 5000 ms, the point where the state is stale; the
    // real-time tick then reports it.
    rig.clock.advance(1ms);
    QSignalSpy aged(rig.controller.get(), &EngineController::connectionChanged);
    QVERIFY(aged.wait(10000));
    QVERIFY(!rig.controller->fresh());
    QVERIFY(!rig.controller->connected());
    QCOMPARE(rig.controller->statusLabel(), QStringLiteral("Sin actualización"));
    // Playback is refused without a message while the status is stale.
    auto refused = rig.controller->playback("z1", "pause");
    QVERIFY(finish(refused) && !refused.result());
    QVERIFY(rig.bridge->sent.isEmpty());
    QVERIFY(rig.controller->error().isEmpty());
  }

  void requestIdsAndResults() {
    Rig rig;
    rig.bringUp();
    auto first = rig.controller->playback("z1", "play");
    QVERIFY(rig.controller->playbackPending());
    // The id is the manual clock's time in microseconds since the epoch, then "-" and a
    // per-controller sequence number; the 16-digit check pins the clock's starting value to that
    // width.
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(rig.clock.at->time_since_epoch()).count();
    QCOMPARE(rig.lastId(), QString::number(micros) + "-1");
    QCOMPARE(QString::number(micros).size(), 16);
    // The request carries exactly these four members, the revision being the 7 from the last
    // status.
    QCOMPARE(rig.bridge->sent.last(),
             json(qPrintable(QStringLiteral(R"({"request_id":"%1","zone_id":"z1","config_revision":7,"action":"play"})")
                                 .arg(rig.lastId()))));
    rig.bridge->push(result(rig.lastId(), "pending"));
    // A "pending" answer leaves the future unsettled; only a final outcome settles it.
    QVERIFY(!first.isFinished());  // a pending answer keeps it waiting
    // A result for another request id does not touch this one.
    rig.bridge->push(result("someone-else", "succeeded"));
    QVERIFY(!first.isFinished());
    rig.bridge->push(result(rig.lastId(), "succeeded"));
    QVERIFY(finish(first));
    QVERIFY(first.result());
    QVERIFY(!rig.controller->playbackPending());

    auto second = rig.controller->playback("z1", "next");
    // The sequence number goes up with each request: the second one ends in "-2".
    QVERIFY(rig.lastId().endsWith("-2"));
    // A failure with an error object shows the engine's own message.
    rig.bridge->push(result(rig.lastId(), "failed", "zone_not_assigned", "La zona no tiene playlist"));
    QVERIFY(finish(second) && !second.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("La zona no tiene playlist"));
    auto third = rig.controller->playback("z1", "previous");
    // A failure without an error object falls back to the generic rejection text.
    rig.bridge->push(result(rig.lastId(), "failed"));
    QVERIFY(finish(third) && !third.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("El motor rechazó la orden."));

    // An action the controller does not know is refused before anything is sent.
    auto unknown = rig.controller->playback("z1", "shuffle");
    QVERIFY(finish(unknown) && !unknown.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("Operación local no registrada."));
    // An empty zone id is refused with a prompt to pick a zone.
    auto invalid = rig.controller->playback("", "play");
    QVERIFY(finish(invalid) && !invalid.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("Selecciona una zona."));
    // When the bridge cannot send, its text becomes the error and nothing is left pending.
    rig.bridge->sendReply = failure(QStringLiteral("El motor no está iniciado."));
    auto unsent = rig.controller->playback("z1", "resume");
    QVERIFY(finish(unsent) && !unsent.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("El motor no está iniciado."));
    QVERIFY(!rig.controller->playbackPending());
  }

  void timeOut() {
    // With a 200 ms limit and no result pushed, the request fails by timeout in real time.
    Rig rig(200ms);
    rig.bringUp();
    auto waiting = rig.controller->playback("z1", "pause");
    QVERIFY(finish(waiting));
    QVERIFY(!waiting.result());
    QCOMPARE(rig.controller->error(),
             QStringLiteral("El motor no confirmó la orden. Revisa el estado antes de reintentar."));
    QVERIFY(!rig.controller->playbackPending());
    // A result that arrives after the timeout is ignored: the timeout message stays.
    rig.bridge->push(result(rig.lastId(), "succeeded"));  // too late: ignored
    QVERIFY(rig.controller->error().startsWith("El motor no confirmó"));
  }

  void stopOvertakesPendingRequest() {
    Rig rig;
    rig.bringUp();
    auto pause = rig.controller->playback("z1", "pause");
    const QString pauseId = rig.lastId();
    // While the pause waits, another playback order is refused without being sent.
    auto play = rig.controller->playback("z1", "play");
    QVERIFY(finish(play) && !play.result());
    QCOMPARE(rig.bridge->sent.size(), 1);
    // A stop is sent even with the pause still pending.
    auto stop = rig.controller->playback("z1", "stop");
    QCOMPARE(rig.bridge->sent.size(), 2);
    const QString stopId = rig.lastId();
    // A second stop while one is waiting is refused without being sent.
    auto secondStop = rig.controller->playback("z1", "stop");
    QVERIFY(finish(secondStop) && !secondStop.result());
    QCOMPARE(rig.bridge->sent.size(), 2);

    // The engine drops the pause in favour of the stop; with a stop waiting, this failure sets no
    // message.
    rig.bridge->push(result(pauseId, "failed", "command_superseded", "Orden reemplazada"));
    QVERIFY(finish(pause));
    QVERIFY(!pause.result());
    QVERIFY(rig.controller->error().isEmpty());  // overtaken by the stop: no message
    rig.bridge->push(result(stopId, "succeeded"));
    QVERIFY(finish(stop) && stop.result());
    // Success of the stop clears the stop-pending flag.
    QVERIFY(!rig.controller->stopPending());

    // Without a stop waiting, "command_superseded" is an ordinary failure.
    auto next = rig.controller->playback("z1", "next");
    // With no stop waiting, "command_superseded" is an ordinary failure and its message is shown.
    rig.bridge->push(result(rig.lastId(), "failed", "command_superseded", "Orden reemplazada"));
    QVERIFY(finish(next) && !next.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("Orden reemplazada"));
  }

  void exitCancelsWaitingRequests() {
    Rig rig;
    rig.bringUp();
    auto pause = rig.controller->playback("z1", "pause");
    auto stop = rig.controller->playback("z1", "stop");
    // One exit fails the waiting pause and the waiting stop alike and sets a single message for
    // both.
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 3}});
    QVERIFY(finish(pause) && finish(stop));
    QVERIFY(!pause.result() && !stop.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("El motor se cerró antes de confirmar la orden."));
    QVERIFY(!rig.controller->running() && !rig.controller->playbackPending() && !rig.controller->stopPending());
    QStringList log;
    for (const auto& e : rig.controller->activity()) log << e.message;
    // The activity log records the exit with its code.
    QVERIFY(log.contains("Motor cerrado (código 3)."));

    // Requests the app sent by itself (resuming the zones after a restart) are nobody's order:
    // the engine's end fails them without claiming an order went unconfirmed.
    for (int code : {0, 3}) {
      // Requests made with playbackAlongside are the app's own: the exit fails them with no
      // message for code 0, and for a non-zero code with the exit-error text instead of "closed
      // before confirming".
      Rig resuming;
      resuming.bringUp();
      auto first = resuming.controller->playbackAlongside("z1", "play");
      auto second = resuming.controller->playbackAlongside("z2", "play");
      resuming.bridge->push(QJsonObject{{"type", "exit"}, {"code", code}});
      QVERIFY(finish(first) && finish(second));
      QVERIFY(!first.result() && !second.result());
      QCOMPARE(
          resuming.controller->error(),
          code == 0 ? QString() : QStringLiteral("El motor terminó con un error. Revisa el registro de actividad."));
    }

    // An exit with code 3 and nothing pending still sets the exit-error text, and the label falls
    // back to stopped.
    Rig calm;
    calm.bringUp();
    calm.bridge->push(QJsonObject{{"type", "exit"}, {"code", 3}});
    QCOMPARE(calm.controller->error(),
             QStringLiteral("El motor terminó con un error. Revisa el registro de actividad."));
    QCOMPARE(calm.controller->statusLabel(), QStringLiteral("Motor detenido"));
  }

  // The engine's lines that open and close a notice of the status card; an exit closes them all.
  void engineNotices() {
    const QString full = QStringLiteral("no se pudo guardar el registro durable: escribir: No space left on device");
    const QString diskFull = QStringLiteral(
        "Disco lleno: escribir: No space left on device. Las órdenes esperan hasta que se pueda escribir; la música "
        "sigue. Libera espacio en el disco del equipo.");
    const QString clock = QStringLiteral(
        "El reloj del equipo difiere del servidor en 3600 s (el equipo va adelantado); las órdenes vencen según la "
        "hora del servidor");
    struct Step {
      QJsonObject event;
      QStringList notices;
    };
    const QString big = QStringLiteral(
        "la configuración del servidor supera 64 MiB (70000000 bytes): reduce las canciones de las listas asignadas "
        "en el servidor; las zonas siguen con la configuración anterior");
    // The notice shows the engine's line with its first letter in upper case, nothing else
    // changed.
    const QString bigShown = QStringLiteral("L") + big.mid(1);
    // Builds a "log" event; the code member is added only when non-empty, since the code, not the
    // text, opens or closes a notice.
    const auto line = [](const QString& code, const QString& text) {
      QJsonObject ev{{"type", "log"}, {"message", text}};
      if (!code.isEmpty()) ev.insert(QStringLiteral("code"), code);
      return ev;
    };
    // Steps are cumulative and list the notices after each event. Notices keep a fixed order, disk
    // then size then clock, whatever order they opened in: the size notice arrives after the clock
    // one but sits before it. The disk-full notice rewords the engine's line, keeping its detail
    // after "Disco lleno: ".
    const Step steps[] = {
        {line({}, QStringLiteral("otra cosa")), {}},
        // The words alone open nothing: the code decides.
        {line({}, full), {}},
        {line(QStringLiteral("journal_blocked"), full), {diskFull}},
        {line(QStringLiteral("clock_differs"), clock), {diskFull, clock}},
        {line(QStringLiteral("config_too_large"), big), {diskFull, bigShown, clock}},
        {line(QStringLiteral("journal_resumed"),
              QStringLiteral("registro durable disponible de nuevo; se reanudan las órdenes")),
         {bigShown, clock}},
        {line(QStringLiteral("config_fits"),
              QStringLiteral("la configuración del servidor vuelve a caber en el límite")),
         {clock}},
        {line(QStringLiteral("clock_agrees"),
              QStringLiteral("El reloj del equipo vuelve a coincidir con el del servidor")),
         {}},
        {line(QStringLiteral("journal_blocked"), full), {diskFull}},
        {QJsonObject{{"type", "exit"}, {"code", 0}}, {}},
    };
    Rig rig;
    rig.bringUp();
    // Notices belong to the connection area.
    QSignalSpy told(rig.controller.get(), &EngineController::connectionChanged);
    for (const Step& s : steps) {
      const QStringList before = rig.controller->notices();
      told.clear();
      rig.bridge->push(s.event);
      QCOMPARE(rig.controller->notices(), s.notices);
      // Whenever the list of notices changes, the connection area is told at least once.
      if (before != s.notices) QVERIFY(told.count() >= 1);
    }
    // Every line still reaches the activity log.
    QVERIFY(std::any_of(
        rig.controller->activity().begin(), rig.controller->activity().end(),
        [&](const ActivityEntry& e) { return e.message.contains(QStringLiteral("El reloj del equipo difiere")); }));
  }

  void activityLog() {
    Rig rig;
    AreaSpies spies(rig.controller.get());
    QSignalSpy logged(rig.controller.get(), &EngineController::activityChanged);
    // The second identical line folds into the first entry (count 2), and a log event without a
    // message adds nothing.
    rig.bridge->push(QJsonObject{{"type", "log"}, {"message", "uno"}});
    rig.bridge->push(QJsonObject{{"type", "log"}, {"message", "uno"}});
    rig.bridge->push(QJsonObject{{"type", "log"}});
    QCOMPARE(rig.controller->activity().size(), 1);
    QCOMPARE(rig.controller->activity().first().count, 2);
    // Two signals: the new entry and the fold; the message-less event emits none.
    QCOMPARE(logged.count(), 2);                         // only when the log moved
    QCOMPARE(spies.told(), QStringLiteral("activity"));  // and no other area

    // Bounded: past the limit the oldest entries go, and the log says how many went.
    const auto limit = EngineController::kActivityLimit;
    for (qsizetype i = 0; i < limit + 5; ++i) {
      rig.bridge->push(QJsonObject{{"type", "log"}, {"message", QString::number(i)}});
    }
    QCOMPARE(rig.controller->activity().size(), limit);
    QCOMPARE(rig.controller->activityDropped(), 6);  // "uno" and the lines 0 to 4
    QCOMPARE(rig.controller->activity().first().message, QStringLiteral("5"));
    QCOMPARE(rig.controller->activity().last().message, QString::number(limit + 4));
    // Clearing also resets the dropped count.
    rig.controller->clearActivity();
    QVERIFY(rig.controller->activity().isEmpty());
    QCOMPARE(rig.controller->activityDropped(), 0);
  }

  // An outage repeats the same engine line at every retry: a run of equal lines is kept once, with
  // how often and when first and last. Only consecutive repeats fold, so a copied log reads in
  // the order things happened; and never across an engine start.
  void repeatedLinesAreFolded() {
    Rig rig;
    rig.bringUp();
    rig.controller->clearActivity();
    const QString failed = QStringLiteral("engine API: fallo de conexión: Connection refused");
    const QString shown = QStringLiteral("No se pudo conectar con el servidor: Connection refused");
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(rig.clock.at->time_since_epoch()).count());
    // Three failures 2000 ms apart fold into one entry with count 3, first time t and last time t
    // + 4000.
    for (int round = 0; round < 3; ++round) {
      if (round > 0) rig.clock.advance(2000ms);
      rig.bridge->push(connection("sync", false, qPrintable(failed)));
    }
    const auto& log = rig.controller->activity();
    QCOMPARE(log.size(), 1);
    // The engine's connection-failure prefix is rewritten as "No se pudo conectar con el
    // servidor", keeping the detail after the colon.
    QCOMPARE(log[0].message, shown);
    QCOMPARE(log[0].count, 3);
    QCOMPARE(log[0].at, first);
    QCOMPARE(log[0].lastAt, first.addMSecs(4000));

    // Other lines fold only into the newest entry: a repeat after another line is a new entry
    // after it, the older one stays put.
    rig.controller->clearActivity();
    // "uno" after "otra cosa" is not consecutive with the first "uno", so it becomes a third
    // entry.
    for (const char* line : {"uno", "otra cosa", "uno"})
      rig.bridge->push(QJsonObject{{"type", "log"}, {"message", line}});
    QStringList messages;
    for (const auto& entry : log) messages << entry.message + " " + QString::number(entry.count);
    QCOMPARE(messages, QStringList({"uno 1", "otra cosa 1", "uno 1"}));

    // Ends and starts of the engine stay in their order, and a start is a fold barrier: the same
    // line before and after it is two entries.
    rig.controller->clearActivity();
    // Each exit and start is its own entry, in the order they happened.
    for (int i = 0; i < 2; ++i) {
      rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
      QVERIFY(finish(rig.controller->start()));
    }
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
    // Two starts that fail alike (an automatic restart after another): two entries.
    rig.bridge->startReply = failure(QStringLiteral("no arranca"));
    // Both starts fail with the same text and follow each other, yet each attempt is a fold
    // barrier, so they stay two entries.
    QVERIFY(finish(rig.controller->start()));
    QVERIFY(finish(rig.controller->start()));
    messages.clear();
    for (const auto& entry : log) messages << entry.message + " " + QString::number(entry.count);
    QCOMPARE(messages,
             QStringList({"Motor cerrado (código 0). 1", "Motor iniciado. Esperando conexión con el servidor. 1",
                          "Motor cerrado (código 0). 1", "Motor iniciado. Esperando conexión con el servidor. 1",
                          "Motor cerrado (código 0). 1", "no arranca 1", "no arranca 1"}));
  }

  // The header warns "Sin salida de audio" when no zone that should sound has an output: some
  // zone lost it and none plays.
  void noAudioOutput() {
    const QString lost = QStringLiteral("reproducir: salida Oto cerrada; reinicie el proceso");
    // A zone with an error whose code is "output_failed" counts as having lost its output; other
    // zones carry only a state.
    const auto zone = [&](const char* id, const char* state, bool outputLost) {
      QJsonObject z{{"zone_id", id}, {"state", state}};
      if (outputLost) z.insert("error", QJsonObject{{"code", "output_failed"}, {"message", lost}});
      return z;
    };
    // The warning holds when at least one zone lost its output and no zone is playing; an error of
    // another kind, or no zone playing with none lost, does not warn.
    const struct {
      const char* name;
      QJsonArray zones;
      bool warned;
    } cases[] = {
        {"every zone lost it", {zone("a", "error", true), zone("b", "error", true)}, true},
        {"one lost it, the other is stopped", {zone("a", "error", true), zone("b", "stopped", false)}, true},
        {"one lost it, the other plays", {zone("a", "error", true), zone("b", "playing", false)}, false},
        {"another error", {zone("a", "error", false)}, false},
        {"nothing plays", {zone("a", "stopped", false)}, false},
    };
    for (const auto& c : cases) {
      // A fresh rig per case, so a warning from one case cannot carry into the next.
      Rig rig;
      rig.bringUp();
      QSignalSpy told(rig.controller.get(), &EngineController::connectionChanged);
      rig.bridge->push(QJsonObject{{"type", "status"}, {"report", QJsonObject{{"zones", c.zones}}}});
      QVERIFY2(rig.controller->audioOutputLost() == c.warned, c.name);
      QVERIFY2((rig.controller->statusLabel() == QStringLiteral("Sin salida de audio")) == c.warned, c.name);
      // The warning belongs to the connection area: it is told when the warning appears and not
      // otherwise.
      QVERIFY2(told.isEmpty() != c.warned, c.name);
    }
  }

  // An outage is one entry however its channels' retries interleave with each other and with
  // other lines; its end is logged with how long it lasted. The next outage has its own entry.
  void outageIsOneEntry() {
    Rig rig;
    rig.bringUp();
    rig.controller->clearActivity();
    const auto messages = [&] {
      QStringList list;
      for (const auto& entry : rig.controller->activity()) list << entry.message + " " + QString::number(entry.count);
      return list;
    };
    const QString refused = QStringLiteral("No se pudo conectar con el servidor");
    // Twenty rounds 3000 ms apart, each with a failure on both channels, fold into one entry
    // counting 40, even with an unrelated line in round 10. The first failure is 3000 ms after the
    // start and the last at 60000 ms, so lastAt is began + 57000 ms.
    for (int round = 0; round < 20; ++round) {
      rig.clock.advance(3000ms);
      rig.bridge->push(connection("sync", false, "engine API: fallo de conexión"));
      rig.bridge->push(connection("heartbeat", false, "engine API: HTTP 503 ()"));
      if (round == 10) rig.bridge->push(QJsonObject{{"type", "log"}, {"message", "otra cosa"}});
    }
    QCOMPARE(messages(), QStringList({refused + " 40", "otra cosa 1"}));
    const QDateTime began = rig.controller->activity().first().at;
    QCOMPARE(rig.controller->activity().first().lastAt, began.addMSecs(57000));

    // The last failure was at began + 57000 ms; 68000 ms later is 125000 ms, read as "2 min 5 s".
    rig.clock.advance(68000ms);  // 2 min 5 s after the first failure
    rig.bridge->push(connection("sync", true));
    // Sync is back but heartbeat failed too, so the outage is not over and no recovery line
    // appears.
    QCOMPARE(messages().size(), 2);  // the heartbeat has not got through yet
    rig.bridge->push(connection("heartbeat", true));
    // The second heartbeat reconnect adds nothing: recovery is logged once.
    rig.bridge->push(connection("heartbeat", true));
    QCOMPARE(messages(),
             QStringList({refused + " 40", "otra cosa 1", "Conexión con el servidor recuperada tras 2 min 5 s. 1"}));

    rig.clock.advance(1000ms);
    // The next outage starts its own entry, and recovery 45000 ms later reads "45 s".
    rig.bridge->push(connection("sync", false, "engine API: fallo de conexión"));
    rig.clock.advance(45000ms);
    rig.bridge->push(connection("sync", true));
    QCOMPARE(messages().mid(3), QStringList({refused + " 1", "Conexión con el servidor recuperada tras 45 s. 1"}));

    // An outage that ends with the engine has no recovery line, and the next run starts afresh.
    rig.bridge->push(connection("sync", false, "engine API: fallo de conexión"));
    // Ending the outage with an exit logs no recovery; after the new start, a failure on the
    // session channel begins a new entry instead of folding into the one before the exit.
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
    QVERIFY(finish(rig.controller->start()));
    rig.bridge->push(connection("session", false, "engine API: fallo de conexión"));
    QCOMPARE(messages().mid(5), QStringList({refused + " 1", "Motor cerrado (código 0). 1",
                                             "Motor iniciado. Esperando conexión con el servidor. 1", refused + " 1"}));
  }

  // The engine says it cannot reach the server through failed connection events; the outage lasts
  // until every channel that failed has connected again, and it began with the first failure.
  void serverOutage() {
    Rig rig;
    rig.bringUp();
    QVERIFY(!rig.controller->serverUnreachable());
    QVERIFY(!rig.controller->unreachableSince());
    // unreachableSince is the clock time of the first failure, taken here just before it.
    const auto began = *rig.clock.at;
    rig.bridge->push(connection("sync", false, "engine API: fallo de conexión"));
    QVERIFY(rig.controller->serverUnreachable());
    QCOMPARE(*rig.controller->unreachableSince(), began);
    QVERIFY(rig.controller->fresh());  // status events keep coming: the music goes on

    rig.clock.advance(3000ms);
    rig.bridge->push(connection("heartbeat", false, "engine API: fallo de conexión"));
    // A failure on a second channel does not move the beginning.
    QCOMPARE(*rig.controller->unreachableSince(), began);
    rig.bridge->push(connection("sync", true));
    QVERIFY(rig.controller->serverUnreachable());  // the heartbeat has not got through yet
    rig.bridge->push(connection("heartbeat", true));
    QVERIFY(!rig.controller->serverUnreachable());
    QVERIFY(!rig.controller->unreachableSince());

    // A new outage has its own beginning; the engine's end closes it.
    rig.clock.advance(5000ms);
    // A failure without a message still begins an outage, at began + 3000 + 5000 ms.
    rig.bridge->push(connection("heartbeat", false));
    QCOMPARE(*rig.controller->unreachableSince(), began + 8000ms);
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
    QVERIFY(!rig.controller->serverUnreachable());
    QVERIFY(!rig.controller->unreachableSince());

    // A session that cannot be opened at start is an outage too, and a stop ends it.
    QVERIFY(finish(rig.controller->start()));
    // A failure on the session channel counts as an outage too.
    rig.bridge->push(connection("session", false, "engine API: fallo de conexión"));
    QVERIFY(rig.controller->serverUnreachable());
    QVERIFY(finish(rig.controller->stop()));
    QVERIFY(!rig.controller->serverUnreachable());
  }

  // A stop is visible as such while it lasts: against an engine that ignores it, until the bridge
  // gives up, kills it and says so.
  void stoppingAnEngineThatDoesNotAnswer() {
    // A real process bridge over the fake engine: "info" lets the inspection report a configured
    // engine, and "hang" is set only for the start, since the child reads the environment when it
    // is launched.
    qputenv("FAKE_ENGINE_MODE", "info");
    ProcessEngineBridgeOptions options;
    options.enginePath = QStringLiteral(FAKE_ENGINE_PATH);
    // A 1500 ms stop timeout leaves time to see the controller in its stopping state before the
    // bridge kills the engine.
    options.stopTimeout = 1500ms;
    EngineController controller(std::make_unique<ProcessEngineBridge>(options));
    QVERIFY(finish(controller.refresh()));
    QVERIFY(controller.configured());
    qputenv("FAKE_ENGINE_MODE", "hang");
    QVERIFY(finish(controller.start()));
    qunsetenv("FAKE_ENGINE_MODE");
    QVERIFY(controller.running());
    QVERIFY(!controller.stopping());

    auto stopped = controller.stop();
    // stopping and busy are set as soon as stop is called, before the bridge answers.
    QVERIFY(controller.stopping());
    QVERIFY(controller.busy());
    QVERIFY(finish(stopped));
    QVERIFY(!controller.stopping() && !controller.busy() && !controller.running());
    QCOMPARE(controller.error(),
             QStringLiteral("El motor no respondió a la parada y fue cerrado. Revisa el registro."));
  }

  void clearError() {
    Rig rig;
    EngineSettings s;
    s.server = QStringLiteral("https://musica.example.com");
    // Saving while unconfigured with an empty token is refused with a prompt for the token.
    QVERIFY(finish(rig.controller->save(s, QString())));
    QCOMPARE(rig.controller->error(), QStringLiteral("Ingresa el token del equipo generado en Laravel."));
    AreaSpies spies(rig.controller.get());
    // Clearing tells only the error area; a second clear with nothing to clear tells nobody.
    rig.controller->clearError();
    QVERIFY(rig.controller->error().isEmpty());
    QCOMPARE(spies.told(), QStringLiteral("error"));
    rig.controller->clearError();
    QCOMPARE(spies.told(), QString());  // nothing to clear, nothing to tell
  }

  void inspection() {
    Rig rig;
    rig.bridge->inspectReply = json(kInfo);
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.controller->settings().mode, QStringLiteral("mono"));

    // Another protocol changes nothing but busy and error.
    QJsonObject other = json(kInfo);
    // Protocol 2 makes the reply incompatible, so its other members are ignored: the version stays
    // 0.8.4 and configured stays true.
    other["protocol"] = 2;
    other["version"] = "9.9";
    other["configured"] = false;
    rig.bridge->inspectReply = other;
    QSignalSpy busy(rig.controller.get(), &EngineController::lifecycleChanged);
    QSignalSpy settingsTold(rig.controller.get(), &EngineController::settingsChanged);
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.controller->error(), QStringLiteral("El ejecutable no es compatible con esta interfaz."));
    QCOMPARE(rig.controller->version(), QStringLiteral("0.8.4"));
    QVERIFY(rig.controller->configured());
    QVERIFY(!rig.controller->busy());
    // lifecycleChanged fires twice, once as busy begins and once as it ends, with no settings
    // change.
    QCOMPARE(busy.count(), 2);  // busy, then not
    QCOMPARE(settingsTold.count(), 0);

    // A configuration error still updates what the reply carries, then shows its text.
    QJsonObject broken = json(R"({"protocol":1,"version":"0.9.0","configured":false,"running":false,
        "capabilities":["play",5],"drivers":["B"],"driver_error":"sin registro",
        "configuration_error":"credencial de otro usuario"})");
    // The capability list keeps only string entries ("play", not 5); the driver error and the
    // configuration error are taken, the latter becoming the error text; with no settings member
    // the old settings stay.
    rig.bridge->inspectReply = broken;
    // Marked dirty first, to show a reply with a configuration error does not clear the form's
    // edits.
    rig.controller->markDirty();
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.controller->error(), QStringLiteral("credencial de otro usuario"));
    QCOMPARE(rig.controller->version(), QStringLiteral("0.9.0"));
    QCOMPARE(rig.controller->drivers(), QStringList({"B"}));
    QCOMPARE(rig.controller->capabilityList(), QStringList({"play"}));
    QCOMPARE(rig.controller->driverError(), QStringLiteral("sin registro"));
    QVERIFY(!rig.controller->configured());
    QVERIFY(rig.controller->dirty());  // only a clean inspection clears the form's edits
    QCOMPARE(rig.controller->settings().mode, QStringLiteral("mono"));  // no settings: the old ones stay

    // A failing inspection shows the bridge's text as the error.
    rig.bridge->inspectReply = failure(QStringLiteral("El motor devolvió un error (3)."));
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.controller->error(), QStringLiteral("El motor devolvió un error (3)."));
  }

  void save() {
    Rig rig;
    EngineSettings s;
    s.server = QStringLiteral("http://musica.example.com");
    // A plain HTTP address is refused before the bridge is asked to configure anything.
    auto invalid = rig.controller->save(s, QStringLiteral("tok"));
    QVERIFY(finish(invalid) && !invalid.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("Ingresa una dirección HTTPS sin credenciales ni parámetros."));
    QVERIFY(rig.bridge->configured.isEmpty());

    s.server = QStringLiteral("https://musica.example.com");
    // While unconfigured, a token of only spaces counts as empty and is refused.
    auto noToken = rig.controller->save(s, QStringLiteral("   "));
    QVERIFY(finish(noToken) && !noToken.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("Ingresa el token del equipo generado en Laravel."));
    QVERIFY(rig.bridge->configured.isEmpty());

    rig.bridge->inspectReply = json(kInfo);
    rig.controller->markDirty();
    // The token is trimmed before sending; a successful save runs one inspection, which clears the
    // edits and leaves the controller configured.
    auto saved = rig.controller->save(s, QStringLiteral("  tok  "));
    QVERIFY(finish(saved) && saved.result());
    QCOMPARE(rig.bridge->configured.last().value("token").toString(), QStringLiteral("tok"));
    QCOMPARE(rig.bridge->inspections, 1);
    QVERIFY(!rig.controller->dirty() && !rig.controller->busy() && rig.controller->configured());
    QCOMPARE(rig.controller->activity().last().message, QStringLiteral("Configuración guardada en el motor."));

    // Once configured, an empty token keeps the stored credential.
    auto keep = rig.controller->save(s, QString());
    // Once configured, an empty token is accepted and sent as an empty string.
    QVERIFY(finish(keep) && keep.result());
    QCOMPARE(rig.bridge->configured.last().value("token").toString(), QString());

    // The bridge's refusal text becomes the error, and busy is cleared.
    rig.bridge->configureReply = failure(QStringLiteral("credencial vacia"));
    auto refused = rig.controller->save(s, QStringLiteral("tok"));
    QVERIFY(finish(refused) && !refused.result());
    QCOMPARE(rig.controller->error(), QStringLiteral("credencial vacia"));
    QVERIFY(!rig.controller->busy());

    QVERIFY(finish(rig.controller->start()));
    // While the engine runs, save is refused.
    auto whileRunning = rig.controller->save(s, QStringLiteral("tok"));
    QVERIFY(finish(whileRunning) && !whileRunning.result());
  }

  void startAndStop() {
    Rig rig;
    rig.bridge->inspectReply = json(kInfo);
    QVERIFY(finish(rig.controller->refresh()));
    rig.controller->markDirty();
    QVERIFY(finish(rig.controller->start()));
    // Unsaved edits block the start, so the bridge is never asked.
    QCOMPARE(rig.bridge->starts, 0);  // unsaved edits first

    // A clean inspection clears the edits, so the next start reaches the bridge.
    QVERIFY(finish(rig.controller->refresh()));
    rig.bridge->startReply = failure(QStringLiteral("El motor ya está iniciado."));
    // When the bridge refuses the start, the controller is neither running nor busy and shows the
    // bridge's text.
    QVERIFY(finish(rig.controller->start()));
    QVERIFY(!rig.controller->running() && !rig.controller->busy());
    QCOMPARE(rig.controller->error(), QStringLiteral("El motor ya está iniciado."));

    rig.bridge->startReply = {};
    rig.bridge->stopReply =
        failure(QStringLiteral("El motor no respondió a la parada y fue cerrado. Revisa el registro."));
    QVERIFY(finish(rig.controller->start()));
    QVERIFY(rig.controller->running());
    // Even when the stop reports an error, the controller ends not running and shows that error.
    QVERIFY(finish(rig.controller->stop()));
    QVERIFY(!rig.controller->running() && !rig.controller->busy());
    QVERIFY(rig.controller->error().startsWith("El motor no respondió a la parada"));
  }

  void incompatibleEvents() {
    Rig rig;
    rig.bringUp();
    QCOMPARE(rig.controller->zones().size(), 2);
    QCOMPARE(rig.controller->zones()[0].name, QStringLiteral("Terraza"));
    QCOMPARE(rig.controller->zones()[1].name, QStringLiteral("Zona z2"));
    // Each event is malformed in one way: no report, a string volume, a string revision, a result
    // without its result member, a numeric message, an exit without a code.
    const QList<QJsonObject> bad = {
        json(R"({"type":"status"})"),
        json(R"({"type":"status","report":{"zones":[{"zone_id":"z9","volume":"alto"}]}})"),
        json(R"({"type":"status","report":{"applied_config_revision":"8"}})"),
        json(R"({"type":"command_result","request_id":"x"})"),
        json(R"({"type":"connection","channel":"sync","connected":true,"message":4})"),
        json(R"({"type":"exit"})"),
    };
    for (const auto& event : bad) {
      rig.controller->clearActivity();
      rig.bridge->push(event);
      // Each malformed event sets the incompatible-event error and leaves the earlier zones and
      // revision in place.
      QCOMPARE(rig.controller->error(),
               QStringLiteral("El motor envió un evento incompatible. Revisa la versión del ejecutable."));
      QCOMPARE(rig.controller->zones().size(), 2);  // the previous zones stay
      QCOMPARE(rig.controller->appliedConfigRevision(), 7);
    }
    // An unknown event type is ignored: the engine is still seen as running.
    rig.bridge->push(json(R"({"type":"heartbeat_v2"})"));  // unknown types are ignored
    QVERIFY(rig.controller->running());
  }

  void disposeCancelsAndStopsNotifying() {
    Rig rig;
    rig.bringUp();
    auto pause = rig.controller->playback("z1", "pause");
    AreaSpies spies(rig.controller.get());
    // Disposing settles the waiting pause as failed, and a status pushed afterwards tells no area.
    QVERIFY(finish(rig.controller->dispose()));
    QVERIFY(finish(pause) && !pause.result());
    rig.bridge->push(status());
    QCOMPARE(spies.told(), QString());
  }
};

// Runs the controller suite through QTest::qExec and returns its result, the number of failed
// tests.
int runControllerTests(int argc, char** argv) {
  ControllerTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "controller_test.moc"
