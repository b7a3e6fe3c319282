// Unattended operation: the switches and where they are kept, the logon entries (XDG files in a
// temporary folder, the Run value through a stand-in key), the restart schedule with a clock and
// timer the test moves, and the rule for resuming zones after a restart.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>

#include "controllers/unattended_controller.hpp"
#include "services/autostart.hpp"
#include "services/restart_registration.hpp"
#include "services/unattended_store.hpp"
#include "test_support.hpp"
#include "views/state/engine_view_state.hpp"

using namespace lirato::desktop;
using namespace std::chrono_literals;
using lirato::desktop::testing::FakeBridge;
using lirato::desktop::testing::finish;
using lirato::desktop::testing::json;
using lirato::desktop::testing::kConfiguredInfo;
using lirato::desktop::testing::ManualClock;

namespace {

// The Run key as a map, failing every call while `failure` is set.
class FakeRunKey final : public RunKey {
 public:
  std::map<std::wstring, std::wstring> values;
  std::wstring failure;

  std::expected<std::optional<std::wstring>, std::wstring> read(const std::wstring& name) const override {
    if (!failure.empty()) return std::unexpected(failure);
    auto it = values.find(name);
    return it == values.end() ? std::optional<std::wstring>() : std::optional<std::wstring>(it->second);
  }
  std::expected<void, std::wstring> write(const std::wstring& name, const std::wstring& data) override {
    if (!failure.empty()) return std::unexpected(failure);
    values[name] = data;
    return {};
  }
  std::expected<void, std::wstring> remove(const std::wstring& name) override {
    if (!failure.empty()) return std::unexpected(failure);
    values.erase(name);
    return {};
  }
};

// A one-shot timer that fires only when the test says so.
struct TimerState {
  bool armed = false;
  std::chrono::milliseconds delay{0};
  std::function<void()> fire;
};
class FakeTimer final : public OneShotTimer {
 public:
  explicit FakeTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    state_->armed = true;
    state_->delay = delay;
    state_->fire = std::move(fire);
  }
  void stop() override { state_->armed = false; }

 private:
  std::shared_ptr<TimerState> state_;
};

QJsonObject exitEvent(int code) { return QJsonObject{{"type", "exit"}, {"code", code}}; }
QJsonObject syncEvent(bool connected = true) {
  return QJsonObject{{"type", "connection"}, {"channel", "sync"}, {"connected", connected}};
}

// One zone for a status event: report entry and details.
struct Zone {
  QString id;
  QString state;
  QString song;
  QString playlistId = "p1";
  QStringList songs = {"s1", "s2", "s3"};
};

// A zone's error as the engine reports it: a song's own failure unless marked as the output's.
struct ZoneError {
  ZoneError() : ZoneError(QString()) {}
  ZoneError(const QString& text, QString failure = "audio_download_failed") : message(text), code(std::move(failure)) {}
  ZoneError(const char* text) : ZoneError(QString::fromUtf8(text)) {}
  QString message;
  QString code;
};
ZoneError outputLost(const QString& text) { return ZoneError(text, "output_failed"); }

// `errors`: the error of some zones, by zone id.
QJsonObject status(const QList<Zone>& zones, const QHash<QString, ZoneError>& errors = {}) {
  QJsonArray entries;
  QJsonArray details;
  for (const auto& z : zones) {
    QJsonObject entry{{"zone_id", z.id},
                      {"state", z.state},
                      {"playlist_id", z.playlistId},
                      {"song_id", z.song.isEmpty() ? QJsonValue() : QJsonValue(z.song)},
                      {"volume", 50}};
    if (errors.contains(z.id)) {
      const ZoneError& e = errors.find(z.id).value();
      entry["error"] = QJsonObject{{"code", e.code}, {"message", e.message}};
    }
    entries.append(entry);
    details.append(QJsonObject{{"zone_id", z.id},
                               {"name", "Zona " + z.id.toUpper()},
                               {"playlist", "Lista " + z.playlistId},
                               {"songs", QJsonArray::fromStringList(z.songs)}});
  }
  return QJsonObject{{"type", "status"},
                     {"report", QJsonObject{{"applied_config_revision", 3}, {"zones", entries}}},
                     {"zones", details}};
}

QJsonObject result(const QString& id, const char* outcome) {
  return QJsonObject{{"type", "command_result"}, {"request_id", id}, {"result", QJsonObject{{"outcome", outcome}}}};
}

// The system's restart of the app after a crash, as a record of what was asked.
struct RestartState {
  std::optional<std::wstring> arguments;  // registered with these
  std::wstring failure;
};
class FakeRestartRegistration final : public RestartRegistration {
 public:
  explicit FakeRestartRegistration(std::shared_ptr<RestartState> state) : state_(std::move(state)) {}
  bool supported() const override { return true; }
  std::expected<void, std::wstring> enable(const std::wstring& arguments) override {
    if (!state_->failure.empty()) return std::unexpected(state_->failure);
    state_->arguments = arguments;
    return {};
  }
  std::expected<void, std::wstring> disable() override {
    if (!state_->failure.empty()) return std::unexpected(state_->failure);
    state_->arguments.reset();
    return {};
  }

