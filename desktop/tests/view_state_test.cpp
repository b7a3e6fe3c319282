// The engine view state: zone records, selection, control predicates and the volume pipeline.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>
#include <optional>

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

// A status event with `n` zones z0..z(n-1); zone states and volumes are given for the first ones.
QJsonObject zonesStatus(int n, qint64 revision = 7, QStringList states = {}, QList<int> volumes = {}) {
  QJsonArray entries;
  for (int i = 0; i < n; ++i) {
    entries.append(QJsonObject{{"zone_id", QStringLiteral("z%1").arg(i)},
                               {"state", states.value(i, "stopped")},
                               {"volume", volumes.value(i, 40)}});
  }
  return QJsonObject{{"type", "status"},
                     {"report", QJsonObject{{"applied_config_revision", revision}, {"zones", entries}}}};
}

QJsonObject succeeded(const QString& id) {
  return QJsonObject{{"type", "command_result"}, {"request_id", id}, {"result", QJsonObject{{"outcome", "succeeded"}}}};
}

struct Rig {
  ManualClock clock;
  FakeBridge* bridge = new FakeBridge;
  std::unique_ptr<EngineController> controller;
  std::unique_ptr<EngineViewState> view;

  Rig() {
    EngineControllerOptions o;
    o.now = clock.fn();
    controller = std::make_unique<EngineController>(std::unique_ptr<PlaybackEngineBridge>(bridge), o);
    view = std::make_unique<EngineViewState>(controller.get());
  }
  void bringUp(const QJsonObject& firstStatus = zonesStatus(2, 7, {"playing", "paused"})) {
    bridge->inspectReply = json(kConfiguredInfo);
    QVERIFY(finish(controller->refresh()));
    QVERIFY(finish(controller->start()));
    bridge->push(firstStatus);
  }
  QStringList actions() const {
    QStringList list;
    for (const auto& r : bridge->sent) list << r.value("action").toString();
    return list;
  }
};

bool near(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; }

}  // namespace

class ViewStateTest : public QObject {
  Q_OBJECT

