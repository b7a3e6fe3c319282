// engine.exe against an ASIO driver that this project did not write: WineASIO, built from its
// sources into this program's own build folder and registered in a private Wine prefix, playing
// into a private `jackd -d dummy` with eight outputs. The app's core (controller and unattended
// switches) runs engine.exe as its engine program; a JACK client of the test's own records the
// driver's ports.
//
// Two routed zones sound on their own channels and nowhere else. Then the server's period changes
// under them (`jack_bufsize`, as a technician does in a driver's panel): the driver asks for a
// reset, the engine logs the failure once and stops the driver, every channel is exactly silent
// from 200 ms after the change on (the driver's own bleed in its first 50-150 ms is tolerated),
// and the zones carry the output-failure code. The app restarts the engine, which opens the
// driver at its new size (the only one it offers), and both zones play the same songs again on
// their channels. The time from the change to the music is printed, not asserted.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <memory>
#include <vector>

#include "controller_watch.hpp"
#include "controllers/engine_controller.hpp"
#include "controllers/unattended_controller.hpp"
#include "e2e_venue.hpp"
#include "models/output_failure.hpp"
#include "recovery_app.hpp"
#include "services/process_engine_bridge.hpp"
#include "support/jack_server.hpp"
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
using lirato::testing::JackRecorder;
using lirato::testing::JackServer;

namespace {

// Wine's first start in a prefix can take minutes on a busy machine; every wait is for an event,
// this is only the limit against a hang.
constexpr int kLimitMs = 300000;
constexpr int kRate = 48000;
constexpr int kChannels = 8;
constexpr int kNewPeriod = 512;
const QString kDriver = QStringLiteral("WineASIO");
// WineASIO's JACK client is named after the program that loads it.
const std::string kClient = "engine";

// Builds the driver from `archive` into `dir` (a folder of this program's build) unless a build
// of the same archive is there; the folder that holds wineasio64.dll, empty on failure. The
// archive's build misses Debian's folder of Wine's Windows headers, which is passed in.
QString buildWineAsio(const QString& archive, const QString& dir) {
  const QString out = dir + QStringLiteral("/src/build64");
  const QString stamp = dir + QStringLiteral("/built-from");
  const QString from =
      archive + QLatin1Char(' ') + QString::number(QFileInfo(archive).lastModified().toSecsSinceEpoch());
  QFile seen(stamp);
  if (QFile::exists(out + "/wineasio64.dll.so") && seen.open(QIODevice::ReadOnly) && seen.readAll() == from.toUtf8()) {
    return out;
  }
  seen.close();
  const char* script =
      "set -e\n"
      "rm -rf \"$2\" && mkdir -p \"$2/src\"\n"
      "tar -xJf \"$1\" -C \"$2/src\" --strip-components=1\n"
      "inc=$(dirname \"$(dpkg -L libwine-dev | grep -m1 '/windows/objbase.h$')\")\n"
      "make -s -C \"$2/src\" 64 CFLAGS=\"-I$inc\" >\"$2/build.log\" 2>&1 || { cat \"$2/build.log\" >&2; exit 1; }\n";
  if (runToEnd(QStringLiteral("/bin/sh"), {"-c", QString::fromLatin1(script), "sh", archive, dir}, kLimitMs) != 0)
    return {};
  QFile done(stamp);
  if (!done.open(QIODevice::WriteOnly) || done.write(from.toUtf8()) < 0) return {};
  return out;
}

double share(const std::vector<float>& x, double freq) {
  return lirato::testing::blockToneShare(x, freq, kRate, kRate / 10, kRate / 1000);
}

}  // namespace

class WineAsioEndToEndTest : public QObject {
  Q_OBJECT

 private:
  QElapsedTimer total_;
  QTemporaryDir tmp_;
  QString prefix_;
  std::unique_ptr<JackServer> jack_;
  SimulatorProcess sim_;
  std::unique_ptr<EngineController> controller_;
  std::unique_ptr<UnattendedController> unattended_;
  // Zones the app has seen with the output-failure code.
  QSet<QString> failedOutputs_;