 private:
  std::shared_ptr<RestartState> state_;
};

const QString kCallbackStopped = QStringLiteral(
    "el driver ASIO dejo de llamar al callback durante 1000 ms; reinicia el Engine para recuperar la salida");
const QString kNoJackServer = QStringLiteral("no hay un servidor JACK en marcha (estado 0x11)");

// The controller over a bridge without a process, the unattended controller over a real
// preferences folder, and a steady clock and restart timer the test moves.
struct Rig {
  QTemporaryDir dir;
  ManualClock clock;
  std::shared_ptr<std::chrono::steady_clock::time_point> steady =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::shared_ptr<TimerState> timer = std::make_shared<TimerState>();
  std::shared_ptr<FakeRunKey> runKey = std::make_shared<FakeRunKey>();
  FakeBridge* bridge = new FakeBridge;
  std::unique_ptr<EngineController> controller;
  std::shared_ptr<UnattendedStore> store;
  std::unique_ptr<UnattendedController> unattended;

  explicit Rig(UnattendedSettings stored = {}) {
    EngineControllerOptions o;
    o.now = clock.fn();
    controller = std::make_unique<EngineController>(std::unique_ptr<PlaybackEngineBridge>(bridge), o);
    store = std::make_shared<UnattendedStore>(dir.path() + "/Lirato");
    if (stored != UnattendedSettings{}) QVERIFY(store->writeSettings(stored));
    make();
  }

  void make() {
    EngineSupervisorOptions s;
    auto at = steady;
    s.now = [at] { return *at; };
    unattended = std::make_unique<UnattendedController>(
        controller.get(), store, std::make_unique<RunKeyAutostart>(runKey, "C:/Program Files/LiratoSound"),
        std::make_unique<FakeTimer>(timer), s);
  }

  void configure() {
    bridge->inspectReply = json(kConfiguredInfo);
    QVERIFY(finish(controller->refresh()));
  }
  void start() {
    QVERIFY(finish(controller->start()));
    QVERIFY(controller->running());
  }
  void run(std::chrono::milliseconds d) { *steady += d; }
  void fire() {
    QVERIFY(timer->armed);
    timer->armed = false;
    timer->fire();
  }
  QStringList log() const {
    QStringList lines;
    for (const auto& e : controller->activity()) lines.append(e.message);
    return lines;
  }
  // Answers request `i` as the engine would (a play first as pending).
  void answer(qsizetype i, const char* outcome = "succeeded") {
    const QString id = bridge->sent[i].value("request_id").toString();
    if (bridge->sent[i].value("action") == "play") bridge->push(result(id, "pending"));
    bridge->push(result(id, outcome));
  }
  QString request(qsizetype i) const {
    const QJsonObject& r = bridge->sent[i];
    return r.value("zone_id").toString() + ":" + r.value("action").toString() + ":" + r.value("song_id").toString();
  }
};

