#pragma once
// Runs the engine program as a child process and speaks its JSON-lines protocol over the child's
// standard streams: the long-running `run --desktop`, and the one-shot desktop-info and
// desktop-configure commands.

#include <QByteArray>
#include <QProcess>
#include <chrono>
#include <memory>
#include <optional>

#include "services/engine_bridge.hpp"

namespace lirato::desktop {

struct ProcessEngineBridgeOptions {
  // Empty: the engine program beside the app's own executable.
  QString enginePath;
  // How long desktop-info / desktop-configure may run, and how long the engine may take to stop.
  std::chrono::milliseconds requestTimeout{15000};
  std::chrono::milliseconds stopTimeout{15000};
};

class ProcessEngineBridge final : public PlaybackEngineBridge {
  Q_OBJECT

 public:
  explicit ProcessEngineBridge(ProcessEngineBridgeOptions options = {}, QObject* parent = nullptr);
  ~ProcessEngineBridge() override;

  QString enginePath() const { return enginePath_; }
  bool isRunning() const { return process_ != nullptr; }

  QFuture<Status> start() override;
  QFuture<Status> stop() override;
  QFuture<Outcome<QJsonObject>> inspect() override;
  QFuture<Outcome<QJsonObject>> configure(const EngineSettings& settings, const QString& token) override;
  QFuture<Status> dispose() override;
  QFuture<Status> sendPlayback(const QJsonObject& request) override;

 private:
  struct Running;

  Outcome<QProcess*> spawn(const QStringList& arguments);
  void observe(const std::shared_ptr<Running>& running);
  void emitEvent(const QJsonObject& event);
  QFuture<Outcome<QJsonObject>> request(const QString& command, std::optional<QByteArray> input);

  QString enginePath_;
  ProcessEngineBridgeOptions options_;
  std::shared_ptr<Running> process_;
  bool closed_ = false;
};

}  // namespace lirato::desktop
