#include "controllers/engine_lifecycle.hpp"

namespace lirato::desktop {

std::optional<EngineLifecycle::State> EngineLifecycle::next(State from, Event event) {
  using S = State;
  using E = Event;
  switch (event) {
    case E::FoundUnconfigured:
    case E::FoundStopped:
    case E::FoundElsewhere: {
      // Inspections run only while this app has no engine of its own: whatever they find is the
      // truth at rest. A waiting restart keeps waiting: its attempt checks again when it fires.
      if (from == S::RestartWaiting) return S::RestartWaiting;
      if (ownsProcess(from)) return std::nullopt;
      if (event == E::FoundUnconfigured) return S::Unconfigured;
      return event == E::FoundStopped ? S::Stopped : S::RunningElsewhere;
    }
    case E::StartRequested:
      if (from == S::Stopped || from == S::RestartWaiting) return S::Starting;
      return std::nullopt;
    case E::Started:
      if (from == S::Starting) return S::Running;
      return std::nullopt;
    case E::StartFailed:
      if (from == S::Starting) return S::Stopped;
      return std::nullopt;
    case E::StopRequested:
      if (from == S::Running) return S::Stopping;
      return std::nullopt;
    case E::StopFinished:
      if (from == S::Stopping) return S::Stopped;
      // The process ended before the stop settled: what the end led to stands.
      if (from == S::Stopped || from == S::RestartWaiting) return from;
      return std::nullopt;
    case E::Exited:
      if (ownsProcess(from)) return S::Stopped;
      return std::nullopt;
    case E::RestartScheduled:
      if (from == S::Stopped) return S::RestartWaiting;
      return std::nullopt;
    case E::RestartCancelled:
      if (from == S::RestartWaiting) return S::Stopped;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace lirato::desktop