  bool logHas(const QString& start) const { return logged(start) > 0; }
  int logged(const QString& start) const { return testing::logged(*controller_, start); }
  QString describe() const { return testing::describe(*controller_); }
  bool bothPlay() const { return plays(*controller_, "A", "a2") && plays(*controller_, "B", "b1"); }

  // Records `seconds` of every port of the driver's client. The recorder's name is fixed, so one
  // at a time.
  std::unique_ptr<JackRecorder> record(double seconds) {
    auto r = std::make_unique<JackRecorder>(jack_->name(), static_cast<std::size_t>(seconds * kRate), kChannels);
    if (!r->ok() || !r->connectAll(kClient)) return nullptr;
    r->arm();
    return r;
  }

  // Each routed channel carries its zone's tone and only it; every other channel is exactly zero.
  void checkRoutes(const JackRecorder& r) {
    struct Expect {
      int channel;  // zero-based
      double present;
    };
    const std::vector<double> tones = {440, 660, 550, 330, 880};
    for (const Expect& e : {Expect{0, 440}, Expect{1, 660}, Expect{4, 550}}) {
      for (double f : tones) {
        const double s = share(r.channel(e.channel), f);
        if (f == e.present) {
          QVERIFY2(s > 0.5, qPrintable(QStringLiteral("channel %1 lacks %2 Hz (%3)").arg(e.channel + 1).arg(f).arg(s)));
        } else {
          QVERIFY2(s < 0.01, qPrintable(QStringLiteral("channel %1 carries %2 Hz").arg(e.channel + 1).arg(f)));
        }
      }
    }
    for (int silent : {2, 3, 5, 6, 7}) {
      for (float v : r.channel(silent)) {
        QVERIFY2(v == 0.0f, qPrintable(QStringLiteral("channel %1 must stay silent").arg(silent + 1)));
      }
    }
  }

