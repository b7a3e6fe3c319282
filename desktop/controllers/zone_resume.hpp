#pragma once
// Zones come back as they were after the engine restarts. While switched on, the last settled
// state the engine reported for each zone (playing or paused, with its playlist and song) is kept
// in a file beside the app's preferences; a zone seen stopped, failing or loading something new
// keeps nothing, so an action whose outcome was never confirmed is never repeated.
//
// After every start of the engine made by this app, once the engine has finished a
// synchronisation cycle (so the server's own commands ran first) and a status lists the zones,
// each remembered zone that the fresh engine still shows stopped, with the same playlist holding
// the same song, is played again through ordinary desktop requests, and paused again if it was
// paused. A zone that is doing anything else was told so by the server meanwhile and is left
// alone. Each zone is resumed at most once per start; the zones are asked side by side.

#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

#include "controllers/engine_controller.hpp"
#include "models/unattended_settings.hpp"
#include "services/unattended_store.hpp"

namespace lirato::desktop {

class ZoneResume : public QObject {
  Q_OBJECT

 public:
  // Reads the remembered zones when `enabled`.
  ZoneResume(EngineController* controller, std::shared_ptr<UnattendedStore> store, bool enabled,
             QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  // On: zones are remembered from the next status on. Off: everything remembered is forgotten.
  void setEnabled(bool enabled);

  const QList<RememberedZone>& remembered() const { return zones_; }
  // A resume after a start is under way (waiting for the engine or sending).
  bool resuming() const { return phase_ != Phase::idle; }
  // Tells whether the audio output is known to be gone (the supervisor's view). Meanwhile a zone
  // that fails, or whose resume fails, failed for want of an output, not because of its song: it
  // stays remembered for the start that finds the output back.
  void setOutputDown(std::function<bool()> outputDown) { outputDown_ = std::move(outputDown); }

 private:
  enum class Phase { idle, waiting, resuming };

  void onStarted();
  void onExited();
  void onStatus();
  void begin();
  void next();
  void send(const RememberedZone& zone);
  // Done with a zone of the queue; `keep` false forgets what was remembered of it.
  void finish(const QString& zoneId, bool keep);
  void abort();
  void observe();
  void save();
  bool canSend(const RememberedZone& zone) const;
  bool outputDown() const { return outputDown_ && outputDown_(); }
  // The engine's last report shows the zone's output gone.
  bool outputLost(const QString& zoneId) const;

  EngineController* controller_;
  std::shared_ptr<UnattendedStore> store_;
  bool enabled_ = false;
  QList<RememberedZone> zones_;
  Phase phase_ = Phase::idle;
  bool synced_ = false;
  // Zones whose remembered state waits for its resume: what the fresh engine reports for them
  // does not replace it until then.
  QSet<QString> held_;
  QList<RememberedZone> queue_;
  // Zones whose resume requests wait for the engine's answer.
  QSet<QString> sending_;
  // Zones resumed, still held until the next status shows them.
  QSet<QString> settling_;
  // Moves on with every start and end, so answers from an older run change nothing.
  quint64 generation_ = 0;
  QMetaObject::Connection wait_;
  std::function<bool()> outputDown_;
};

}  // namespace lirato::desktop
