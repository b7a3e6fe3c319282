// The desktop core against the real engine program and the management-server simulator: the
// process bridge runs `engine` exactly as the app does, the engine talks HTTPS to a
// `lirato-devserver` started here, and the checks look at the controller's state, the raw events
// and what the simulator recorded. The test functions run in order and build on each other
// (inspect, configure, start, play, volume, stop), as a user would go through them.

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "controllers/engine_controller.hpp"
#include "e2e_venue.hpp"
#include "services/process_engine_bridge.hpp"
#include "test_support.hpp"
#include "views/state/engine_view_state.hpp"

using namespace lirato::desktop;
using lirato::desktop::testing::e2eVenue;
using lirato::desktop::testing::finish;
using lirato::desktop::testing::reportZone;
using lirato::desktop::testing::SimulatorProcess;

namespace {

// Generous: the machine that runs the tests may be busy, and the engine downloads and decodes
// the songs before it can play.
constexpr int kLimitMs = 30000;

const ZoneStatus* zoneById(const EngineController& c, const QString& id) {
  for (const auto& z : c.zones()) {
    if (z.zoneId == id) return &z;
  }
  return nullptr;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  SimulatorProcess sim_;
  QJsonObject ready_;                      // the simulator's ready line
  ProcessEngineBridge* bridge_ = nullptr;  // owned by the controller
  std::unique_ptr<EngineController> controller_;
  QList<QJsonObject> events_;  // every event the bridge emitted, in order

  ProcessEngineBridgeOptions engineOptions() const {
    ProcessEngineBridgeOptions o;
    o.enginePath = QStringLiteral(ENGINE_PATH);
    return o;
  }

  // desktop-info through a bridge of its own, for the members the controller does not keep.
  QJsonObject rawInspect() {
    ProcessEngineBridge bridge(engineOptions());
    auto reply = bridge.inspect();
    if (!finish(reply, kLimitMs) || !reply.result()) {
      qWarning() << "desktop-info failed:" << (reply.isFinished() ? reply.result().error() : QStringLiteral("hung"));
      return {};
    }
    return *reply.result();
  }

  std::optional<QJsonObject> adminState() { return sim_.state(kLimitMs); }

  QList<QJsonObject> resultsFor(const QString& requestId) const {
    QList<QJsonObject> results;
    for (const auto& e : events_) {
      if (e.value("type") == QLatin1String("command_result") && e.value("request_id").toString() == requestId) {
        results.append(e.value("result").toObject());
      }
    }
    return results;
  }

  // The request identifier the controller chose, as the engine echoes it: the first
  // command_result after `from` (one request is sent at a time).
  QString lastRequestId(qsizetype from) const {
    for (qsizetype i = from; i < events_.size(); ++i) {
      if (events_[i].value("type") == QLatin1String("command_result")) return events_[i].value("request_id").toString();
    }
    return {};
  }

  EngineSettings settings() const {
    EngineSettings s;
    s.server = ready_.value("server").toString();
    s.backend = QStringLiteral("oto");
    s.mode = QStringLiteral("stereo");
    return s;
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    QDir root(tmp_.path());
    QVERIFY(root.mkpath("programdata") && root.mkpath("home"));
    QVERIFY2(sim_.start(tmp_.path(), e2eVenue("e2e-device", "e2e-token-0123456789", true), kLimitMs),
             qPrintable(sim_.error));
    ready_ = sim_.ready;

    // The engine inherits this environment: its data folder, its user folders and its trusted
    // roots are this test's own, and audio goes nowhere.
    qputenv("ProgramData", QFile::encodeName(root.filePath("programdata")));
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("ENGINE_CA_FILE", QFile::encodeName(ready_.value("ca_file").toString()));
    qputenv("SDL_AUDIODRIVER", "dummy");

    auto bridge = std::make_unique<ProcessEngineBridge>(engineOptions());
    bridge_ = bridge.get();
    connect(bridge_, &EngineBridge::event, this, [this](const QJsonObject& e) { events_.append(e); });
    controller_ = std::make_unique<EngineController>(std::move(bridge));
  }

  void cleanupTestCase() {
    if (controller_) {
      auto disposed = controller_->dispose();
      QVERIFY(finish(disposed, kLimitMs));
      controller_.reset();
    }
  }

  void inspectBeforeConfiguration() {
    QJsonObject raw = rawInspect();
    QCOMPARE(raw.value("protocol").toInt(), 1);
    QCOMPARE(raw.value("configured").toBool(true), false);
    QCOMPARE(raw.value("running").toBool(true), false);
    QVERIFY(!raw.contains("settings"));
    QVERIFY(!raw.contains("configuration_error"));
    // The data folder is the one this test handed the engine, not the machine's.
    QVERIFY2(raw.value("data_directory").toString().startsWith(tmp_.path()),
             qPrintable(raw.value("data_directory").toString()));

    QVERIFY(finish(controller_->refresh(), kLimitMs));
    QCOMPARE(controller_->error(), QString());
    QVERIFY(!controller_->configured());
    QVERIFY(!controller_->running());
    QCOMPARE(controller_->version(), raw.value("version").toString());
    for (const char* action : {"play", "pause", "resume", "stop", "next", "previous", "volume"}) {
      QVERIFY2(controller_->supportsPlayback(QLatin1String(action)), action);
    }
    QCOMPARE(controller_->statusLabel(), QStringLiteral("Por configurar"));
  }

  void configureThroughController() {
    auto saved = controller_->save(settings(), QStringLiteral("  ") + ready_.value("token").toString() + "  ");
    QVERIFY(finish(saved, kLimitMs));
    QVERIFY2(saved.result(), qPrintable(controller_->error()));
    QVERIFY(controller_->configured());
    QVERIFY(!controller_->dirty());
    QCOMPARE(controller_->settings(), settings());
    QCOMPARE(controller_->statusLabel(), QStringLiteral("Motor detenido"));

    // The engine shows the settings it stored, and never the credential.
    QJsonObject raw = rawInspect();
    QCOMPARE(raw.value("configured").toBool(false), true);
    const QJsonObject stored = raw.value("settings").toObject();
    QCOMPARE(stored.value("server").toString(), ready_.value("server").toString());
    QCOMPARE(stored.value("backend").toString(), QStringLiteral("oto"));
    QCOMPARE(stored.value("mode").toString(), QStringLiteral("stereo"));
    QVERIFY(!QJsonDocument(raw).toJson().contains(ready_.value("token").toString().toUtf8()));
  }

  void startShowsTheVenue() {
    QVERIFY(finish(controller_->start(), kLimitMs));
    QVERIFY2(controller_->running(), qPrintable(controller_->error()));
    QVERIFY(bridge_->isRunning());

    // Sessions, cycles and heartbeats against the simulator make the engine connected, and its
    // status events carry the three zones in the venue's order.
    QVERIFY2(QTest::qWaitFor([&] { return controller_->connected() && controller_->zones().size() == 3; }, kLimitMs),
             qPrintable(QStringLiteral("%1 / %2 zones / %3")
                            .arg(controller_->statusLabel())
                            .arg(controller_->zones().size())
                            .arg(controller_->error())));
    QCOMPARE(controller_->statusLabel(), QStringLiteral("Conectado"));
    QCOMPARE(controller_->appliedConfigRevision(), qint64(1));
    QCOMPARE(controller_->configError(), QString());
    const auto& zones = controller_->zones();
    QCOMPARE(zones[0].zoneId, QStringLiteral("salon"));
    QCOMPARE(zones[1].zoneId, QStringLiteral("terraza"));
    QCOMPARE(zones[2].zoneId, QStringLiteral("barra"));
    QCOMPARE(zones[0].name, QStringLiteral("Salón principal"));
    QCOMPARE(zones[0].playlist, QStringLiteral("Tarde tranquila"));
    QCOMPARE(zones[0].songs, QStringList({"tonos-estereo", "tono-mono"}));
    QCOMPARE(zones[1].channelMode, QStringLiteral("mono"));
    QCOMPARE(zones[1].volume, 55);
    QCOMPARE(zones[2].playlist, QString());
    QVERIFY(zones[2].songs.isEmpty());

    // Nothing the engine wrote was unreadable.
    for (const auto& e : events_) {
      QVERIFY2(e.value("message").toString() != QStringLiteral("Respuesta del motor no reconocida."),
               "the engine wrote a line that is not a JSON object");
    }
  }

  void playIsConfirmed() {
    const qsizetype from = events_.size();
    auto played = controller_->playback(QStringLiteral("salon"), QStringLiteral("play"), QStringLiteral("tono-mono"));
    QVERIFY(controller_->playbackPending());
    QVERIFY(finish(played, kLimitMs));
    QVERIFY2(played.result(), qPrintable(controller_->error()));
    QVERIFY(!controller_->playbackPending());

    // The engine first answers that the song is loading, then that it plays.
    const QString id = lastRequestId(from);
    QVERIFY(!id.isEmpty());
    const QList<QJsonObject> results = resultsFor(id);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].value("outcome").toString(), QStringLiteral("pending"));
    QCOMPARE(results[0].value("completed_at").toString(), QStringLiteral("0001-01-01T00:00:00Z"));
    QCOMPARE(results[1].value("outcome").toString(), QStringLiteral("succeeded"));
    QVERIFY(results[1].value("error").isNull() || results[1].value("error").isUndefined());