QString fileText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class UnattendedTest : public QObject {
  Q_OBJECT

 private slots:
  void switchesAreOffAndStored() {
    Rig rig;
    QVERIFY(!rig.unattended->startWithSystem() && !rig.unattended->startEngineOnOpen() &&
            !rig.unattended->restartEngine() && !rig.unattended->resumeZones());
    QVERIFY(!QFile::exists(rig.dir.path() + "/Lirato/unattended.json"));  // nothing written until a switch moves

    rig.unattended->setRestartEngine(true);
    rig.unattended->setResumeZones(true);
    QCOMPARE(rig.store->readSettings(), (UnattendedSettings{false, true, true}));
    QVERIFY(!QFile::exists(rig.dir.path() + "/Lirato/unattended.json.tmp"));
    rig.make();  // as the next start of the app reads them
    QVERIFY(rig.unattended->restartEngine() && rig.unattended->resumeZones() && !rig.unattended->startEngineOnOpen());

    // A damaged file reads as all off, and the engine's own configuration is never touched.
    QFile damaged(rig.dir.path() + "/Lirato/unattended.json");
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{\"restart_engine\": tru");
    damaged.close();
    QCOMPARE(rig.store->readSettings(), UnattendedSettings{});
    QCOMPARE(QDir(rig.dir.path() + "/Lirato").entryList(QDir::Files), QStringList{"unattended.json"});

    // A folder that cannot be written keeps the switch as it was and says why.
    Rig blocked;
    QFile file(blocked.dir.path() + "/Lirato");
    QVERIFY(file.open(QIODevice::WriteOnly));  // a file where the folder should be
    file.close();
    blocked.unattended->setStartEngineOnOpen(true);
    QVERIFY(!blocked.unattended->startEngineOnOpen());
    QVERIFY(blocked.unattended->message().startsWith("No se pudo guardar el ajuste: "));
    QCOMPARE(blocked.log().last(), blocked.unattended->message());
  }

  void runValueThroughTheWindowsSeam() {
    Rig rig;
    rig.unattended->setStartWithSystem(true);
    QVERIFY(rig.unattended->startWithSystem());
    QCOMPARE(rig.runKey->values.size(), std::size_t(1));
    QCOMPARE(QString::fromStdWString(rig.runKey->values.at(L"LiratoSound")),
             QStringLiteral(R"("C:\Program Files\LiratoSound\desktop.exe" --start-engine --minimized)"));
    rig.unattended->setStartWithSystem(false);
    QVERIFY(!rig.unattended->startWithSystem());
    QVERIFY(rig.runKey->values.empty());
    rig.unattended->setStartWithSystem(false);  // removing what is not there is fine
    QVERIFY(rig.unattended->message().isEmpty());

    // What the installer wrote counts as on; a key that cannot be written leaves it and says why.
    rig.runKey->values[L"LiratoSound"] = L"\"C:\\LiratoSound\\desktop.exe\" --start-engine --minimized";
    rig.make();
    QVERIFY(rig.unattended->startWithSystem());
    rig.runKey->values[L"LiratoSound"] = L"x";
    rig.runKey->failure = L"Acceso denegado.";
    rig.unattended->setStartWithSystem(false);
    QVERIFY(rig.unattended->startWithSystem());
    QCOMPARE(rig.unattended->message(), QStringLiteral("No se pudo cambiar el inicio automático: Acceso denegado."));
    QCOMPARE(runValueData("D:\\Apps\\Lirato\\"),
             QStringLiteral(R"("D:\Apps\Lirato\desktop.exe" --start-engine --minimized)"));
  }

  void xdgEntryWrittenAndRemoved() {
    QTemporaryDir home;
    const QString folder = home.path() + "/config/autostart";
    const QString program = home.path() + "/Lirato Sound $HOME \"x\" 100%/desktop";
    XdgAutostart entry(folder, program);
    QCOMPARE(entry.enabled(), Outcome<bool>(false));
    QVERIFY(entry.enable());
    QCOMPARE(entry.enabled(), Outcome<bool>(true));
    const QString text = fileText(folder + "/liratosound.desktop");
    QVERIFY(text.startsWith("[Desktop Entry]\nType=Application\nName=LiratoSound\n"));
    // Quoted, with $ " \ escaped for the Exec rules and the backslashes escaped again for the file.
    const QString quoted = QString(program).replace("$", "\\\\$").replace("\"", "\\\\\"").replace("%", "%%");
    QVERIFY2(text.contains("\nExec=\"" + quoted + "\" --start-engine --minimized\n"), qPrintable(text));
    QVERIFY(!QFile::exists(folder + "/liratosound.desktop.tmp"));
    QVERIFY(entry.disable());
    QCOMPARE(entry.enabled(), Outcome<bool>(false));
    QVERIFY(entry.disable());
    // A program path with a line break would add lines to the entry: refused.
    QVERIFY(!XdgAutostart(folder, "/opt/x\nExec=/bin/sh").enable());
    QVERIFY(!QFile::exists(folder + "/liratosound.desktop"));

    // The folder follows XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    struct Case {
      const char* config;
      QString expected;
    };
    const Case cases[] = {{"/srv/cfg", "/srv/cfg/autostart"},
                          {"", home.path() + "/.config/autostart"},
                          {"relativo/cfg", home.path() + "/.config/autostart"}};
    qputenv("HOME", home.path().toUtf8());
    for (const auto& c : cases) {
      qputenv("XDG_CONFIG_HOME", c.config);
      QCOMPARE(xdgAutostartFolder(), Outcome<QString>(c.expected));
    }
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("HOME", savedHome);
  }

  // The waits between restarts, given how long each engine ran before it ended with an error.
  void restartSchedule() {
    struct Step {
      std::chrono::milliseconds ran;
      std::chrono::milliseconds wait;  // 0: started again at once
    };
    const std::vector<Step> steps = {
        {1s, 0s},
        {1s, 2s},
        {1s, 4s},
        {2s, 8s},
        {1s, 16s},
        {1s, 32s},
        {1s, 64s},
        {1s, 128s},
        {1s, 256s},
        {1s, 300s},
        {1s, 300s},
        {90s, 0s},  // had been running for a while: at once, though
                    // the schedule goes on
        {1s, 300s},
        {11min, 0s},  // ten minutes of running start the schedule again
        {1s, 2s},
    };
    Rig rig(UnattendedSettings{false, true, false});
    rig.configure();
    rig.start();
    int starts = rig.bridge->starts;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& step = steps[i];
      rig.run(step.ran);
      rig.bridge->push(exitEvent(1));
      if (step.wait == 0s) {
        QVERIFY2(!rig.timer->armed, qPrintable(QString::number(i)));
        QCOMPARE(rig.bridge->starts, ++starts);
        QVERIFY(rig.controller->running());
        continue;
      }
      QVERIFY2(rig.timer->armed, qPrintable(QString::number(i)));
      QCOMPARE(rig.timer->delay, step.wait);
      QVERIFY(rig.controller->restartPending() && !rig.controller->running());
      QCOMPARE(rig.bridge->starts, starts);
      QCOMPARE(rig.log().last(), QStringLiteral("Reinicio automático en %1 s.").arg(step.wait.count() / 1000));
      rig.run(step.wait - 1500ms);
      QCOMPARE(rig.unattended->restartNote(), QStringLiteral("Reinicio automático en 2 s"));
      rig.run(1500ms);
      rig.fire();
      QCOMPARE(rig.bridge->starts, ++starts);
      QVERIFY(!rig.controller->restartPending());
      QVERIFY(rig.unattended->restartNote().isEmpty());
    }
    QVERIFY(rig.log().contains("Reinicio automático del motor (intento 1)."));
    QVERIFY(rig.log().contains("Reinicio automático del motor (intento 3)."));
  }

  // Ends the user asked for, clean ends and ends with the switch off are not restarted.
  void onlyUnexpectedEndsRestart() {
    struct Case {
      const char* name;
      bool enabled;
      int code;
      bool userStop;
      bool restarted;
    };
    const Case cases[] = {{"error", true, 1, false, true},
                          {"killed", true, -9, false, true},
                          {"clean end", true, 0, false, false},
                          {"switch off", false, 1, false, false},
                          {"stop killed after its time-out", true, -9, true, false}};
    for (const auto& c : cases) {
      Rig rig(UnattendedSettings{false, c.enabled, false});
      rig.configure();
      rig.start();
      if (c.userStop) {
        rig.bridge->stopReply = std::unexpected(QStringLiteral("El motor no respondió a la parada y fue cerrado."));
        auto stopping = rig.controller->stop();
        rig.bridge->push(exitEvent(c.code));  // the bridge kills it and reports the end
        QVERIFY(finish(stopping));
      } else {
        rig.bridge->push(exitEvent(c.code));
      }
      QVERIFY2((rig.bridge->starts == 2) == c.restarted, c.name);
      QVERIFY2(!rig.timer->armed, c.name);
    }
  }

  void stopCancelsAWaitingRestart() {
    Rig rig(UnattendedSettings{false, true, false});
    EngineViewState view(rig.controller.get());
    rig.configure();
    rig.start();
    rig.bridge->push(exitEvent(1));  // restarted at once
    rig.run(1s);
    rig.bridge->push(exitEvent(1));
    QVERIFY(rig.timer->armed && rig.controller->restartPending());
    // The engine counts as on: the toggle says stop, and stopping cancels the wait.
    QVERIFY(view.canToggleEngine());
    view.toggleEngine();
    QVERIFY(!rig.timer->armed && !rig.controller->restartPending());
    QCOMPARE(rig.log().last(), QStringLiteral("Reinicio automático cancelado."));
    QCOMPARE(rig.bridge->stops, 0);
    QCOMPARE(rig.bridge->starts, 2);
    // A person took over: the next unexpected end is restarted at once again.
    view.toggleEngine();
    QCOMPARE(rig.bridge->starts, 3);
    rig.run(1s);
    rig.bridge->push(exitEvent(1));
    QCOMPARE(rig.bridge->starts, 4);
    view.dispose();
  }

  // An engine that refuses to start the same way three times in a row is not started blindly
  // again: a saved configuration tries at once, otherwise once an hour; a different refusal
  // counts afresh.
  void theSameRefusalStopsTheBlindRestarts() {
    using namespace std::chrono_literals;
    Rig rig(UnattendedSettings{false, true, false});
    rig.configure();
    rig.start();
    const auto refuse = [&](const char* message) {
      rig.run(1s);
      rig.bridge->push(QJsonObject{{"type", "startup_error"}, {"code", "journal"}, {"message", message}});
      rig.bridge->push(exitEvent(1));
    };
    const QString refused = QStringLiteral(
        "El motor no puede arrancar: registro durable corrupto: byte 33. Se volverá a intentar al guardar la "
        "configuración, al pulsar «Iniciar motor» o dentro de una hora.");
    refuse("registro durable corrupto: byte 33");
    QCOMPARE(rig.bridge->starts, 2);  // the first end: at once
    refuse("registro durable corrupto: byte 33");
    QVERIFY(rig.timer->armed && rig.timer->delay == 2s);
    rig.run(2s);
    rig.fire();
    QCOMPARE(rig.bridge->starts, 3);
    refuse("registro durable corrupto: byte 33");
    QVERIFY(rig.timer->armed);
    QCOMPARE(rig.timer->delay, std::chrono::milliseconds(1h));
    QCOMPARE(rig.log().last(), refused);
    QCOMPARE(rig.bridge->starts, 3);
    // The status card says it in place of the hour's countdown.
    QCOMPARE(rig.unattended->refusalNote(), refused);
    QCOMPARE(rig.unattended->restartNote(), QString());

    // The settings are saved (as the form saves them): tried at once. The same refusal waits
    // the hour again.
    rig.controller->saveSettings(rig.controller->settings().toVariantMap(), QString());
    QTRY_COMPARE(rig.bridge->starts, 4);
    QTRY_VERIFY(rig.controller->running());
    QCOMPARE(rig.unattended->refusalNote(), QString());
    refuse("registro durable corrupto: byte 33");
    QCOMPARE(rig.timer->delay, std::chrono::milliseconds(1h));
    rig.run(1h);
    rig.fire();
    QCOMPARE(rig.bridge->starts, 5);

    // Another refusal is news: the ordinary schedule again.
    refuse("driver ASIO \"X\" no encontrado");
    QVERIFY(!rig.timer->armed || rig.timer->delay < std::chrono::milliseconds(1h));
    QVERIFY(rig.log().last() != refused);
    QCOMPARE(rig.unattended->refusalNote(), QString());
  }

  // A restart whose time comes while the form holds unsaved edits waits until they are saved.
  void restartWaitsForASave() {
    Rig rig(UnattendedSettings{false, true, false});
    rig.configure();
    rig.start();
    rig.bridge->push(exitEvent(1));
    rig.run(1s);
    rig.bridge->push(exitEvent(1));
    QVERIFY(rig.timer->armed);

    EngineSettings settings = rig.controller->settings();
    rig.controller->markDirty();
    rig.run(2s);
    rig.fire();
    QCOMPARE(rig.bridge->starts, 2);  // unsaved edits in the form: it waits
    QCOMPARE(rig.unattended->restartNote(), QStringLiteral("Reinicio automático pendiente"));
    auto saved = rig.controller->save(settings, QString());
    QVERIFY(finish(saved) && saved.result());
    // The save ran desktop-configure and desktop-info first; only then the engine started.
    QCOMPARE(rig.bridge->configured.size(), 1);
    QCOMPARE(rig.bridge->starts, 3);
    QVERIFY(rig.controller->running());
    QVERIFY(rig.unattended->restartNote().isEmpty());
  }

  void startsOnOpenWhenConfigured() {
    struct Case {
      const char* name;
      bool switchOn;
      bool forced;
      bool configured;
      bool elsewhere;
      bool started;
    };
    const Case cases[] = {{"switch on", true, false, true, false, true},
                          {"--start-engine", false, true, true, false, true},
                          {"switch off", false, false, true, false, false},
                          {"not configured", true, false, false, false, false},
                          {"running elsewhere", true, false, true, true, false}};
    for (const auto& c : cases) {
      Rig rig(UnattendedSettings{c.switchOn, false, false});
      QJsonObject info = json(kConfiguredInfo);
      info["configured"] = c.configured;
      info["running"] = c.elsewhere;
      rig.bridge->inspectReply = info;
      QSignalSpy opened(rig.unattended.get(), &UnattendedController::startedOnOpen);
      auto first = rig.controller->refresh();
      rig.unattended->openWith(first, c.forced);
      QVERIFY(finish(first));
      QTRY_COMPARE_WITH_TIMEOUT(rig.bridge->starts, c.started ? 1 : 0, 10000);
      QCOMPARE(opened.count(), c.started ? 1 : 0);
    }
  }

  // What is remembered of each zone, and what comes back after the engine restarts.
  void resumeRule() {
    Rig rig(UnattendedSettings{false, true, true});
    rig.configure();
    rig.start();
    rig.bridge->push(status({{"a", "playing", "s2"},
                             {"b", "paused", "s1"},
                             {"c", "stopped", "s1"},
                             {"d", "loading", "s3"},  // a play whose outcome is not known yet
                             {"e", "playing", "s3"},
                             {"f", "playing", "s1"},
                             {"g", "playing", "s1", "p9"}}));
    QStringList remembered;
    for (const auto& z : rig.store->readZones()) remembered.append(z.zoneId + ":" + z.state + ":" + z.songId);
    QCOMPARE(remembered, (QStringList{"a:playing:s2", "b:paused:s1", "e:playing:s3", "f:playing:s1", "g:playing:s1"}));

    // The engine is killed and started again at once. Until it has synchronised once, the
    // stopped zones of the fresh engine neither resume nor wipe what was remembered.
    rig.run(5min);
    rig.bridge->push(exitEvent(-9));
    QCOMPARE(rig.bridge->starts, 2);
    const QList<Zone> fresh = {{"a", "stopped", "s1"},
                               {"b", "stopped", "s1"},
                               {"c", "stopped", "s1"},
                               {"d", "stopped", "s1"},
                               {"e", "stopped", "s1", "p1", {"s1", "s2"}},  // its song left the playlist
                               {"f", "loading", "s2"},                      // the server played it meanwhile
                               {"g", "stopped", "s1", "p2"}};               // another playlist now
    rig.bridge->push(status(fresh));
    QVERIFY(rig.bridge->sent.isEmpty());
    QCOMPARE(rig.store->readZones().size(), 5);
    rig.bridge->push(syncEvent());
    rig.bridge->push(status(fresh));

    // Every zone is asked at once: a plays its song; b plays and, once it plays, pauses.
    QCOMPARE(rig.bridge->sent.size(), 2);
    QCOMPARE(rig.request(0), QStringLiteral("a:play:s2"));
    QCOMPARE(rig.request(1), QStringLiteral("b:play:s1"));
    QVERIFY(rig.log().contains("Reanudando zona Zona A tras un reinicio"));
    QVERIFY(rig.log().contains("Reanudando zona Zona B tras un reinicio"));
    rig.answer(1);
    QTRY_COMPARE(rig.bridge->sent.size(), 3);
    QCOMPARE(rig.request(2), QStringLiteral("b:pause:"));
    rig.answer(0);
    rig.answer(2);
    QTRY_VERIFY(!rig.unattended->resume()->resuming());
    QCOMPARE(rig.bridge->sent.size(), 3);  // c stays stopped, d was never confirmed, e, f and g are left
    // Until a status shows the resumed zones, the stale one that started the resume does not
    // make them forgotten; e and g are forgotten, f follows what the engine reports (loading).
    remembered.clear();
    for (const auto& z : rig.store->readZones()) remembered.append(z.zoneId + ":" + z.state + ":" + z.songId);
    QCOMPARE(remembered, (QStringList{"a:playing:s2", "b:paused:s1"}));

    // Later statuses resume nothing more; what the engine now reports is what is remembered.
    rig.bridge->push(status({{"a", "playing", "s2"},
                             {"b", "paused", "s1"},
                             {"c", "stopped", "s1"},
                             {"d", "stopped", "s1"},
                             {"e", "stopped", "s1", "p1", {"s1", "s2"}},
                             {"f", "playing", "s2"},
                             {"g", "stopped", "s1", "p2"}}));
    QCOMPARE(rig.bridge->sent.size(), 3);
    remembered.clear();
    for (const auto& z : rig.store->readZones()) remembered.append(z.zoneId + ":" + z.state + ":" + z.songId);
    QCOMPARE(remembered, (QStringList{"a:playing:s2", "b:paused:s1", "f:playing:s2"}));
  }

  // An end while zones are being resumed leaves the rest for the next start; a resume the engine
  // refuses is not tried again.
  void resumeSurvivesAnotherEnd() {
    Rig rig(UnattendedSettings{false, true, true});
    rig.configure();
    rig.start();
    rig.bridge->push(status({{"a", "playing", "s1"}, {"b", "playing", "s2"}}));
    rig.run(5min);
    rig.bridge->push(exitEvent(1));
    rig.bridge->push(syncEvent());
    rig.bridge->push(status({{"a", "stopped", "s1"}, {"b", "stopped", "s1"}}));
    QCOMPARE(rig.bridge->sent.size(), 2);
    rig.run(5min);
    rig.bridge->push(exitEvent(1));  // killed while both songs were loading
    QCOMPARE(rig.bridge->starts, 3);
    QCOMPARE(rig.store->readZones().size(), 2);
    rig.bridge->push(syncEvent());
    rig.bridge->push(status({{"a", "stopped", "s1"}, {"b", "stopped", "s1"}}));
    QCOMPARE(rig.bridge->sent.size(), 4);
    QCOMPARE(rig.request(2), QStringLiteral("a:play:s1"));
    QCOMPARE(rig.request(3), QStringLiteral("b:play:s2"));
    rig.answer(2, "failed");
    rig.answer(3);
    QTRY_VERIFY(!rig.unattended->resume()->resuming());
    rig.bridge->push(status({{"a", "stopped", "s1"}, {"b", "playing", "s2"}}));
    QStringList ids;
    for (const auto& z : rig.store->readZones()) ids.append(z.zoneId);
    QCOMPARE(ids, QStringList{"b"});
    QCOMPARE(rig.bridge->sent.size(), 4);
  }

  // After a power cut the app starts again (at logon, with the engine): it reads what it
  // remembered and resumes it once the engine it starts has synchronised.
  void resumeAfterTheAppStartsAgain() {
    Rig rig(UnattendedSettings{true, true, true});
    rig.configure();
    rig.start();
    rig.bridge->push(status({{"a", "playing", "s3"}, {"b", "stopped", "s1"}}));
    rig.unattended.reset();  // the power goes
    QVERIFY(finish(rig.controller->stop()));
    rig.bridge->push(exitEvent(0));
    rig.make();
    auto first = rig.controller->refresh();
    rig.unattended->openWith(first, false);
    QVERIFY(finish(first));
    QTRY_COMPARE(rig.bridge->starts, 2);
    rig.bridge->push(syncEvent());
    rig.bridge->push(status({{"a", "stopped", "s1"}, {"b", "stopped", "s1"}}));
    QCOMPARE(rig.bridge->sent.size(), 1);
    QCOMPARE(rig.request(0), QStringLiteral("a:play:s3"));
  }

  // Windows' restart of the app after a crash follows the logon switch.
  void restartAfterCrashFollowsTheLogonSwitch() {
    Rig rig;
    auto registered = std::make_shared<RestartState>();
    rig.unattended->setRestartRegistration(std::make_unique<FakeRestartRegistration>(registered));
    QVERIFY(!registered->arguments);
    QVERIFY(rig.unattended->restartAfterCrashSupported());
    rig.unattended->setStartWithSystem(true);
    QCOMPARE(registered->arguments.value_or(L"-"), std::wstring(L"--start-engine --minimized"));
    rig.unattended->setStartWithSystem(false);
    QVERIFY(!registered->arguments);

    // The registration lasts as long as the process: the next start of the app, finding the Run
    // value (written by the switch or the installer), makes it again.
    rig.runKey->values[L"LiratoSound"] = L"\"C:\\LiratoSound\\desktop.exe\" --start-engine --minimized";
    rig.make();
    rig.unattended->setRestartRegistration(std::make_unique<FakeRestartRegistration>(registered));
    QCOMPARE(registered->arguments.value_or(L"-"), std::wstring(L"--start-engine --minimized"));

    // Refused by the system: the logon entry stays, and the card and the log say what is missing.
    registered->failure = L"Acceso denegado.";
    rig.unattended->setStartWithSystem(false);
    QVERIFY(!rig.runKey->values.contains(L"LiratoSound"));
    QCOMPARE(rig.unattended->message(),
             QStringLiteral("No se pudo registrar el reinicio tras un fallo: Acceso denegado."));
    QCOMPARE(rig.log().last(), rig.unattended->message());

    // Here no system service restarts a crashed app: the platform's registration says so.
    QVERIFY(!createPlatformRestartRegistration()->supported());
  }

  // An engine whose audio output is gone is restarted as after a crash; while the interface is
  // still missing the fresh engines fail to open it and the waits grow; once it is back, the next
  // engine plays the same songs again.
  void lostOutputRestartsUntilItIsBack() {
    Rig rig(UnattendedSettings{false, true, true});
    rig.configure();
    rig.start();
    rig.bridge->push(syncEvent());
    rig.bridge->push(status({{"a", "playing", "s2"}, {"b", "playing", "s1"}}));
    rig.run(5min);
    rig.bridge->push(status({{"a", "error", "s2"}, {"b", "error", "s1"}},
                            {{"a", outputLost(kCallbackStopped)}, {"b", outputLost(kCallbackStopped)}}));
    QCOMPARE(rig.bridge->stops, 1);
    QVERIFY(rig.log().contains("Salida de audio perdida: " + kCallbackStopped + ". Reiniciando el motor."));
    QCOMPARE(rig.store->readZones().size(), 2);  // silenced by the output, not told to stop
    rig.bridge->push(exitEvent(0));              // the end of that stop
    QTRY_COMPARE(rig.bridge->starts, 2);         // at once: it had been playing for minutes
    QVERIFY(!rig.timer->armed);

    const std::chrono::milliseconds waits[] = {2s, 4s, 8s};
    qsizetype sent = 0;
    for (const auto wait : waits) {
      rig.bridge->push(syncEvent());
      rig.bridge->push(status({{"a", "stopped", "s1"}, {"b", "stopped", "s1"}}));
      QCOMPARE(rig.bridge->sent.size(), sent + 2);
      rig.answer(sent, "failed");
      rig.answer(sent + 1, "failed");
      sent += 2;
      rig.run(1s);
      rig.bridge->push(status({{"a", "error", "s2"}, {"b", "error", "s1"}},
                              {{"a", outputLost(kNoJackServer)}, {"b", outputLost(kNoJackServer)}}));
      QCOMPARE(rig.log().last(),
               "La salida de audio sigue sin responder: " + kNoJackServer + ". Reiniciando el motor.");
      rig.bridge->push(exitEvent(0));
      QTRY_VERIFY(rig.timer->armed);
      QCOMPARE(rig.timer->delay, wait);
      QCOMPARE(rig.store->readZones().size(), 2);
      rig.run(wait);
      const int starts = rig.bridge->starts;
      rig.fire();
      QTRY_COMPARE(rig.bridge->starts, starts + 1);
    }

    // The interface is back: the zones play their songs again and the outage is over.
    rig.bridge->push(syncEvent());
    rig.bridge->push(status({{"a", "stopped", "s1"}, {"b", "stopped", "s1"}}));
    QCOMPARE(rig.request(sent), QStringLiteral("a:play:s2"));
    QCOMPARE(rig.request(sent + 1), QStringLiteral("b:play:s1"));
    rig.answer(sent);
    rig.answer(sent + 1);
    rig.bridge->push(status({{"a", "playing", "s2"}, {"b", "playing", "s1"}}));
    QVERIFY(!rig.unattended->supervisor()->recoveringOutput());
    // A song that fails now is that zone's own trouble: nothing restarts.
    const int stops = rig.bridge->stops;
    rig.bridge->push(status({{"a", "error", "s2"}, {"b", "playing", "s1"}}, {{"a", "descarga de audio: HTTP 404"}}));
    QCOMPARE(rig.bridge->stops, stops);
    QVERIFY(rig.controller->running());

    // Sound again ends the outage's schedule: the next loss, however soon, is restarted at once.
    QCOMPARE(rig.unattended->supervisor()->endsInRow(), 0);
    rig.bridge->push(status({{"a", "error", "s2"}, {"b", "error", "s1"}},
                            {{"a", outputLost(kCallbackStopped)}, {"b", outputLost(kCallbackStopped)}}));
    QCOMPARE(rig.bridge->stops, stops + 1);
    const int starts = rig.bridge->starts;
    rig.bridge->push(exitEvent(0));
    QTRY_COMPARE(rig.bridge->starts, starts + 1);
    QVERIFY(!rig.timer->armed);
  }

  // Every failure that only a restart cures is restarted; with the switch off the zones and the
  // view say plainly what cures it.
  void lostOutputWithTheSwitchOff() {
    // The engine's text, and its cause as the view shows it beside the app's advice.
    const QPair<QString, QString> texts[] = {
        {kCallbackStopped, "el driver ASIO dejo de llamar al callback durante 1000 ms"},
        {"el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida",
         "el driver ASIO solicito reinicializacion"},
        {"salida Oto cerrada; reinicie el proceso", "salida Oto cerrada"},
        {"salida Oto perdida: el dispositivo dejo de llamar al callback durante 1000 ms; reinicie el proceso",
         "salida Oto perdida: el dispositivo dejo de llamar al callback durante 1000 ms"}};
    for (const auto& [lost, cause] : texts) {
      Rig rig(UnattendedSettings{false, false, false});
      EngineViewState view(rig.controller.get());
      rig.configure();
      rig.start();
      const auto failing = status({{"a", "error", "s1"}, {"b", "error", "s1"}},
                                  {{"a", outputLost(lost)}, {"b", "descarga de audio: HTTP 404"}});
      rig.bridge->push(failing);
      QCOMPARE(rig.bridge->stops, 0);
      QVERIFY(rig.controller->running());
      QCOMPARE(view.zones()[0].stateLabel.value_or(""), QStringLiteral("Sin salida de audio"));
      QCOMPARE(view.zones()[0].advice, QStringLiteral("Reinicia el motor para recuperar la salida de audio"));
      QCOMPARE(view.zones()[1].stateLabel.value_or(""), QStringLiteral("Error"));
      QCOMPARE(view.zones()[1].advice, QString());
      QCOMPARE(view.outputFailure(), cause);
      QCOMPARE(view.zones()[0].errorReason, QStringLiteral("La salida de audio falló: ") + cause);

      // Turned on while it lasts: the next report restarts the engine.
      rig.unattended->setRestartEngine(true);
      rig.bridge->push(failing);
      QCOMPARE(rig.bridge->stops, 1);
      rig.bridge->push(exitEvent(0));
      QTRY_COMPARE(rig.bridge->starts, 2);
      QVERIFY(view.outputFailure().isEmpty());
      view.dispose();
    }
  }

  void resumeOffForgets() {
    Rig rig(UnattendedSettings{false, false, true});
    rig.configure();
    rig.start();
    rig.bridge->push(status({{"a", "playing", "s1"}}));
    QCOMPARE(rig.store->readZones().size(), 1);
    rig.unattended->setResumeZones(false);
    QVERIFY(rig.store->readZones().isEmpty());
    QVERIFY(finish(rig.controller->stop()));
    rig.bridge->push(exitEvent(0));
    rig.start();
    rig.bridge->push(syncEvent());
    rig.bridge->push(status({{"a", "stopped", "s1"}}));
    QVERIFY(rig.bridge->sent.isEmpty());
  }
};

int runUnattendedTests(int argc, char** argv) {
  UnattendedTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "unattended_test.moc"
