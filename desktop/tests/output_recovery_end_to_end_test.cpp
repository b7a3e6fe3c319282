// A venue on a multichannel interface loses it and gets it back: the app's core (controller and
// unattended switches) runs the real `engine` with the ASIO backend and the JACK driver over a
// private jackd (dummy backend), configured by a `lirato-devserver` the test starts. The JACK
// server is killed under two routed zones that play and is started again a little later. With the
// restart and resume switches on, both zones play their songs again by themselves and the
// activity log says what happened; with the restart switch off, the engine stays up and the zones
// show the restart advice.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "controller_watch.hpp"
#include "controllers/engine_controller.hpp"
#include "controllers/unattended_controller.hpp"
#include "e2e_venue.hpp"
#include "models/output_failure.hpp"
#include "recovery_app.hpp"
#include "services/process_engine_bridge.hpp"
#include "test_support.hpp"
#include "views/state/engine_view_state.hpp"

using namespace lirato::desktop;
using lirato::desktop::testing::configureAndStart;
using lirato::desktop::testing::finish;
using lirato::desktop::testing::healingSwitches;
using lirato::desktop::testing::makeToneSong;
using lirato::desktop::testing::playAndRemember;
using lirato::desktop::testing::plays;
using lirato::desktop::testing::recoveryVenue;
using lirato::desktop::testing::SimulatorProcess;

namespace {

// Generous: the machine may be busy, the engine downloads and decodes before it plays, and every
// restart after the loss waits its turn in the schedule.
constexpr int kLimitMs = 90000;

// jackd with the dummy backend under a private name. Its output goes nowhere: a loaded machine
// makes it report many missed deadlines, and a full pipe would stop it.
class JackServer {
 public:
  explicit JackServer(QString name) : name_(std::move(name)) {}
  // A killed server leaves its entry in JACK's machine-wide table of servers (eight places), and
  // only a server of the same name takes it back: one more start, then a clean end.
  ~JackServer() {
    if (process_.state() == QProcess::NotRunning && killed_) start();
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(30000)) process_.kill();
  }

  bool start() {
    process_.setProgram("/bin/sh");
    process_.setArguments({"-c", "exec /usr/bin/jackd \"$@\" >/dev/null 2>&1", "jackd", "-n", name_, "--no-realtime",
                           "-d", "dummy", "-r", "48000", "-p", "256"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JACK_NO_AUDIO_RESERVATION", "1");
    process_.setProcessEnvironment(env);
    process_.start();
    if (!process_.waitForStarted(kLimitMs)) return false;
    // Ready once a client can list its ports.
    return QTest::qWaitFor(
        [&] {
          QProcess lsp;
          lsp.start("/usr/bin/jack_lsp", {"-s", name_});
          return lsp.waitForFinished(10000) && lsp.exitCode() == 0 && process_.state() == QProcess::Running;
        },
        30000);
  }
  // As a crash would end it: no goodbye to its clients.
  void kill() {
    if (process_.state() == QProcess::NotRunning) return;
    killed_ = true;
    process_.kill();
    process_.waitForFinished(30000);
  }
  const QString& name() const { return name_; }

 private:
  QString name_;
  QProcess process_;
  bool killed_ = false;
};

}  // namespace

class OutputRecoveryEndToEndTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  SimulatorProcess sim_;
  std::unique_ptr<JackServer> jack_;
  std::unique_ptr<EngineController> controller_;
  std::unique_ptr<UnattendedController> unattended_;

  QStringList log() const { return testing::activityLines(*controller_); }
  bool logHas(const QString& start) const { return testing::logged(*controller_, start) > 0; }
  QString describe() const { return testing::describe(*controller_); }
  bool bothPlay() const { return plays(*controller_, "A", "a2") && plays(*controller_, "B", "b1"); }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    QDir root(tmp_.path());
    QVERIFY(root.mkpath("programdata") && root.mkpath("home") && root.mkpath("songs"));
    const QString songs = root.filePath("songs");
    const QString a1 = makeToneSong(songs, "a1", 440, 660, 120), a2 = makeToneSong(songs, "a2", 550, 770, 120),
                  b1 = makeToneSong(songs, "b1", 330, 880, 120);
    QVERIFY2(!a1.isEmpty() && !a2.isEmpty() && !b1.isEmpty(), "sox or lame failed");
    const QJsonObject venue = recoveryVenue("dev-recovery", "recovery-token-0123456789", a1, a2, b1, 3);
    QVERIFY2(sim_.start(tmp_.path(), venue, kLimitMs), qPrintable(sim_.error));