    // The fixture lasts a second, so a once-a-second status may well miss it playing; what every
    // later status shows is the selected song with the player's duration. The simulator's
    // heartbeats, sent at once on every change, prove it played (checked after the stop).
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   const ZoneStatus* salon = zoneById(*controller_, QStringLiteral("salon"));
                   return salon && salon->songId.value_or(QString()) == QLatin1String("tono-mono") &&
                          salon->durationMs.has_value();
                 },
                 kLimitMs),
             "the status events never showed the selected song");
  }

  void volumeIsReflected() {
    // Straight through the controller...
    auto set = controller_->playback(QStringLiteral("terraza"), QStringLiteral("volume"), std::nullopt, 30);
    QVERIFY(finish(set, kLimitMs));
    QVERIFY2(set.result(), qPrintable(controller_->error()));
    QVERIFY(QTest::qWaitFor([&] { return zoneById(*controller_, QStringLiteral("terraza"))->volume == 30; }, kLimitMs));

    // ...and as a knob of the screens sends it: debounced, rounded.
    EngineViewState view(controller_.get());
    QVERIFY(view.canSetVolume());
    view.setVolume(0, 45.6);
    QVERIFY2(QTest::qWaitFor([&] { return zoneById(*controller_, QStringLiteral("salon"))->volume == 46; }, kLimitMs),
             qPrintable(controller_->error()));
    QCOMPARE(zoneById(*controller_, QStringLiteral("terraza"))->volume, 30);
    view.dispose();

    // A desktop volume stays on this machine: the heartbeats keep the configured volumes.
    auto before = adminState();
    QVERIFY(before);
    const int count = before->value("heartbeat_count").toInt();
    std::optional<QJsonObject> after;
    QVERIFY(QTest::qWaitFor(
        [&] {
          after = adminState();
          return after && after->value("heartbeat_count").toInt() > count + 1;
        },
        kLimitMs));
    const QJsonObject last = after->value("heartbeats").toArray().last().toObject();
    QCOMPARE(reportZone(last, "terraza").value("volume").toInt(), 55);
    QCOMPARE(reportZone(last, "salon").value("volume").toInt(), 70);
  }

  void stopEndsTheEngine() {
    QVERIFY(finish(controller_->stop(), kLimitMs));
    QVERIFY(!controller_->running());
    QVERIFY(!bridge_->isRunning());
    QCOMPARE(controller_->error(), QString());
    QVERIFY(!events_.isEmpty());
    QCOMPARE(events_.last().value("type").toString(), QStringLiteral("exit"));
    QCOMPARE(events_.last().value("code").toInt(-1), 0);
    QCOMPARE(controller_->statusLabel(), QStringLiteral("Motor detenido"));

    // The simulator saw the played song in the engine's heartbeats.
    auto state = adminState();
    QVERIFY(state);
    bool sawPlaying = false;
    for (const auto& hb : state->value("heartbeats").toArray()) {
      const QJsonObject salon = reportZone(hb.toObject(), "salon");
      if (salon.value("state") == QLatin1String("playing") && salon.value("song_id") == QLatin1String("tono-mono")) {
        sawPlaying = true;
      }
    }
    QVERIFY2(sawPlaying, "no heartbeat reported the zone playing");

    // The engine released its data folder: a new inspection sees it configured and not running.
    QVERIFY(finish(controller_->refresh(), kLimitMs));
    QCOMPARE(controller_->error(), QString());
    QVERIFY(controller_->configured());
    QVERIFY(!controller_->runningElsewhere());
  }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
