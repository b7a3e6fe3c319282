// The same heal on Windows: the app's core (controller and unattended switches) runs engine.exe of
// the `windows` build under Wine as its engine program, with the ASIO backend and our COM test
// driver registered in a private Wine prefix; the driver's own thread calls the buffer switch and
// records each channel into a folder. The driver asks for a reset under two routed zones that
// play; with the restart and resume switches on, the app restarts the engine and the same songs
// are heard again on their own channels through the driver.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <memory>
#include <vector>

#include "controller_watch.hpp"
#include "controllers/engine_controller.hpp"
#include "controllers/unattended_controller.hpp"
#include "e2e_venue.hpp"
#include "recovery_app.hpp"
#include "services/process_engine_bridge.hpp"
#include "support/tone_share.hpp"
#include "test_support.hpp"

using namespace lirato::desktop;
using lirato::desktop::testing::configureAndStart;
using lirato::desktop::testing::finish;
using lirato::desktop::testing::healingSwitches;
using lirato::desktop::testing::makeToneSong;
using lirato::desktop::testing::playAndRemember;
using lirato::desktop::testing::plays;
using lirato::desktop::testing::recoveryVenue;
using lirato::desktop::testing::runToEnd;
using lirato::desktop::testing::SimulatorProcess;
using lirato::desktop::testing::windowsPath;
using lirato::desktop::testing::writeEngineUnderWine;

namespace {

// Wine's first start in a prefix can take minutes on a busy machine; every wait is for an event,
// this is only the limit against a hang.
constexpr int kLimitMs = 300000;
// A session opens within a minute even there; a run that has none by then is looked at.
constexpr int kFirstSessionLimitMs = 120000;
constexpr int kRate = 48000;
const QString kDriver = QStringLiteral("Lirato Test Driver");

// What the driver recorded of device channel `n` (zero-based): 16-bit little-endian samples.
std::vector<std::int16_t> channel(const QString& dir, int n) {
  QFile f(dir + QStringLiteral("/channel-%1.s16").arg(n));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size()) / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[static_cast<qsizetype>(2 * i)]);
    const auto hi = static_cast<unsigned char>(bytes[static_cast<qsizetype>(2 * i + 1)]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
  }
  return out;
}

double share(const std::vector<std::int16_t>& x, double freq) {
  return lirato::testing::blockToneShare(x, freq, kRate, kRate / 10, kRate / 1000);
}

}  // namespace

class AsioComRecoveryEndToEndTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  QString prefix_;
  QString out_;
  QString trigger_;
  SimulatorProcess sim_;
  std::unique_ptr<EngineController> controller_;
  std::unique_ptr<UnattendedController> unattended_;

  QStringList log() const { return testing::activityLines(*controller_); }
  bool logHas(const QString& start) const { return logged(start) > 0; }
  int logged(const QString& start) const { return testing::logged(*controller_, start); }
  QString describe() const { return testing::describe(*controller_); }
  bool bothPlay() const { return plays(*controller_, "A", "a2") && plays(*controller_, "B", "b1"); }
  qint64 recorded() const { return QFileInfo(out_ + "/channel-0.s16").size(); }
  // What the simulator saw of the engine's connections, for a run that opened no session.
  QString simulatorSeen() {
    const auto st = sim_.state(10000);
    if (!st) return QStringLiteral("the simulator did not answer");
    return QStringLiteral("the simulator accepted %1 connections: %2 completed TLS, %3 failed it")
        .arg(st->value("tls_attempts").toInteger())
        .arg(st->value("tls_connections").toInteger())
        .arg(st->value("tls_failures").toInteger());
  }

 private slots:
  void initTestCase() {
    const QString bin = QStringLiteral(WINDOWS_BIN);
    if (!QFile::exists(bin + "/engine.exe")) QSKIP("no Windows build (engine.exe)");
    if (!QFile::exists(bin + "/lirato_asio_com_driver.dll")) QSKIP("no test driver DLL");
    if (!QFile::exists("/usr/bin/wine")) QSKIP("Wine is not installed");
    QVERIFY(tmp_.isValid());
    QDir root(tmp_.path());
    QVERIFY(root.mkpath("home") && root.mkpath("songs") && root.mkpath("channels"));
    out_ = root.filePath("channels");
    trigger_ = root.filePath("reset-request");

    // A prefix of this program's own, kept between runs (a fresh one starts slowly): Wine gives
    // its programs C:\ProgramData, so the engine's data folder lives in it.
    prefix_ = QStringLiteral(WINE_PREFIX);
    qputenv("WINEPREFIX", QFile::encodeName(prefix_));
    QCOMPARE(runToEnd(QStringLiteral(WINE_ENV), {"init"}, kLimitMs), 0);
    QVERIFY(QDir(prefix_ + "/drive_c/ProgramData/LiratoSound").removeRecursively());
    QCOMPARE(runToEnd(QStringLiteral(WINE_RUN), {"regsvr32", "/s", windowsPath(bin + "/lirato_asio_com_driver.dll")},
                      kLimitMs),
             0);

    const QString songs = root.filePath("songs");
    const QString a1 = makeToneSong(songs, "a1", 330, 880, 240), a2 = makeToneSong(songs, "a2", 440, 660, 240),
                  b1 = makeToneSong(songs, "b1", 550, 550, 240);
    QVERIFY2(!a1.isEmpty() && !a2.isEmpty() && !b1.isEmpty(), "sox or lame failed");
    // Zone A plays its second song on channels 1 and 2 (440 Hz left, 660 Hz right); zone B, mono,
    // its only one (550 Hz) on channel 5.
    const QJsonObject venue = recoveryVenue("dev-asio-com-recovery", "asio-com-recovery-token-7c2e", a1, a2, b1, 5);
    // By name: given its own CA bundle, libcurl's Schannel matches the server against the
    // certificate's DNS names only.
    QVERIFY2(sim_.start(tmp_.path(), venue, kLimitMs, {"--listen", "localhost:0"}), qPrintable(sim_.error));

    // The app's engine program is engine.exe under Wine; it inherits this environment: the
    // simulator's CA, the prefix, and where the driver records and looks for the reset request.
    const QString engine = root.filePath("engine-under-wine");
    QVERIFY(writeEngineUnderWine(engine, QStringLiteral(WINE_RUN), QStringLiteral(WINDOWS_BIN)));
    qputenv("ENGINE_CA_FILE", windowsPath(sim_.ready.value("ca_file").toString()).toUtf8());
    qputenv("LIRATO_COM_DRIVER_OUT", windowsPath(out_).toUtf8());
    qputenv("LIRATO_COM_DRIVER_RESET", windowsPath(trigger_).toUtf8());
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    qunsetenv("XDG_CONFIG_HOME");
    // What engine.exe and Wine say beyond the activity log (a library Wine cannot load, a socket
    // or TLS failure) reaches this test's output, which ctest shows when the test fails.
    qputenv("WINEDEBUG", "-all,err+all");
    QLoggingCategory::setFilterRules(QStringLiteral("lirato.engine.stderr.info=true"));

    ProcessEngineBridgeOptions o;
    o.enginePath = engine;
    // A one-shot engine.exe (desktop-info, desktop-configure) may start slowly under Wine; the
    // time the app gives a running engine to stop is left as it is.
    o.requestTimeout = std::chrono::milliseconds(kLimitMs);
    controller_ = std::make_unique<EngineController>(std::make_unique<ProcessEngineBridge>(o));
    unattended_ = healingSwitches(controller_.get(), root.filePath("home"));
    const QString started = configureAndStart(*controller_, sim_.ready, kDriver, kRate, 8, kLimitMs);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    const auto sessionOpened = [&] { return controller_->connected() && controller_->zones().size() == 2; };
    if (!QTest::qWaitFor(sessionOpened, kFirstSessionLimitMs)) {
      // Under Wine in CI's sandbox an engine.exe has reached no server for minutes while every
      // other one in the same run did; it never happened elsewhere. Everything the app, the
      // engine and the simulator said is printed, and the engine is started once more in a new
      // wineserver.
      qWarning("engine.exe opened no session in %d s: %s\n%s\nstarting it again in a new wineserver",
               kFirstSessionLimitMs / 1000, qPrintable(describe()), qPrintable(simulatorSeen()));
      QVERIFY(finish(controller_->stop(), kLimitMs));
      QCOMPARE(runToEnd(QStringLiteral(WINE_ENV), {"stop"}, kLimitMs), 0);
      QVERIFY(finish(controller_->start(), kLimitMs));
    }
    QVERIFY2(QTest::qWaitFor(sessionOpened, kLimitMs), qPrintable(describe() + "\n" + simulatorSeen()));
  }

  void cleanupTestCase() {
    unattended_.reset();
    if (controller_) {
      QVERIFY(finish(controller_->dispose(), kLimitMs));
      controller_.reset();
    }
    if (!prefix_.isEmpty()) runToEnd(QStringLiteral(WINE_ENV), {"stop"}, kLimitMs);
  }

  void zonesPlayAgainAfterTheDriversResetRequest() {
    const QString played = playAndRemember(
        *controller_, *unattended_, {{"A", "a2"}, {"B", "b1"}}, [&] { return bothPlay(); }, kLimitMs);
    QVERIFY2(played.isEmpty(), qPrintable(played + QStringLiteral("\n") + describe()));

    QFile request(trigger_);
    QVERIFY(request.open(QIODevice::WriteOnly));
    request.close();
    QElapsedTimer healing;
    healing.start();
    const QString failure =
        QStringLiteral("el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida");
    QVERIFY2(QTest::qWaitFor([&] { return logHas("Salida de audio perdida: " + failure + ". Reiniciando el motor."); },
                             kLimitMs),
             qPrintable(describe()));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return logHas("Reanudando zona Zona A tras un reinicio") &&
                          logHas("Reanudando zona Zona B tras un reinicio") && bothPlay();
                 },
                 kLimitMs),
             qPrintable(describe()));
    qInfo("music back %lld ms after the reset request", static_cast<long long>(healing.elapsed()));
    QVERIFY(!unattended_->supervisor()->recoveringOutput());
    QVERIFY2(!QFile::exists(trigger_), "the driver raises the request once");
    // Both zones showed the failure as an output failure, and the engine said it once in its log
    // (which the app shows in its own wording).
    for (const char* zone : {"Zona A: ", "Zona B: "}) {
      QVERIFY2(logHas(zone + QStringLiteral("La salida de audio falló: el driver ASIO solicito reinicializacion; "
                                            "reinicia el motor")),
               qPrintable(describe()));
    }
    QVERIFY2(logged(QStringLiteral("ASIO stream failed: driver=\"Lirato Test Driver\" error=el driver ASIO solicito "
                                   "reinicializacion; reinicia el motor para recuperar la salida")) == 1,
             qPrintable(describe()));
    // The restarted engine's driver recorded afresh: what it heard after the resume, three
    // seconds of it, must be the same songs on their own channels.
    const qint64 atResume = recorded();
    QVERIFY2(QTest::qWaitFor([&] { return recorded() >= atResume + 3 * kRate * 2; }, kLimitMs), qPrintable(describe()));
    QVERIFY(bothPlay());
    for (const auto& line : log()) qInfo("activity: %s", qPrintable(line));
    QVERIFY(finish(controller_->stop(), kLimitMs));  // the driver closes its files
    QVERIFY2(logged(QStringLiteral("ASIO stream failed:")) == 1, qPrintable(describe()));  // nor after the restart

    struct Expect {
      int channel;  // zero-based device channel
      std::vector<double> present, absent;
    };
    const Expect expects[] = {
        {0, {440}, {660, 550, 330, 880}}, {1, {660}, {440, 550, 330, 880}}, {4, {550}, {440, 660, 330, 880}}};
    for (const Expect& e : expects) {
      const auto data = channel(out_, e.channel);
      QVERIFY2(data.size() >= static_cast<std::size_t>(3 * kRate), qPrintable(QString::number(e.channel + 1)));
      for (double f : e.present) {
        QVERIFY2(share(data, f) > 0.5, qPrintable(QStringLiteral("channel %1 lacks %2").arg(e.channel + 1).arg(f)));
      }
      for (double f : e.absent) {
        QVERIFY2(share(data, f) < 0.01, qPrintable(QStringLiteral("channel %1 carries %2").arg(e.channel + 1).arg(f)));
      }
    }
    for (int silent : {2, 3, 5, 6, 7}) {
      for (std::int16_t v : channel(out_, silent)) {
        QVERIFY2(v == 0, qPrintable(QStringLiteral("channel %1 must stay silent").arg(silent + 1)));
      }
    }
  }
};

QTEST_GUILESS_MAIN(AsioComRecoveryEndToEndTest)
#include "asio_com_recovery_end_to_end_test.moc"