 private slots:
  void mapping() {
    Rig rig;
    // From five zones on, every zone has a spot of its own on the plan: the spots' cells lie
    // inside the plan and do not overlap, and a 40-zone venue still leaves a marker room on a plan
    // of 700 px (a 52 px marker, its ring and a gap need 66 px).
    rig.bringUp(zonesStatus(5));
    for (int n : {5, 12, 32, 40}) {
      rig.bridge->push(zonesStatus(n));
      const auto zones = rig.view->zones();
      QCOMPARE(zones.size(), n);
      for (qsizetype i = 0; i < zones.size(); ++i) {
        const QPointF p = zones[i].position;
        const QSizeF cell = zones[i].spot;
        QVERIFY2(p.x() - cell.width() / 2 >= 0 && p.x() + cell.width() / 2 <= 1 && p.y() - cell.height() / 2 >= 0 &&
                     p.y() + cell.height() / 2 <= 1,
                 qPrintable(QStringLiteral("%1 zones: zone %2 off the plan").arg(n).arg(i)));
        QVERIFY2(cell.width() * 700 >= 66 && cell.height() * 700 * 941 / 1672 >= 66,
                 qPrintable(QStringLiteral("%1 zones: zone %2 has no room").arg(n).arg(i)));
        for (qsizetype j = 0; j < i; ++j) {
          const QPointF q = zones[j].position;
          const bool apart =
              std::abs(p.x() - q.x()) >= cell.width() - 1e-9 || std::abs(p.y() - q.y()) >= cell.height() - 1e-9;
          QVERIFY2(apart, qPrintable(QStringLiteral("%1 zones: zones %2 and %3 overlap").arg(n).arg(j).arg(i)));
        }
      }
    }

    rig.bridge->push(zonesStatus(4));
    QVERIFY(near(rig.view->zones()[3].position, {0.67, 0.64}));

    rig.bridge->push(json(R"({"type":"status","report":{"applied_config_revision":7,"zones":[
        {"zone_id":"a","state":"playing","volume":35,"channel_mode":"mono","song_id":"s2","position_ms":9999},
        {"zone_id":"b","state":"weird","channel_mode":"stereo"}]},
        "zones":[{"zone_id":"a","name":"Terraza","playlist":"Tarde","songs":["s1","s2"],"duration_ms":180001,
                  "position_ms":61500}]})"));
    const ZoneViewData a = rig.view->zones()[0];
    QCOMPARE(a.name, QStringLiteral("Terraza"));
    QCOMPARE(a.playlist, QStringLiteral("Tarde"));
    QCOMPARE(a.channelMode, QStringLiteral("Mono"));
    QCOMPARE(a.volume, 35.0);
    QVERIFY(a.playing && a.active);
    QCOMPARE(a.elapsed, 61.5);
    QCOMPARE(a.stateLabel.value_or(""), QStringLiteral("Reproduciendo"));
    QVERIFY(a.track);
    QCOMPARE(a.track->title, QStringLiteral("Canción s2"));
    QCOMPARE(a.track->artist, QStringLiteral("Artista no reportado"));
    QCOMPARE(a.track->durationSeconds, 181);
    QCOMPARE(a.track->accent, QColor(QStringLiteral("#BDCEDE")));
    QCOMPARE(a.songs, QStringList({"s1", "s2"}));
    const ZoneViewData b = rig.view->zones()[1];
    QCOMPARE(b.playlist, QStringLiteral("Sin playlist asignada"));
    QCOMPARE(b.channelMode, QStringLiteral("Estéreo"));
    QCOMPARE(b.stateLabel.value_or(""), QStringLiteral("Sin estado"));
    QVERIFY(!b.track && !b.positionMs);
    QCOMPARE(b.elapsed, 0.0);
    QCOMPARE(rig.view->activeZones(), 1);

    // Stale status: still playing, no longer live.
    rig.clock.advance(6s);
    rig.bridge->push(QJsonObject{{"type", "log"}, {"message", "x"}});
    QVERIFY(rig.view->zones()[0].playing);
    QVERIFY(!rig.view->zones()[0].active);
    QCOMPARE(rig.view->activeZones(), 0);
  }

  void selectionAndPlaceholder() {
    Rig rig;
    QVERIFY(!rig.view->hasSelection());
    QCOMPARE(rig.view->selectedIndex(), -1);
    QCOMPARE(rig.view->selected().name, QStringLiteral("Sin zona seleccionada"));
    QCOMPARE(rig.view->selected().playlist, QStringLiteral("Sin playlist reportada"));
    rig.bringUp(zonesStatus(0));
    for (const auto& info : engineOperations()) QVERIFY(!rig.view->canPlayback(info.wireName));
    QVERIFY(!rig.view->canSetVolume());

    rig.bridge->push(zonesStatus(3));
    QCOMPARE(rig.view->selectedIndex(), 0);
    QSignalSpy changed(rig.view.get(), &AudioViewState::changed);
    rig.view->select(2);
    rig.view->select(3);  // out of range: ignored
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.view->selected().id, QStringLiteral("z2"));
    rig.bridge->push(zonesStatus(2));  // z2 is gone from the report
    QCOMPARE(rig.view->selected().id, QStringLiteral("z0"));
    QCOMPARE(rig.view->selectDevice(0),
             QStringLiteral("Esta operación se administra desde el servidor; el puente desktop no la admite."));
  }

  void predicates() {
    Rig rig;
    QVERIFY(!rig.view->canToggleEngine());  // not configured
    rig.bridge->inspectReply = json(kConfiguredInfo);
    QVERIFY(finish(rig.controller->refresh()));
    QVERIFY(rig.view->canToggleEngine());
    rig.controller->markDirty();
    QVERIFY(!rig.view->canToggleEngine());
    QVERIFY(finish(rig.controller->refresh()));
    rig.view->toggleEngine();
    QVERIFY(QTest::qWaitFor([&] { return rig.controller->running() && !rig.controller->busy(); }, 30000));
    QVERIFY(rig.view->canToggleEngine());
    QVERIFY(!rig.view->canPlayback("play"));  // no status yet
    rig.bridge->push(zonesStatus(2, 7, {"playing"}));
    QVERIFY(rig.view->canPlayback("play") && rig.view->canSetVolume());
    QVERIFY(!rig.view->canPlayback("playlist_read") || rig.controller->capabilities().contains("playlist_read"));

    rig.view->togglePlayback();  // live and playing: pause
    QCOMPARE(rig.actions(), QStringList({"pause"}));
    QVERIFY(!rig.view->canPlayback("play"));
    QVERIFY(rig.view->canPlayback("stop"));
    QVERIFY(rig.view->canSetVolume());  // the pipeline waits instead
    rig.view->stopPlayback();
    QVERIFY(!rig.view->canPlayback("stop"));
    rig.bridge->push(succeeded(rig.bridge->sent[1].value("request_id").toString()));
    rig.bridge->push(succeeded(rig.bridge->sent[0].value("request_id").toString()));
    QVERIFY(QTest::qWaitFor([&] { return !rig.controller->playbackPending(); }, 30000));

    rig.bridge->push(zonesStatus(2, 7, {"paused"}, {}));
    rig.view->togglePlayback();
    QCOMPARE(rig.actions().last(), QStringLiteral("resume"));
    rig.bridge->push(succeeded(rig.bridge->sent.last().value("request_id").toString()));
    rig.view->skip(-1);
    QCOMPARE(rig.actions().last(), QStringLiteral("previous"));
    rig.bridge->push(succeeded(rig.bridge->sent.last().value("request_id").toString()));
    rig.view->playSong("s7");
    QCOMPARE(rig.bridge->sent.last().value("song_id").toString(), QStringLiteral("s7"));
    rig.bridge->push(succeeded(rig.bridge->sent.last().value("request_id").toString()));

    // A playing zone whose status went stale: toggling sends nothing.
    rig.bridge->push(zonesStatus(2, 7, {"playing"}));
    rig.clock.advance(5s);
    const auto before = rig.bridge->sent.size();
    rig.view->togglePlayback();
    QCOMPARE(rig.bridge->sent.size(), before);

    rig.bridge->push(
        QJsonObject{{"type", "status"},
                    {"report", QJsonObject{{"config_error", QJsonObject{{"message", "no"}}},
                                           {"zones", zonesStatus(1).value("report").toObject().value("zones")}}}});
    QVERIFY(!rig.view->canPlayback("play") && !rig.view->canSetVolume());
  }

  void outputs() {
    Rig rig;
    QVERIFY(rig.view->outputs().isEmpty());
    rig.bridge->inspectReply = json(kConfiguredInfo);
    QVERIFY(finish(rig.controller->refresh()));
    auto oto = rig.view->outputs();
    QCOMPARE(oto.size(), 1);
    QCOMPARE(oto[0].kind, QStringLiteral("Oto"));
    QCOMPARE(oto[0].name, QStringLiteral("Salida del sistema"));
    QCOMPARE(oto[0].driver, QStringLiteral("Audio del sistema (Oto)"));
    QVERIFY(!oto[0].sampleRate && !oto[0].bufferSize && !oto[0].latencyMs);
    QCOMPARE(oto[0].mode.value_or(""), QStringLiteral("stereo"));

    rig.bridge->inspectReply = json(R"({"protocol":1,"configured":true,"settings":{"backend":"asio",
        "asio_driver":"Focusrite USB ASIO","sample_rate":96000,"buffer_size":128,"mode":"mono"}})");
    QVERIFY(finish(rig.controller->refresh()));
    auto asio = rig.view->outputs();
    QCOMPARE(asio[0].kind, QStringLiteral("ASIO"));
    QCOMPARE(asio[0].name, QStringLiteral("Focusrite USB ASIO"));
    QCOMPARE(asio[0].sampleRate.value_or(0), 96000);
    QCOMPARE(asio[0].bufferSize.value_or(0), 128);
    QCOMPARE(asio[0].bufferLabel, QStringLiteral("128 frames"));
    QVERIFY(oto[0].bufferLabel.isEmpty());

    // 0 is the driver's own size, named as the form names it.
    rig.bridge->inspectReply = json(R"({"protocol":1,"configured":true,"settings":{"backend":"asio",
        "asio_driver":"Focusrite USB ASIO","sample_rate":48000,"buffer_size":0,"mode":"mono"}})");
    QVERIFY(finish(rig.controller->refresh()));
    QCOMPARE(rig.view->outputs()[0].bufferSize.value_or(-1), 0);
    QCOMPARE(rig.view->outputs()[0].bufferLabel, QStringLiteral("Automático (el del driver)"));
  }

  // A drag sends one request with the last value once the knob rests; meanwhile the zone shows
  // the value being set, afterwards what the engine reports.
  void volumeDebounce() {
    Rig rig;
    rig.bringUp();
    for (int v = 40; v <= 70; v += 3) rig.view->setVolume(0, v);
    rig.view->setVolume(0, 70.2);
    QCOMPARE(rig.view->zones()[0].volume, 70.0);
    QVERIFY(rig.bridge->sent.isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !rig.bridge->sent.isEmpty(); }, 30000));
    QCOMPARE(rig.bridge->sent.size(), 1);
    QCOMPARE(rig.bridge->sent[0].value("action").toString(), QStringLiteral("volume"));
    QCOMPARE(rig.bridge->sent[0].value("volume").toInt(), 70);
    QCOMPARE(rig.view->zones()[0].volume, 70.0);  // in flight
    rig.bridge->push(succeeded(rig.bridge->sent[0].value("request_id").toString()));
    rig.bridge->push(zonesStatus(2, 7, {"playing"}, {69}));
    QCOMPARE(rig.view->zones()[0].volume, 69.0);
    QTest::qWait(400);  // time for a stray second send to show up; none may
    QCOMPARE(rig.bridge->sent.size(), 1);
  }

  void volumeRoundingAndClamping_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("sent");
    QTest::newRow("100.4") << 100.4 << 100;
    QTest::newRow("-3") << -3.0 << 0;
    QTest::newRow("49.5") << 49.5 << 50;
    QTest::newRow("1000") << 1000.0 << 100;
  }
  void volumeRoundingAndClamping() {
    QFETCH(double, value);
    QFETCH(int, sent);
    Rig rig;
    rig.bringUp();
    rig.view->setVolume(1, std::nan(""));
    rig.view->setVolume(1, std::numeric_limits<double>::infinity());
    rig.view->setVolume(5, 10);  // no such zone
    QCOMPARE(rig.view->zones()[1].volume, 40.0);
    rig.view->setVolume(1, value);
    QVERIFY(QTest::qWaitFor([&] { return !rig.bridge->sent.isEmpty(); }, 30000));
    QCOMPARE(rig.bridge->sent.size(), 1);
    QCOMPARE(rig.bridge->sent[0].value("zone_id").toString(), QStringLiteral("z1"));
    QCOMPARE(rig.bridge->sent[0].value("volume").toInt(), sent);
  }

  void volumeWaitsForOtherRequests() {
    Rig rig;
    rig.bringUp();
    rig.controller->playback("z0", "play");
    rig.view->setVolume(0, 55);
    rig.view->setVolume(1, 20);
    // The volumes wait while the play is unanswered; the knob already shows them.
    QVERIFY(!QTest::qWaitFor([&] { return rig.bridge->sent.size() > 1; }, 700));
    QCOMPARE(rig.view->zones()[0].volume, 55.0);
    rig.bridge->push(succeeded(rig.bridge->sent[0].value("request_id").toString()));
    QVERIFY(QTest::qWaitFor([&] { return rig.bridge->sent.size() == 2; }, 30000));
    QCOMPARE(rig.bridge->sent[1].value("zone_id").toString(), QStringLiteral("z0"));  // oldest first
    rig.bridge->push(succeeded(rig.bridge->sent[1].value("request_id").toString()));
    QVERIFY(QTest::qWaitFor([&] { return rig.bridge->sent.size() == 3; }, 30000));
    QCOMPARE(rig.bridge->sent[2].value("zone_id").toString(), QStringLiteral("z1"));
    QCOMPARE(rig.bridge->sent[2].value("volume").toInt(), 20);
  }

  void volumeDroppedAtNewRevision() {
    Rig rig;
    rig.bringUp();
    rig.view->setVolume(0, 90);
    QCOMPARE(rig.view->zones()[0].volume, 90.0);
    rig.bridge->push(zonesStatus(2, 8, {"playing"}));  // the configuration changed meanwhile
    QCOMPARE(rig.view->zones()[0].volume, 40.0);
    QTest::qWait(400);  // past the debounce: nothing may be sent
    QVERIFY(rig.bridge->sent.isEmpty());

    // And when the engine stops, pending volumes go too.
    rig.view->setVolume(1, 10);
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
    QCOMPARE(rig.view->zones()[1].volume, 40.0);
  }

  // The zone rows follow the reports row by row: a volume change is that row changed, a new zone
  // one row inserted, a gone zone one row removed, a zone that moved one row moved; the model is
  // never reset, so the screens keep their delegates.
  void zoneRowsChangeInPlace() {
    Rig rig;
    rig.bringUp(zonesStatus(3, 7, {"playing", "paused", "stopped"}, {40, 40, 40}));
    QAbstractItemModel* rows = rig.view->zoneModel();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(rows->rowCount(), 3);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
    const auto zoneAt = [&](int row) {
      return rows->data(rows->index(row, 0), Qt::UserRole + 1).value<ZoneViewData>();
    };

    rig.bridge->push(zonesStatus(3, 7, {"playing", "paused", "stopped"}, {40, 65, 40}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
    QCOMPARE(zoneAt(1).volume, 65.0);
    changed.clear();
    rig.bridge->push(zonesStatus(3, 7, {"playing", "paused", "stopped"}, {40, 65, 40}));
    QCOMPARE(changed.count(), 0);  // the same report: nothing to tell

    // Four zones: z3 comes (the first four keep their spots, so only the new row is news).
    rig.bridge->push(zonesStatus(4, 7, {"playing", "paused", "stopped", "stopped"}, {40, 65, 40, 40}));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 3);
    QCOMPARE(zoneAt(3).id, QStringLiteral("z3"));

    // z1 goes.
    QJsonObject gone = zonesStatus(4, 7, {"playing", "paused", "stopped", "stopped"}, {40, 65, 40, 40});
    QJsonObject report = gone["report"].toObject();
    QJsonArray entries = report["zones"].toArray();
    entries.removeAt(1);
    report["zones"] = entries;
    gone["report"] = report;
    rig.bridge->push(gone);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.first().at(1).toInt(), 1);
    QCOMPARE(rows->rowCount(), 3);

    // z3 and z0 swap places.
    const QJsonValue first = entries[0];
    entries[0] = entries[2];
    entries[2] = first;
    report["zones"] = entries;
    gone["report"] = report;
    rig.bridge->push(gone);
    QVERIFY(moved.count() >= 1);
    QCOMPARE(zoneAt(0).id, QStringLiteral("z3"));
    QCOMPARE(zoneAt(2).id, QStringLiteral("z0"));
    QVERIFY(reset.isEmpty());
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 1);
    // The map's first four spots follow the same rows.
    QCOMPARE(rig.view->firstZoneModel()->rowCount(), 3);
  }

  // One event tells the screens once, however many of the controller's areas it touched, and a
  // report that changes nothing they read tells them nothing.
  void changesAreToldOnce() {
    Rig rig;
    rig.bringUp();
    QSignalSpy changed(rig.view.get(), &AudioViewState::changed);
    rig.bridge->push(zonesStatus(2, 7, {"playing", "paused"}));
    QCOMPARE(changed.count(), 0);
    rig.bridge->push(zonesStatus(2, 7, {"playing", "paused"}, {55}));
    QCOMPARE(changed.count(), 1);
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});  // lifecycle, connection and activity
    QCOMPARE(changed.count(), 2);
  }

  // Minimised or hidden: status events keep the controller current, but no display record is
  // rebuilt and nothing is announced; letting go catches up in one step.
  void heldStateCatchesUpOnce() {
    Rig rig;
    rig.bringUp();
    QSignalSpy changed(rig.view.get(), &AudioViewState::changed);
    rig.view->setHeld(true);
    for (int volume : {10, 20, 30}) rig.bridge->push(zonesStatus(2, 7, {"playing", "paused"}, {volume, 5}));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rig.view->zones()[0].volume, 40.0);  // as last shown
    rig.view->setHeld(false);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.view->zones()[0].volume, 30.0);
    rig.view->setHeld(true);
    rig.view->setHeld(false);
    QCOMPARE(changed.count(), 1);  // nothing missed, nothing to announce
  }

  // A playing zone whose reports leave the level out is silent; past 5 s it has no signal. An
  // engine that reports no level for any zone measures nothing, which is not silence.
  void silenceWhilePlaying() {
    const auto status = [](std::optional<double> level, const char* state = "playing") {
      QJsonObject event = zonesStatus(1, 7, {state});
      QJsonObject details{{"zone_id", "z0"}, {"name", "Salón"}};
      if (level) details.insert("level_dbfs", *level);
      event.insert("zones", QJsonArray{details});
      return event;
    };
    Rig rig;
    rig.bringUp(status(std::nullopt));
    rig.clock.advance(10s);
    rig.bridge->push(status(std::nullopt));
    QVERIFY(!rig.view->zones()[0].signalLost);  // no level ever reported: not measured

    rig.bridge->push(status(-20.0));
    QCOMPARE(rig.view->zones()[0].levelStep, 2);
    QCOMPARE(rig.view->zones()[0].levelDbfs, std::optional<double>(-20.0));
    const struct {
      std::chrono::seconds after;
      std::optional<double> level;
      const char* state;
      bool lost;
    } steps[] = {
        {0s, std::nullopt, "playing", false}, {5s, std::nullopt, "playing", false}, {1s, std::nullopt, "playing", true},
        {1s, -3.0, "playing", false},         {1s, std::nullopt, "playing", false}, {9s, std::nullopt, "paused", false},
        {1s, std::nullopt, "playing", false},
    };
    for (const auto& step : steps) {
      rig.clock.advance(step.after);
      rig.bridge->push(status(step.level, step.state));
      QCOMPARE(rig.view->zones()[0].signalLost, step.lost);
    }
    // Dither, a peak far below anything heard, is silence as well.
    rig.bridge->push(status(-10.0));
    rig.clock.advance(1s);
    rig.bridge->push(status(-90.3));
    rig.clock.advance(6s);
    rig.bridge->push(status(-88.0));
    QVERIFY(rig.view->zones()[0].signalLost);
    QCOMPARE(rig.view->zones()[0].levelStep, 0);
    rig.bridge->push(status(-60.0));
    QVERIFY(!rig.view->zones()[0].signalLost);
    rig.bridge->push(status(std::nullopt));
    // A new engine starts counting anew.
    rig.clock.advance(6s);
    rig.bridge->push(status(std::nullopt));
    QVERIFY(rig.view->zones()[0].signalLost);
    rig.bridge->push(QJsonObject{{"type", "exit"}, {"code", 0}});
    QVERIFY(finish(rig.controller->start()));
    rig.bridge->push(status(std::nullopt));
    rig.clock.advance(6s);
    rig.bridge->push(status(std::nullopt));
    QVERIFY(!rig.view->zones()[0].signalLost);
  }

  // Each zone's mark, from what the report says, with the glyph and words the screens show.
  void zoneMarks() {
    const struct {
      const char* name;
      ZoneMarkInput in;
      const char* key;
      const char* glyph;
    } cases[] = {
        {"playing", {true, "playing", 50, false, false}, "playing", ""},
        {"playing silence", {true, "playing", 50, true, false}, "silent", "music"},
        {"volume 0", {true, "playing", 0, false, false}, "muted", "volume_off"},
        {"volume 0 and silence", {true, "playing", 0, true, false}, "muted", "volume_off"},
        {"paused", {true, "paused", 50, false, false}, "paused", "pause"},
        {"stopped", {true, "stopped", 50, false, false}, "stopped", "stop"},
        {"loading", {true, "loading", 50, false, false}, "loading", ""},
        {"recovering", {true, "recovering", 50, false, false}, "loading", ""},
        {"error", {true, "error", 50, false, false}, "error", "warning"},
        {"output lost", {true, "error", 50, false, true}, "output_lost", "output"},
        {"unknown word", {true, "raro", 50, false, false}, "", ""},
        {"not live", {false, "playing", 50, false, false}, "", ""},
        {"not live, output lost", {false, "error", 50, false, true}, "", ""},
    };
    QSet<QString> glyphs;
    QSet<QString> words;
    for (const auto& c : cases) {
      const ZoneMark mark = zoneMarkFor(c.in);
      QVERIFY2(zoneMarkKey(mark) == QLatin1String(c.key), c.name);
      QVERIFY2(zoneMarkGlyph(mark) == QLatin1String(c.glyph), c.name);
      if (!zoneMarkGlyph(mark).isEmpty()) glyphs.insert(zoneMarkGlyph(mark));
      words.insert(zoneMarkWords(mark));
    }
    // Every mark with a glyph has its own, and no two marks read alike.
    QCOMPARE(glyphs.size(), 6);
    QCOMPARE(words.size(), 9);
  }

  // Through the view state: the marks of a live report and their tooltips, and none once the
  // report is stale.
  void zoneMarksFromReports() {
    Rig rig;
    const QString lost = QStringLiteral("reproducir: salida Oto cerrada; reinicie el proceso");
    QJsonObject event = zonesStatus(3, 7, {"playing", "playing", "error"}, {0, 50, 50});
    QJsonArray entries = event["report"].toObject()["zones"].toArray();
    QJsonObject failed = entries[2].toObject();
    failed.insert("error", QJsonObject{{"code", "output_failed"}, {"message", lost}});
    entries[2] = failed;
    QJsonObject report = event["report"].toObject();
    report["zones"] = entries;
    event["report"] = report;
    rig.bringUp(event);
    const auto zones = rig.view->zones();
    QCOMPARE(zones[0].markKey, QStringLiteral("muted"));
    QCOMPARE(zones[0].tooltip, QStringLiteral("Zona z0 · 0% · Reproduce con el volumen en 0"));
    QCOMPARE(zones[1].markKey, QStringLiteral("playing"));
    QCOMPARE(zones[1].tooltip, QStringLiteral("Zona z1 · 50% · Reproduciendo"));
    QCOMPARE(zones[2].markKey, QStringLiteral("output_lost"));
    QVERIFY(zones[2].tooltip.startsWith(QStringLiteral("Zona z2 · 50% · Sin salida de audio: no suena · ")));
    rig.clock.advance(6s);
    // The controller's own tick lets the report age.
    QTRY_COMPARE(rig.view->zones()[1].markKey, QString());
    QCOMPARE(rig.view->zones()[1].tooltip, QStringLiteral("Zona z1 · 50% · Sin estado actual"));
  }

  void levelSteps() {
    const struct {
      std::optional<double> level;
      int step;
    } cases[] = {{std::nullopt, 0}, {0.0, 3},   {-18.0, 3}, {-18.1, 2}, {-36.0, 2},
                 {-36.1, 1},        {-70.0, 1}, {-70.1, 0}, {-120.0, 0}};
    for (const auto& c : cases) QCOMPARE(levelStepFor(c.level), c.step);
  }

  void disposedStateIgnoresLateResults() {
    Rig rig;
    rig.bringUp();
    rig.view->setVolume(0, 80);
    QVERIFY(QTest::qWaitFor([&] { return !rig.bridge->sent.isEmpty(); }, 30000));
    QSignalSpy changed(rig.view.get(), &AudioViewState::changed);
    rig.view->dispose();
    rig.bridge->push(succeeded(rig.bridge->sent[0].value("request_id").toString()));
    QCOMPARE(changed.count(), 0);
  }
};

int runViewStateTests(int argc, char** argv) {
  ViewStateTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "view_state_test.moc"
