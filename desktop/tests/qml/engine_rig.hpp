#pragma once
// What the QML tests drive: the real EngineController and EngineViewState over an in-process
// bridge whose answers the test decides, and a clock the test moves by hand. The screens bind to
// the controller as in the app, so a test exercises the real enablement rules.

#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <memory>

#include "controllers/engine_controller.hpp"
#include "controllers/unattended_controller.hpp"
#include "services/engine_bridge.hpp"
#include "views/state/engine_view_state.hpp"

namespace lirato::desktop::testing {

class RigBridge;
class RigAutostart;
struct RigTimer;

class EngineRig : public QObject {
  Q_OBJECT
  Q_PROPERTY(lirato::desktop::EngineController* controller READ controller CONSTANT)
  Q_PROPERTY(lirato::desktop::AudioViewState* viewState READ viewState CONSTANT)
  // The unattended switches over a temporary preferences folder and an in-memory logon entry.
  Q_PROPERTY(lirato::desktop::UnattendedController* unattended READ unattended CONSTANT)
  // While true, turning the logon entry on or off fails.
  Q_PROPERTY(bool autostartFails READ autostartFails WRITE setAutostartFails)
  // Requests written to the engine (playback lines), oldest first.
  Q_PROPERTY(QVariantList sent READ sent NOTIFY bridgeChanged)
  // Settings and token of every desktop-configure call.
  Q_PROPERTY(QVariantList configureCalls READ configureCalls NOTIFY bridgeChanged)
  Q_PROPERTY(int starts READ starts NOTIFY bridgeChanged)
  Q_PROPERTY(int stops READ stops NOTIFY bridgeChanged)
  Q_PROPERTY(int inspections READ inspections NOTIFY bridgeChanged)
  // While true, start/stop/inspect/configure stay unfinished until release() (to see `busy`).
  Q_PROPERTY(bool holdReplies READ holdReplies WRITE setHoldReplies NOTIFY bridgeChanged)

 public:
  explicit EngineRig(QObject* parent = nullptr);
  ~EngineRig() override;

  EngineController* controller() const { return controller_.get(); }
  AudioViewState* viewState() const { return view_.get(); }
  UnattendedController* unattended() const { return unattended_.get(); }
  bool autostartFails() const;
  void setAutostartFails(bool fails);
  QVariantList sent() const;
  QVariantList configureCalls() const;
  int starts() const;
  int stops() const;
  int inspections() const;
  bool holdReplies() const;
  void setHoldReplies(bool hold);

  // The next desktop-info reply (a JSON object as a QML object).
  Q_INVOKABLE void setInfo(const QVariantMap& reply);
  // Failures of the next replies; "" restores success.
  Q_INVOKABLE void setInfoError(const QString& text);
  Q_INVOKABLE void setStartError(const QString& text);
  Q_INVOKABLE void setStopError(const QString& text);
  Q_INVOKABLE void setSendError(const QString& text);
  // One event from the engine.
  Q_INVOKABLE void push(const QVariantMap& event);
  // Finishes every held reply.
  Q_INVOKABLE void release();
  // Moves the controller's clock forward; its 2-second tick notices it (wait with tryCompare).
  Q_INVOKABLE void advance(int ms);
  // Shortcut for the usual start: a configured engine with every capability, refreshed, started,
  // and one status event with `zones` (objects with zone_id, state, volume, ...; `details` are
  // merged into the event's own zone list by index).
  Q_INVOKABLE void bringUp(const QVariantList& zones = {}, const QVariantList& details = {});
  // A status event for `zones` as above.
  Q_INVOKABLE QVariantMap statusEvent(const QVariantList& zones, const QVariantList& details = {}) const;
  // The switches as stored in the preferences folder ({} when nothing was stored).
  Q_INVOKABLE QVariantMap storedSwitches() const;
  // Ends a waiting automatic restart's wait.
  Q_INVOKABLE void fireRestart();

 signals:
  void bridgeChanged();

 private:
  std::shared_ptr<std::chrono::system_clock::time_point> now_;
  RigBridge* bridge_;
  std::unique_ptr<EngineController> controller_;
  std::unique_ptr<EngineViewState> view_;
  QTemporaryDir preferences_;
  RigAutostart* autostart_;
  std::shared_ptr<RigTimer> restartTimer_;
  std::unique_ptr<UnattendedController> unattended_;
};

}  // namespace lirato::desktop::testing
