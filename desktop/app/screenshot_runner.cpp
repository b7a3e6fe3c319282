/*
 * Takes a fixed series of window captures and then closes the app. The constructor builds the list
 * of shots. Each size has five sections in each theme, giving 20 shots, followed by two outage
 * shots. begin waits until the controller reports a connected engine with a playing zone, or until
 * 40 s pass. From then on, next and capture alternate: next resizes the window, sets the theme and
 * section and waits, and capture saves the frame, advances index_ and calls next again. Before the
 * first outage shot, stageOutage asks for an outage and next resumes once checkOutage sees it or
 * 90 s pass. started_ keeps the series from starting twice.
 */
#include "app/screenshot_runner.hpp"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickWindow>
#include <cstdio>
#include <utility>

#include "app/main_app.hpp"
#include "controllers/engine_controller.hpp"

namespace lirato::desktop {
namespace {
// Time for a section switch, a theme fade (200 ms) and a resize to settle before a frame is kept.
constexpr int kSettleMs = 1500;
constexpr int kResizeMs = 500;
}  // namespace

ScreenshotRunner::ScreenshotRunner(QQuickWindow* window, MainApp* app, EngineController* controller, QString folder)
    : window_(window), app_(app), controller_(controller), folder_(std::move(folder)) {
  // The number is what requestSection receives; the word becomes the first part of the file name.
  const std::pair<int, const char*> sections[] = {
      {0, "inicio"}, {1, "zonas"}, {2, "biblioteca"}, {3, "dispositivos"}, {4, "ajustes"}};
  // Size is the outer loop and theme the middle one, so the five sections at 1440x900 light come
  // first and 800x1000 dark comes last.
  for (auto [w, h] : {std::pair{1440, 900}, std::pair{800, 1000}}) {
    for (bool dark : {false, true}) {
      for (const auto& [index, name] : sections) shots_.push_back({index, QString::fromLatin1(name), dark, w, h});
    }
  }
  // The outage shots go after all regular ones, so the stopped zone and the refused server show in
  // no other frame.
  for (bool dark : {false, true}) shots_.push_back({0, QStringLiteral("sin-conexion"), dark, 1440, 900, true});
  deadline_.setSingleShot(true);
  deadline_.setInterval(40000);
  // checkReady stops this timer when it starts the series, and started_ guards the case where both
  // fire in the same turn of the event loop.
  connect(&deadline_, &QTimer::timeout, this, [this] {
    std::fprintf(stderr, "screenshots: no live zones after 40 s, taking them anyway\n");
    if (!started_) {
      started_ = true;
      next();
    }
  });
  outageDeadline_.setSingleShot(true);
  outageDeadline_.setInterval(90000);
  connect(&outageDeadline_, &QTimer::timeout, this, [this] {
    std::fprintf(stderr, "screenshots: no outage reported after 90 s, taking them anyway\n");
    // Dropping the listeners first keeps a late outage report from calling next a second time.
    // outageStaged_ is already true, so next goes on to the shot.
    for (const auto& c : std::exchange(outageConnection_, {})) disconnect(c);
    next();
  });
}

// Call this once, after construction. Either controller signal may be the one that completes the
// readiness conditions, so both lead to checkReady.
void ScreenshotRunner::begin() {
  QDir().mkpath(folder_);
  readyConnection_ = {connect(controller_, &EngineController::connectionChanged, this, &ScreenshotRunner::checkReady),
                      connect(controller_, &EngineController::zonesChanged, this, &ScreenshotRunner::checkReady)};
  deadline_.start();
}

void ScreenshotRunner::checkReady() {
  if (started_) return;
  // Readiness needs a connected engine, at least one zone, and at least one of those zones
  // playing.
  if (!controller_->connected() || controller_->zones().isEmpty()) return;
  bool playing = false;
  for (const auto& zone : controller_->zones()) playing = playing || zone.state == QLatin1String("playing");
  if (!playing) return;
  started_ = true;
  // std::exchange leaves the list empty, so these connections are cut exactly once.
  for (const auto& c : std::exchange(readyConnection_, {})) disconnect(c);
  deadline_.stop();
  // One extra status event so positions and the selection are filled in.
  QTimer::singleShot(2500, this, &ScreenshotRunner::next);
}

void ScreenshotRunner::next() {
  // Past the last shot, the run ends through the app's normal exit path.
  if (index_ >= shots_.size()) {
    app_->requestExit();
    return;
  }
  const Shot& shot = shots_[index_];
  // Only the first outage shot stages the outage. The second one, and the call that resumes after
  // staging, find outageStaged_ set and go straight on.
  if (shot.outage && !outageStaged_) return stageOutage();
  window_->resize(shot.width, shot.height);
  // The pointer rests on the caption strip, away from anything that shows a tooltip on hover.
  QCursor::setPos(window_->mapToGlobal(QPoint(shot.width / 2, 4)));
  // The theme changes once the new size is in place: a fade of the window's colours that starts
  // while the window system is still resizing it can stop half-way.
  QTimer::singleShot(kResizeMs, this, [this, dark = shot.dark, section = shot.section] {
    // toggleTheme flips the theme, so it is called only when the current theme differs from the
    // one this shot wants.
    if (app_->dark() != dark) app_->toggleTheme();
    app_->requestSection(section);
    QTimer::singleShot(kSettleMs, this, &ScreenshotRunner::capture);
  });
}

void ScreenshotRunner::stageOutage() {
  outageStaged_ = true;
  // Only the file's existence is the request; nothing is written into it. If it cannot be created,
  // the failure is only reported and the 90 s deadline still ends the wait.
  QFile request(QDir(folder_).filePath(QStringLiteral("outage.request")));
  if (!request.open(QIODevice::WriteOnly)) std::fprintf(stderr, "screenshots: could not ask for an outage\n");
  request.close();
  outageConnection_ = {connect(controller_, &EngineController::connectionChanged, this, &ScreenshotRunner::checkOutage),
                       connect(controller_, &EngineController::zonesChanged, this, &ScreenshotRunner::checkOutage)};
  outageDeadline_.start();
  // The outage may already be reported, in which case no further signal would arrive to trigger
  // the check.
  checkOutage();
}

void ScreenshotRunner::checkOutage() {
  if (!controller_->serverUnreachable()) return;
  bool playing = false;
  bool stopped = false;
  for (const auto& zone : controller_->zones()) {
    playing = playing || zone.state == QLatin1String("playing");
    stopped = stopped || zone.state == QLatin1String("stopped");
  }
  // The outage frame needs the server unreachable plus at least one playing zone and at least one
  // stopped one.
  if (!playing || !stopped) return;
  for (const auto& c : std::exchange(outageConnection_, {})) disconnect(c);
  outageDeadline_.stop();
  // A few retries, so the activity log has folded them.
  QTimer::singleShot(4000, this, &ScreenshotRunner::next);
}

void ScreenshotRunner::capture() {
  const Shot& shot = shots_[index_];
  // For example, section "biblioteca", dark, 800x1000 gives biblioteca-dark-800x1000.png inside
  // folder_.
  const QString file =
      QDir(folder_).filePath(QStringLiteral("%1-%2-%3x%4.png")
                                 .arg(shot.sectionName, shot.dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                 .arg(shot.width)
                                 .arg(shot.height));
  QImage image = window_->grabWindow();
  // A frame that cannot be grabbed or saved is reported and skipped, so one failure does not stall
  // the remaining shots.
  if (image.isNull() || !image.save(file)) std::fprintf(stderr, "screenshots: could not save %s\n", qPrintable(file));
  ++index_;
  next();
}

}  // namespace lirato::desktop