    jack_ = std::make_unique<JackServer>(QStringLiteral("lirato-recovery-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY2(jack_->start(), "jackd did not come up");

    // The engine inherits this environment: its data folder and trusted roots are the test's, and
    // its JACK server is the private one.
    qputenv("ProgramData", QFile::encodeName(root.filePath("programdata")));
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("ENGINE_CA_FILE", QFile::encodeName(sim_.ready.value("ca_file").toString()));
    qputenv("JACK_DEFAULT_SERVER", jack_->name().toUtf8());
    qputenv("JACK_NO_AUDIO_RESERVATION", "1");

    ProcessEngineBridgeOptions o;
    o.enginePath = QStringLiteral(ENGINE_PATH);
    controller_ = std::make_unique<EngineController>(std::make_unique<ProcessEngineBridge>(o));
    unattended_ = healingSwitches(controller_.get(), root.filePath("home"));
    const QString started = configureAndStart(*controller_, sim_.ready, "JACK", 48000, 4, kLimitMs);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(QTest::qWaitFor([&] { return controller_->connected() && controller_->zones().size() == 2; }, kLimitMs),
             qPrintable(describe()));
  }

  void cleanupTestCase() {
    unattended_.reset();
    if (controller_) {
      QVERIFY(finish(controller_->dispose(), kLimitMs));
      controller_.reset();
    }
    jack_.reset();
  }

  void zonesPlayAgainAfterTheInterfaceReturns() {
    const QString played = playAndRemember(
        *controller_, *unattended_, {{"A", "a2"}, {"B", "b1"}}, [&] { return bothPlay(); }, kLimitMs);
    QVERIFY2(played.isEmpty(), qPrintable(played + QStringLiteral("\n") + describe()));

    jack_->kill();
    // The engine notices the silent driver, the app restarts it, and the fresh engines cannot open
    // the interface yet: the waits grow.
    QVERIFY2(QTest::qWaitFor([&] { return logHas("Salida de audio perdida: "); }, kLimitMs), qPrintable(describe()));
    QVERIFY2(QTest::qWaitFor([&] { return logHas("La salida de audio sigue sin responder: "); }, kLimitMs),
             qPrintable(describe()));
    QVERIFY2(QTest::qWaitFor([&] { return logHas("Reinicio automático en "); }, kLimitMs), qPrintable(describe()));
    QCOMPARE(unattended_->resume()->remembered().size(), 2);

    QVERIFY2(jack_->start(), "jackd did not come back");
    QElapsedTimer back;
    back.start();
    QVERIFY2(QTest::qWaitFor([&] { return bothPlay(); }, kLimitMs), qPrintable(describe()));
    // Measured, not asserted: the wait left in the schedule plus a start and a load.
    qInfo("music back %lld ms after the JACK server returned", static_cast<long long>(back.elapsed()));
    QVERIFY(!unattended_->supervisor()->recoveringOutput());
    QVERIFY2(logHas("Reanudando zona Zona A tras un reinicio"), qPrintable(describe()));
    QVERIFY2(logHas("Reanudando zona Zona B tras un reinicio"), qPrintable(describe()));
    for (const auto& line : log()) qInfo("activity: %s", qPrintable(line));
  }

  void restartAdviceWithTheSwitchOff() {
    unattended_->setRestartEngine(false);
    EngineViewState view(controller_.get());
    jack_->kill();
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return view.zones().size() == 2 && view.zones()[0].advice == kRestartForOutputAdvice &&
                          view.zones()[1].advice == kRestartForOutputAdvice;
                 },
                 kLimitMs),
             qPrintable(describe()));
    QVERIFY(!view.outputFailure().isEmpty());
    QCOMPARE(view.zones()[0].stateLabel.value_or(""), QStringLiteral("Sin salida de audio"));
    QVERIFY(controller_->running());
    QVERIFY(!unattended_->supervisor()->waiting());
    view.dispose();
  }
};

QTEST_GUILESS_MAIN(OutputRecoveryEndToEndTest)
#include "output_recovery_end_to_end_test.moc"
