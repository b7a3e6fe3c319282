#pragma once
// Where this app's engine is in its life, as one value instead of flags whose legal combinations
// were implicit, and the one table of which event moves it where. An event that does not apply to
// the current state is refused: the state stays, so a late or stray report (an exit after the
// stop already settled, a start that completes after the process died) cannot put the screens in
// a state no path leads to.

#include <QObject>
#include <optional>

namespace lirato::desktop {

class EngineLifecycle {
  Q_GADGET

 public:
  // Named as Qt enums are, so that QML reaches them as EngineLifecycle.Running and so on.
  enum class State {
    Unconfigured,      // not running, and the engine lacks settings to start with
    Stopped,           // not running, ready to start
    Starting,          // a start of this app is under way
    Running,           // this app's engine runs
    Stopping,          // a stop of this app is under way
    RestartWaiting,    // the engine ended unexpectedly and an automatic restart waits its turn
    RunningElsewhere,  // another process holds the engine (started outside this app)
  };
  Q_ENUM(State)

  enum class Event {
    FoundUnconfigured,  // an inspection: the engine has no usable settings
    FoundStopped,       // an inspection: configured, nobody runs it
    FoundElsewhere,     // an inspection: another process runs it
    StartRequested,
    Started,
    StartFailed,
    StopRequested,
    StopFinished,  // the stop this app asked for has settled (the process may have ended first)
    Exited,        // the engine process ended
    RestartScheduled,
    RestartCancelled,
  };
  Q_ENUM(Event)

  // The state `event` leads to from `from`, or none when the event does not apply there.
  static std::optional<State> next(State from, Event event);
  // The engine process of this app exists (or is being started or stopped).
  static bool ownsProcess(State state) {
    return state == State::Starting || state == State::Running || state == State::Stopping;
  }
};

}  // namespace lirato::desktop