 private slots:
  void initTestCase() {
    total_.start();
    const QString bin = QStringLiteral(WINDOWS_BIN);
    const QString archive = QStringLiteral(WINEASIO_ARCHIVE);
    if (!QFile::exists(bin + "/engine.exe")) QSKIP("no Windows build (engine.exe)");
    if (!QFile::exists("/usr/bin/wine")) QSKIP("Wine is not installed");
    if (!QFile::exists(archive)) QSKIP(qPrintable("no WineASIO sources at " + archive));
    for (const char* tool : {"winegcc", "jack_bufsize", "jackd"}) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool)));
      }
    }
    QVERIFY(tmp_.isValid());
    QDir root(tmp_.path());
    QVERIFY(root.mkpath("home") && root.mkpath("songs"));

    QElapsedTimer step;
    step.start();
    const QString driverDir = buildWineAsio(archive, QStringLiteral(WINEASIO_BUILD));
    QVERIFY2(!driverDir.isEmpty(), "WineASIO did not build");
    qInfo("WineASIO ready in %lld ms", static_cast<long long>(step.restart()));

    // The server under a name of its own, which the driver finds in JACK_DEFAULT_SERVER (set here
    // for this program and everything it starts).
    jack_ = std::make_unique<JackServer>(lirato::testing::jackServerName("wineasio"), kRate, 256, kChannels);
    QVERIFY2(jack_->ready(), "jackd did not start");

    // A prefix of this program's own, kept between runs (a fresh one starts slowly); Wine finds
    // the driver's DLL through WINEDLLPATH, nothing is installed outside the prefix.
    prefix_ = QStringLiteral(WINE_PREFIX);
    qputenv("WINEPREFIX", QFile::encodeName(prefix_));
    qputenv("WINEDLLPATH", QFile::encodeName(driverDir));
    qputenv("WINEDEBUG", "-all,err+all");
    QCOMPARE(runToEnd(QStringLiteral(WINE_ENV), {"init"}, kLimitMs), 0);
    QVERIFY(QDir(prefix_ + "/drive_c/ProgramData/LiratoSound").removeRecursively());
    QCOMPARE(runToEnd(QStringLiteral(WINE_RUN), {"regsvr32", "/s", "wineasio64.dll"}, kLimitMs), 0);
    // Eight outputs, its ports left unconnected (the recorder connects what it hears), the
    // server's period as its only size, and no server of its own.
    const QString settings = root.filePath("wineasio.reg");
    QFile reg(settings);
    QVERIFY(reg.open(QIODevice::WriteOnly));
    reg.write(
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineASIO]\r\n"
        "\"Number of inputs\"=dword:00000002\r\n\"Number of outputs\"=dword:00000008\r\n"
        "\"Connect to hardware\"=dword:00000000\r\n\"Fixed buffersize\"=dword:00000001\r\n"
        "\"Autostart server\"=dword:00000000\r\n");
    reg.close();
    QCOMPARE(runToEnd(QStringLiteral(WINE_RUN), {"reg", "import", windowsPath(settings)}, kLimitMs), 0);
    qInfo("prefix ready in %lld ms", static_cast<long long>(step.restart()));

    const QString songs = root.filePath("songs");
    const QString a1 = makeToneSong(songs, "a1", 330, 880, 240), a2 = makeToneSong(songs, "a2", 440, 660, 240),
                  b1 = makeToneSong(songs, "b1", 550, 550, 240);
    QVERIFY2(!a1.isEmpty() && !a2.isEmpty() && !b1.isEmpty(), "sox or lame failed");
    // Zone A plays its second song on channels 1 and 2 (440 Hz left, 660 Hz right); zone B, mono,
    // its only one (550 Hz) on channel 5.
    const QJsonObject venue = recoveryVenue("dev-wineasio", "wineasio-token-41d9", a1, a2, b1, 5);
    QVERIFY2(sim_.start(tmp_.path(), venue, kLimitMs, {"--listen", "localhost:0"}), qPrintable(sim_.error));

    const QString engine = root.filePath("engine-under-wine");
    QVERIFY(writeEngineUnderWine(engine, QStringLiteral(WINE_RUN), QStringLiteral(WINDOWS_BIN)));
    qputenv("ENGINE_CA_FILE", windowsPath(sim_.ready.value("ca_file").toString()).toUtf8());
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    qunsetenv("XDG_CONFIG_HOME");
    QLoggingCategory::setFilterRules(QStringLiteral("lirato.engine.stderr.info=true"));

    ProcessEngineBridgeOptions o;
    o.enginePath = engine;
    o.requestTimeout = std::chrono::milliseconds(kLimitMs);
    controller_ = std::make_unique<EngineController>(std::make_unique<ProcessEngineBridge>(o));
    connect(controller_.get(), &EngineController::zonesChanged, this, [this] {
      for (const auto& z : controller_->zones()) {
        if (z.errorCode == kOutputFailedCode) failedOutputs_.insert(z.zoneId);
      }
    });
    unattended_ = healingSwitches(controller_.get(), root.filePath("home"));
    const QString started = configureAndStart(*controller_, sim_.ready, kDriver, kRate, kChannels, kLimitMs);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(QTest::qWaitFor([&] { return controller_->connected() && controller_->zones().size() == 2; }, kLimitMs),
             qPrintable(describe()));
    qInfo("engine.exe has its session %lld ms later", static_cast<long long>(step.elapsed()));
  }

  void cleanupTestCase() {
    unattended_.reset();
    if (controller_) {
      QVERIFY(finish(controller_->dispose(), kLimitMs));
      controller_.reset();
    }
    if (!prefix_.isEmpty()) runToEnd(QStringLiteral(WINE_ENV), {"stop"}, kLimitMs);
    jack_.reset();
    qInfo("the WineASIO end-to-end test took %lld ms", static_cast<long long>(total_.elapsed()));
  }

  void zonesSoundOnTheirChannelsFailSilentlyAndComeBackAtTheNewSize() {
    const QString played = playAndRemember(
        *controller_, *unattended_, {{"A", "a2"}, {"B", "b1"}}, [&] { return bothPlay(); }, kLimitMs);
    QVERIFY2(played.isEmpty(), qPrintable(played + QStringLiteral("\n") + describe()));
    {
      const auto before = record(2);
      QVERIFY2(before, "the driver's ports could not be recorded");
      QVERIFY(QTest::qWaitFor([&] { return before->full(); }, kLimitMs));
      checkRoutes(*before);
      if (QTest::currentTestFailed()) return;
    }

    // The period changes while a recorder listens; from 200 ms after the change on, nothing the
    // driver delivers may be anything but zero, until and after the engine that owns it ends.
    auto around = record(4);
    QVERIFY2(around, "the driver's ports could not be recorded");
    QVERIFY(QTest::qWaitFor([&] { return around->recorded() >= kRate / 2; }, kLimitMs));
    QElapsedTimer healing;
    healing.start();
    QCOMPARE(runToEnd(QStringLiteral("jack_bufsize"), {QString::number(kNewPeriod)}, kLimitMs), 0);
    QVERIFY(QTest::qWaitFor([&] { return around->full(); }, kLimitMs));
    QVERIFY2(around->resizedAt().has_value(), "the recorder saw no change of period");
    const std::size_t changed = *around->resizedAt();
    const std::size_t quietFrom = changed + kRate / 5;
    std::size_t lastSound = changed;
    for (int c = 0; c < kChannels; ++c) {
      const auto& x = around->channel(c);
      for (std::size_t i = changed; i < x.size(); ++i) {
        if (x[i] != 0.0f) lastSound = std::max(lastSound, i);
        QVERIFY2(i < quietFrom || x[i] == 0.0f,
                 qPrintable(QStringLiteral("channel %1 carries %2 at %3 ms after the change")
                                .arg(c + 1)
                                .arg(static_cast<double>(x[i]))
                                .arg(static_cast<double>(i - changed) * 1000.0 / kRate)));
      }
    }
    qInfo("the driver's last sample after the change was at %.1f ms",
          static_cast<double>(lastSound - changed) * 1000.0 / kRate);
    around.reset();

    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return logHas("Reanudando zona Zona A tras un reinicio") &&
                          logHas("Reanudando zona Zona B tras un reinicio") && bothPlay();
                 },
                 kLimitMs),
             qPrintable(describe()));
    qInfo("music back %lld ms after the change of period", static_cast<long long>(healing.elapsed()));
    QCOMPARE(failedOutputs_, (QSet<QString>{"A", "B"}));
    QVERIFY2(logged(QStringLiteral("ASIO stream failed: driver=\"WineASIO\"")) == 1, qPrintable(describe()));
    // The restarted engine's stored size is refused by the driver, which offers only its new one.
    QVERIFY2(logHas(QStringLiteral("buffer ASIO 256 no admitido por \"WineASIO\"; se usa el preferido del driver (%1)")
                        .arg(kNewPeriod)),
             qPrintable(describe()));
    // ... and the app's status card says so.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return controller_->bufferNote() ==
                          QStringLiteral("El driver no admite el buffer de 256 frames; se usa el suyo (%1 frames)")
                              .arg(kNewPeriod);
                 },
                 kLimitMs),
             qPrintable(controller_->bufferNote()));

    const auto after = record(2);
    QVERIFY2(after, "the restarted driver's ports could not be recorded");
    QVERIFY(QTest::qWaitFor([&] { return after->full(); }, kLimitMs));
    checkRoutes(*after);
    QVERIFY(bothPlay());
    QVERIFY2(logged(QStringLiteral("ASIO stream failed:")) == 1, qPrintable(describe()));
  }
};

QTEST_GUILESS_MAIN(WineAsioEndToEndTest)
#include "wineasio_end_to_end_test.moc"
