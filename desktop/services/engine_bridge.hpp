#pragma once
// What the engine controller needs from the engine program: its lifetime, the one-shot inspection
// and configuration commands, the stream of event objects, and the playback request lines.

#include <QJsonObject>
#include <QObject>

#include "models/engine_settings.hpp"
#include "services/async_result.hpp"

namespace lirato::desktop {

class EngineBridge : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~EngineBridge() override = default;

  // Starts the long-running engine; fails when it already runs or cannot be started.
  virtual QFuture<Status> start() = 0;
  // Ends the long-running engine; finishes at once when none runs.
  virtual QFuture<Status> stop() = 0;
  // desktop-info: the engine's reply object.
  virtual QFuture<Outcome<QJsonObject>> inspect() = 0;
  // desktop-configure with the settings and the already trimmed token.
  virtual QFuture<Outcome<QJsonObject>> configure(const EngineSettings& settings, const QString& token) = 0;
  // Stops the engine and closes the event stream; no event is emitted afterwards.
  virtual QFuture<Status> dispose() = 0;

 signals:
  // One event object of the running engine, or one the bridge makes itself ("log", "exit").
  void event(const QJsonObject& event);
};

class PlaybackEngineBridge : public EngineBridge {
  Q_OBJECT

 public:
  using EngineBridge::EngineBridge;

  // Writes one request line to the running engine; the answer arrives later as an event.
  virtual QFuture<Status> sendPlayback(const QJsonObject& request) = 0;
};

}  // namespace lirato::desktop
