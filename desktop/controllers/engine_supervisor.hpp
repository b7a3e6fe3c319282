#pragma once
// Keeps the engine running while nobody watches: when the engine ends with an error that no stop
// of this app asked for, it is started again at once; further ends in quick succession wait 2 s,
// 4 s, 8 s ... up to 5 minutes first. An engine that had already been running for a minute is
// started again at once, and ten minutes of running start the schedule again. Each wait and
// restart goes to the activity log; the user's stop cancels a waiting restart. A restart never
// overlaps a save or a refresh: it waits until the controller is free and the form has no
// unsaved edits.
//
// A running engine whose audio output is gone counts as an unexpected end too: its stream's
// failure is sticky, so nothing but a new process brings the sound back. When a zone reports such
// a failure, the engine is stopped and started again on the same schedule. Until a zone sounds
// again the output counts as still missing: a fresh engine whose zones fail to open it is another
// end in quick succession, so a missing interface makes the waits grow instead of looping, and
// the first restart after it returns plays again. A zone that sounds again after such an outage
// starts the schedule afresh: its waits were no crashes.

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "controllers/engine_controller.hpp"

namespace lirato::desktop {

// A one-shot timer, so that tests can decide when a wait is over.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  // Replaces any earlier wait.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};

class QtOneShotTimer final : public OneShotTimer {
 public:
  QtOneShotTimer();
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void stop() override { timer_.stop(); }

 private:
  QTimer timer_;
  std::function<void()> fire_;
};

struct EngineSupervisorOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Clock now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds firstWait{2000};
  std::chrono::milliseconds longestWait{300000};
  // Running this long starts the schedule again.
  std::chrono::milliseconds scheduleReset{600000};
  // An engine that ran this long before it ended is started again at once: it was not failing
  // at start, and a venue should not stay silent for a crash now and then.
  std::chrono::milliseconds healthyRun{60000};
  // An engine that refused to start the same way this many times in a row is not started
  // blindly again: only a saved configuration, the user's own start, or this wait brings the
  // next try.
  int sameRefusals = 3;
  std::chrono::milliseconds refusedRetry{3600000};
};

class EngineSupervisor : public QObject {
  Q_OBJECT

 public:
  EngineSupervisor(EngineController* controller, std::unique_ptr<OneShotTimer> timer,
                   EngineSupervisorOptions options = {}, QObject* parent = nullptr);
  ~EngineSupervisor() override;

  bool enabled() const { return enabled_; }
  // Off cancels a waiting restart.
  void setEnabled(bool enabled);

  // A restart waits (its time has not come, or the controller is busy).
  bool waiting() const { return deadline_.has_value(); }
  // Time left until the waiting restart; zero once it is due.
  std::chrono::milliseconds remaining() const;
  // Unexpected ends counted since the schedule last started again.
  int endsInRow() const { return endsInRow_; }
  // The audio output was lost and no zone has sounded since (kept across restarts).
  bool recoveringOutput() const { return recoveringOutput_; }
  // While the same start-up refusal stopped the restarts: what is wrong and what to do ("" else).
  QString refusal() const { return refused_ ? refusal_ : QString(); }

 signals:
  void changed();

 private:
  void onStarted();
  void onExited(int code, bool requested);
  void onStatus();
  void onSaved(bool ok);
  void arm(std::chrono::milliseconds wait, bool quiet = false);
  void attempt();
  void cancel(bool logIt);
  std::chrono::milliseconds waitAfter(int ends) const;

  EngineController* controller_;
  std::unique_ptr<OneShotTimer> timer_;
  EngineSupervisorOptions options_;
  bool enabled_ = false;
  int endsInRow_ = 0;
  std::optional<std::chrono::steady_clock::time_point> startedAt_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // This supervisor stopped the engine because its output was lost; its end is to be restarted.
  bool outputStop_ = false;
  // Why the engine of this run refused to start, if it said so; the last refusal and how many
  // times in a row it came; whether the restarts stopped for it and wait for a change.
  std::optional<std::pair<QString, QString>> runRefusal_;
  std::optional<std::pair<QString, QString>> lastRefusal_;
  int refusalsInRow_ = 0;
  bool refused_ = false;
  QString refusal_;  // the words of the refusal that set refused_
  bool recoveringOutput_ = false;
  // Watches the areas that block an attempt (an operation under way; unsaved or missing settings).
  QMetaObject::Connection idleWatch_;
  QMetaObject::Connection idleSettingsWatch_;
};

}  // namespace lirato::desktop
