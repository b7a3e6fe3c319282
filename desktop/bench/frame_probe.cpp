// A measuring aid for idle_cost, loaded into an unchanged `desktop` with LD_PRELOAD, so that this
// build and an older one are measured the same way. Once the application object exists it finds
// the app's window and counts its frames from the window's own frameSwapped signal; every second
// it writes "<milliseconds since start> <frames so far> <visibility>" as one line to the file
// named by LIRATO_FRAME_LOG. It also reads LIRATO_PROBE_CONTROL once a second: "minimize" or
// "show" in that file minimises or shows the window (the bench's X server has no window manager
// to ask). The probe's own cost is one small write and one small read a second.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <memory>

namespace {

struct Probe {
  std::atomic<long long> frames{0};
  QElapsedTimer clock;
  QQuickWindow* window = nullptr;
  QString lastCommand;
  std::FILE* log = nullptr;
};

QQuickWindow* appWindow() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (auto* quick = qobject_cast<QQuickWindow*>(w)) return quick;
  }
  return nullptr;
}

void tick(Probe& probe) {
  if (!probe.window) {
    probe.window = appWindow();
    if (probe.window) {
      // Emitted on the render thread with the threaded render loop: count there, lock-free.
      QObject::connect(
          probe.window, &QQuickWindow::frameSwapped, probe.window,
          [&probe] { probe.frames.fetch_add(1, std::memory_order_relaxed); }, Qt::DirectConnection);
    }
  }
  const QByteArray control = qgetenv("LIRATO_PROBE_CONTROL");
  if (probe.window && !control.isEmpty()) {
    QFile file(QString::fromLocal8Bit(control));
    if (file.open(QIODevice::ReadOnly)) {
      const QString command = QString::fromUtf8(file.readAll()).trimmed();
      if (command != probe.lastCommand) {
        probe.lastCommand = command;
        if (command == QLatin1String("minimize")) probe.window->showMinimized();
        if (command == QLatin1String("show")) probe.window->showNormal();
      }
    }
  }
  if (probe.log) {
    std::fprintf(probe.log, "%lld %lld %d\n", static_cast<long long>(probe.clock.elapsed()),
                 probe.frames.load(std::memory_order_relaxed),
                 probe.window ? static_cast<int>(probe.window->visibility()) : -1);
    std::fflush(probe.log);
  }
}

void startProbe() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  auto* probe = new Probe;
  probe->clock.start();
  const QByteArray path = qgetenv("LIRATO_FRAME_LOG");
  if (!path.isEmpty()) probe->log = std::fopen(path.constData(), "w");
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(1000);
  QObject::connect(timer, &QTimer::timeout, timer, [probe] { tick(*probe); });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
