// The whole app as a user meets it: the real `desktop` program (started with its test driver, which
// finds controls by name and delivers real mouse and key events to its window) runs the real
// `engine`, which talks to a `lirato-devserver` started here. Through the screens the test
// configures the engine, starts it, waits for the zones, plays a song from the playlist panel, sets
// a volume with the knob and closes the window; the simulator's admin state shows what reached the
// server, and after the window has closed no engine is left running. Runs under a real X display
// (xvfb-run), as the app needs a window system.
//
// Built a second time with WINDOWS_BIN defined, the same path runs desktop.exe and engine.exe of
// the `windows` preset under Wine, in a Wine prefix of the test's own (its C:\ProgramData is the
// engine's data folder), the simulator still running here. That variant exits with 77 (ctest:
// skipped, with the reason) when there is no desktop.exe or no Wine.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "e2e_venue.hpp"

using lirato::desktop::testing::e2eVenue;
using lirato::desktop::testing::reportZone;
using lirato::desktop::testing::SimulatorProcess;

namespace {

// Generous: the machine may be busy, and the engine downloads and decodes songs before playing.
#ifdef WINDOWS_BIN
constexpr int kLimitMs = 120000;  // Wine starts programs slowly
#else
constexpr int kLimitMs = 60000;
#endif

#ifdef WINDOWS_BIN
// A path on this machine as a Windows program under Wine sees it (drive Z: is the root).
QString windowsPath(const QString& path) {
  return QStringLiteral("Z:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}
#endif

}  // namespace

class UiEndToEndTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  SimulatorProcess sim_;
  QProcess desktop_;
  QJsonObject ready_;
  QProcessEnvironment wineEnv_;

  // One driver command and its answer.
  QJsonObject command(const QString& line) {
    desktop_.write(line.toUtf8() + '\n');
    if (!QTest::qWaitFor([&] { return desktop_.canReadLine() || desktop_.state() != QProcess::Running; }, kLimitMs) ||
        !desktop_.canReadLine()) {
      return QJsonObject{{"ok", false}, {"error", "no answer to " + line}};
    }
    return QJsonDocument::fromJson(desktop_.readLine()).object();
  }
  QJsonValue get(const QString& item, const QString& property) {
    return command("get " + item + " " + property).value("value");
  }
  QJsonValue controller(const QString& property) { return command("controller " + property).value("value"); }
  bool click(const QString& item) {
    const QJsonObject answer = command("click " + item);
    if (!answer.value("ok").toBool()) qWarning() << "click" << item << answer.value("error").toString();
    return answer.value("ok").toBool();
  }
  // Looks again every 100 ms until `pred` holds; the app keeps running in its own process.
  bool eventually(const std::function<bool()>& pred, int limitMs = kLimitMs) { return QTest::qWaitFor(pred, limitMs); }
  // Clicks `item` as soon as it is shown and enabled.
  bool clickWhenReady(const QString& item) {
    return eventually([&] { return get(item, "enabled").toBool(); }) && click(item);
  }
  bool openSection(int index) {
    if (!clickWhenReady("openNavigation")) return false;
    if (!eventually([&] { return get("navigationDrawer", "position").toDouble() >= 1.0; })) return false;
    if (!click("navEntry" + QString::number(index))) return false;
    // The drawer closes itself; until it is gone its dimmed overlay takes the clicks.
    return eventually([&] { return get("navigationDrawer", "position").toDouble(1) <= 0.0; });
  }

  // A change through the simulator's admin API; true when it was accepted.
  bool admin(const QByteArray& verb, const QString& path, const QJsonObject& body = {}) {
    return sim_.admin(verb, path, body, kLimitMs);
  }

  std::optional<QJsonObject> adminState() { return sim_.state(kLimitMs); }

  QJsonObject inspectEngine() {
    QProcess engine;
#ifdef WINDOWS_BIN
    engine.setProcessEnvironment(wineEnv_);
    engine.start(QStringLiteral("wine"), {QStringLiteral(WINDOWS_BIN "/engine.exe"), "desktop-info"});
#else
    engine.start(QStringLiteral(ENGINE_PATH), {"desktop-info"});
#endif
    if (!engine.waitForFinished(kLimitMs)) return {};
    return QJsonDocument::fromJson(engine.readAllStandardOutput().trimmed().split('\n').last()).object();
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    QDir root(tmp_.path());
    QVERIFY(root.mkpath("programdata") && root.mkpath("home") && root.mkpath("appdata"));
    // Two minutes of a quiet tone (sox comes with the machine's setup), so that a zone is still
    // playing while the test looks at it.
    const QString longSong = root.filePath("larga.mp3");
    QCOMPARE(QProcess::execute(
                 "sox", {"-q", "-n", "-r", "44100", "-c", "2", longSong, "synth", "120", "sine", "440", "gain", "-20"}),
             0);
    const QJsonArray more{QJsonObject{{"song_id", "larga"}, {"file", longSong}}};
    QStringList serverArgs;
#ifdef WINDOWS_BIN
    // By name: given its own CA bundle, libcurl's Schannel matches the server by DNS name only.
    serverArgs << "--listen"
               << "localhost:0";
#endif
    QVERIFY2(sim_.start(tmp_.path(), e2eVenue("ui-e2e-device", "ui-e2e-token-0123456789", false, more), kLimitMs,
                        serverArgs),
             qPrintable(sim_.error));
    ready_ = sim_.ready;

    // The app and the engine it starts share this private machine: data folder, user folders,
    // trusted roots; audio goes nowhere.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SDL_AUDIODRIVER", "dummy");
    env.insert("LIRATO_UI_TEST_DRIVER", "1");
#ifdef WINDOWS_BIN
    // Wine takes ProgramData and the user folders from its prefix; the prefix shows windows on the
    // X display (not Wine's headless driver) and Qt picks its Windows platform plugin.
    // The prefix (some 700 MB) lives in the build folder: a temporary folder may be a small memory
    // disk that other tests fill meanwhile, and a prefix made short of room breaks later. It starts
    // afresh every run, so the app finds no settings of an earlier one.
    QDir prefix(QCoreApplication::applicationDirPath() + QStringLiteral("/../wine-desktop-ui-prefix"));
    QVERIFY(!prefix.exists() || prefix.removeRecursively());
    QVERIFY(prefix.mkpath(QStringLiteral(".")));
    env.insert("WINEPREFIX", prefix.absolutePath());
    env.insert("WINEDEBUG", "-all");
    env.insert("WINEDLLOVERRIDES", "mscoree=;mshtml=");
    env.insert("LIRATO_WINE_GRAPHICS", "x11");
    // Wine's Direct3D cannot compile Qt Quick's shaders: OpenGL draws the window (as on Xvfb).
    env.insert("QSG_RHI_BACKEND", "opengl");
    env.remove("QT_QPA_PLATFORM");
    env.insert("ENGINE_CA_FILE", windowsPath(ready_.value("ca_file").toString()));
    wineEnv_ = env;
    QProcess init;
    init.setProcessEnvironment(env);
    init.setProcessChannelMode(QProcess::ForwardedChannels);
    init.start(QStringLiteral(WINE_ENV), {"init"});
    QVERIFY2(init.waitForFinished(300000) && init.exitCode() == 0, "the Wine prefix was not made");
    desktop_.setProgram(QStringLiteral("wine"));
    desktop_.setArguments({QStringLiteral(WINDOWS_BIN "/desktop.exe")});
#else
    env.insert("ProgramData", root.filePath("programdata"));
    env.insert("HOME", root.filePath("home"));
    env.insert("APPDATA", root.filePath("appdata"));
    env.insert("USERPROFILE", root.filePath("home"));
    env.remove("XDG_CONFIG_HOME");
    env.insert("ENGINE_CA_FILE", ready_.value("ca_file").toString());
    env.insert("QT_QPA_PLATFORM", "xcb");
    qputenv("ProgramData", QFile::encodeName(root.filePath("programdata")));
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    desktop_.setProgram(QStringLiteral(DESKTOP_PATH));
#endif
    desktop_.setProcessEnvironment(env);
    desktop_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    desktop_.start();
    QVERIFY2(desktop_.waitForStarted(kLimitMs), qPrintable(desktop_.errorString()));
    QVERIFY2(eventually([&] { return command("ping").value("value").toBool(); }), "the window never appeared");
  }

  void cleanupTestCase() {
    if (desktop_.state() != QProcess::NotRunning) {
      desktop_.kill();
      desktop_.waitForFinished(kLimitMs);
    }
#ifdef WINDOWS_BIN
    // Ends this prefix's wineserver (and anything left in it), no other.
    QProcess stop;
    stop.setProcessEnvironment(wineEnv_);
    stop.start(QStringLiteral(WINE_ENV), {"stop"});
    stop.waitForFinished(kLimitMs);
#endif
  }

  void configureThroughTheForm() {
    // A first start opens on the settings, with the engine not yet configured.
    QVERIFY(eventually([&] { return get("configServerInput", "visible").toBool(); }));
    QVERIFY(eventually([&] { return controller("statusLabel").toString() == QStringLiteral("Por configurar"); }));
    QVERIFY(click("configServerInput"));
    QVERIFY(command("type " + ready_.value("server").toString()).value("ok").toBool());
    QVERIFY(click("configTokenInput"));
    QVERIFY(command("type " + ready_.value("token").toString()).value("ok").toBool());
    QCOMPARE(get("configDirty", "text").toString(), QStringLiteral("Cambios sin guardar"));
    QVERIFY(clickWhenReady("configSave"));
    QVERIFY2(eventually([&] { return controller("configured").toBool() && !controller("busy").toBool(); }),
             qPrintable(controller("error").toString()));
    QCOMPARE(controller("error").toString(), QString());
    QCOMPARE(controller("statusLabel").toString(), QStringLiteral("Motor detenido"));
    QCOMPARE(get("configToken", "label").toString(), QStringLiteral("Nuevo token (opcional)"));
  }

  void startShowsTheZones() {
    QVERIFY(clickWhenReady("toggleEngineButton"));
    QVERIFY2(eventually([&] { return controller("connected").toBool() && controller("zoneCount").toInt() == 2; }),
             qPrintable(controller("statusLabel").toString() + " / " + controller("error").toString()));
    auto state = adminState();
    QVERIFY(state);
    QVERIFY(state->value("heartbeat_count").toInt() > 0);
  }

  void playFromThePlaylistPanel() {
    QVERIFY(openSection(2));  // Biblioteca
    QVERIFY(eventually([&] { return get("playlistName", "text").toString() == QStringLiteral("Tarde tranquila"); }));
    QVERIFY(clickWhenReady("playSong:tono-mono"));
    // The engine confirms the request, and its heartbeats tell the server the zone played that song.
    bool sawPlaying = false;
    QVERIFY2(eventually([&] {
               auto state = adminState();
               if (!state) return false;
               for (const auto& hb : state->value("heartbeats").toArray()) {
                 const QJsonObject salon = reportZone(hb.toObject(), "salon");
                 if (salon.value("state") == QLatin1String("playing") &&
                     salon.value("song_id") == QLatin1String("tono-mono"))
                   sawPlaying = true;
               }
               return sawPlaying;
             }),
             qPrintable(controller("error").toString()));
    QVERIFY(eventually([&] { return !controller("playbackPending").toBool(); }));
    QCOMPARE(controller("error").toString(), QString());
  }

  void volumeWithTheKnob() {
    QVERIFY(openSection(0));  // Inicio
    QVERIFY(eventually([&] { return get("volumeText", "text").toString() == QStringLiteral("70%"); }));
    QVERIFY(clickWhenReady("volumeKnob"));
    QVERIFY(get("volumeKnob", "activeFocus").toBool());
    QVERIFY(command("key Up 3").value("ok").toBool());
    QCOMPARE(get("volumeText", "text").toString(), QStringLiteral("73%"));
    // Once the engine has applied it, the caption drops its pending mark and the reported volume
    // is the one the knob set.
    QVERIFY2(eventually([&] {
               return get("volumeCaption", "text").toString() == QStringLiteral("Volumen") &&
                      get("volumeText", "text").toString() == QStringLiteral("73%") &&
                      !controller("playbackPending").toBool();
             }),
             qPrintable(controller("error").toString()));
    QCOMPARE(controller("error").toString(), QString());
  }

  // The map tells the playing zone from the stopped one.
  void mapMarksThePlayingZone() {
    // "salon" is still playing the song of the playlist panel, so its mark says "playing" before
    // this command has even reached the engine: the waits are for the command's own outcome. The
    // server has the engine's result once the song is loaded and playing ...
    const QString id = QStringLiteral("mapa-larga");
    QVERIFY(admin("POST", "/admin/commands",
                  QJsonObject{{"command_id", id}, {"zone_id", "salon"}, {"action", "play"}, {"song_id", "larga"}}));
    QJsonObject result;
    QVERIFY(eventually([&] {
      const auto state = adminState();
      if (!state) return false;
      const QJsonArray results = state->value("results").toObject().value(id).toArray();
      if (results.isEmpty()) return false;
      result = results.first().toObject();
      return true;
    }));
    QVERIFY2(result.value("outcome") == QLatin1String("succeeded"),
             qPrintable(QJsonDocument(result).toJson(QJsonDocument::Compact)));
    // ... and the app shows what the engine reports: "salon" playing that song.
    QVERIFY2(eventually([&] {
               return get("playerTitle", "text").toString() == QStringLiteral("Canción larga") &&
                      get("marker:0", "playMark").toString() == QStringLiteral("playing");
             }),
             qPrintable(get("playerTitle", "text").toString() + " / " + get("marker:0", "playMark").toString()));
    QCOMPARE(get("marker:1", "playMark").toString(), QStringLiteral("stopped"));
    QVERIFY(get("markerRing", "visible").toBool());
  }

  // The server refuses the engine for a while: the banner says so and counts the zones that go on
  // playing, the log stays in the order things happened (only consecutive repeats fold), and the
  // banner goes once the server answers again. No activity line carries the engine's own date and
  // time.
  void serverOutageShowsTheBanner() {
    QVERIFY(!get("outageBanner", "visible").toBool());
    QVERIFY(admin("POST", "/admin/faults", QJsonObject{{"path_prefix", "/"}, {"status", 503}, {"count", 100000}}));
    QVERIFY(eventually([&] { return get("outageBanner", "visible").toBool(); }));
    int playing = 0;
    for (int i = 0; get(QStringLiteral("marker:%1").arg(i), "playMark").isString(); ++i) {
      playing += get(QStringLiteral("marker:%1").arg(i), "playMark").toString() == QStringLiteral("playing") ? 1 : 0;
    }
    QVERIFY(playing >= 1);
    const QString sounding =
        playing == 1 ? QStringLiteral("1 zona sigue sonando") : QStringLiteral("%1 zonas siguen sonando").arg(playing);
    QCOMPARE(get("outageText", "text").toString(),
             QStringLiteral("Sin conexión con el servidor; %1. Reintentando…").arg(sounding));
    QVERIFY(get("outageSince", "text").toString().startsWith(QStringLiteral("Desde las ")));
    // A few retry rounds, then the log reads in order: each entry ends before the next begins.
    // Counted from the outage on (the log already holds the start and the plays, and repeats of
    // one line fold into one entry).
    const auto logged = [&] {
      int n = 0;
      for (const auto& entry : controller("activity").toArray()) n += entry.toObject().value("count").toInt(1);
      return n;
    };
    const int atOutage = logged();
    QVERIFY(eventually([&] { return logged() >= atOutage + 3; }));
    const QJsonArray log = controller("activity").toArray();
    for (qsizetype i = 1; i < log.size(); ++i) {
      const auto lastAt = QDateTime::fromString(log[i - 1].toObject().value("lastAt").toString(), Qt::ISODateWithMs);
      const auto at = QDateTime::fromString(log[i].toObject().value("at").toString(), Qt::ISODateWithMs);
      QVERIFY(lastAt.isValid() && at.isValid());
      QVERIFY2(lastAt <= at, qPrintable(log[i].toObject().value("message").toString()));
    }
    QCOMPARE(get("marker:0", "playMark").toString(), QStringLiteral("playing"));
    const QRegularExpression stamp(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d "));
    for (const auto& entry : controller("activity").toArray()) {
      const QString message = entry.toObject().value("message").toString();
      QVERIFY2(!stamp.match(message).hasMatch(), qPrintable(message));
    }

    QVERIFY(admin("DELETE", "/admin/faults"));
    QVERIFY(eventually([&] { return !get("outageBanner", "visible").toBool() && controller("connected").toBool(); }));
  }

  void closingTheWindowStopsTheEngine() {
    QVERIFY(controller("running").toBool());
    QVERIFY(command("close").value("ok").toBool());
    QVERIFY2(desktop_.waitForFinished(kLimitMs), "the app did not end after its window closed");
    QCOMPARE(desktop_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(desktop_.exitCode(), 0);
    // The engine stopped before the app ended: a fresh inspection finds none running.
    const QJsonObject info = inspectEngine();
    QCOMPARE(info.value("protocol").toInt(), 1);
    QCOMPARE(info.value("configured").toBool(), true);
    QCOMPARE(info.value("running").toBool(true), false);
  }
};

#ifdef WINDOWS_BIN
// Skipped, and said so, when there is nothing to run: ctest shows exit code 77 as "Skipped".
int main(int argc, char* argv[]) {
  const QString desktop = QStringLiteral(WINDOWS_BIN "/desktop.exe");
  if (!QFileInfo::exists(desktop)) {
    std::fprintf(stderr,
                 "SKIPPED: no %s (build Qt for Windows with scripts/build-windows-qt, then the windows preset)\n",
                 qPrintable(desktop));
    return 77;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty()) {
    std::fprintf(stderr, "SKIPPED: Wine is not installed\n");
    return 77;
  }
  QCoreApplication app(argc, argv);
  UiEndToEndTest test;
  return QTest::qExec(&test, argc, argv);
}
#else
QTEST_GUILESS_MAIN(UiEndToEndTest)
#endif
#include "ui_end_to_end_test.moc"
