#pragma once
// The panels' state for the engine-backed app: one display record per reported zone, the
// selection, the rules that enable playback controls, and the volume pipeline (debounced, one
// request in flight, never overlapping other playback requests).

#include <QHash>
#include <QTimer>
#include <chrono>
#include <optional>

#include "controllers/engine_controller.hpp"
#include "views/state/audio_view_state.hpp"
#include "views/state/zone_list_model.hpp"

namespace lirato::desktop {

class EngineViewState final : public AudioViewState {
  Q_OBJECT
  // The cause of the first zone's lost output, in the app's words and without the engine's advice
  // to restart ("" while every zone has its output).
  Q_PROPERTY(QString outputFailure READ outputFailure NOTIFY changed)

 public:
  explicit EngineViewState(EngineController* controller, QObject* parent = nullptr);
  ~EngineViewState() override;

  QList<ZoneViewData> zones() const override { return zones_; }
  QAbstractItemModel* zoneModel() override { return &zoneModel_; }
  QAbstractItemModel* firstZoneModel() override { return &firstZoneModel_; }
  int selectedIndex() const override;
  ZoneViewData selected() const override;
  bool hasSelection() const override { return !zones_.isEmpty(); }
  int activeZones() const override;
  QList<OutputViewData> outputs() const override;
  bool playbackPending() const override { return controller_->playbackPending(); }
  bool volumePending() const override { return !pendingVolumes_.isEmpty() || inFlightVolume_.has_value(); }
  bool canPlayback(const QString& action) const override;
  bool canSetVolume() const override;
  bool canToggleEngine() const override;
  QString outputFailure() const;

  void select(int index) override;
  void togglePlayback() override;
  void stopPlayback() override;
  void skip(int direction) override;
  void playSong(const QString& songId) override;
  void setVolume(int zoneIndex, double value) override;
  void toggleEngine() override;
  QString selectDevice(int index) override;

  void dispose();
  // While held (the window is minimised or hidden) the controller's changes are not turned into
  // display records: nothing would show them. Letting go brings the records up to date at once.
  void setHeld(bool held);
  bool held() const { return held_; }

 private:
  struct PendingVolume {
    QString zoneId;
    qint64 revision = 0;
    int volume = 0;
  };

  // Rebuilds the records and tells the screens when anything they read has moved.
  void update();
  // Everything the screens read from this state, to tell only a real change: one event of the
  // controller may touch several of its areas, and a status that changes no record (a repeated
  // report) is no news either.
  struct Shown {
    QList<ZoneViewData> zones;
    std::optional<QString> selected;
    QList<OutputViewData> outputs;
    QString outputFailure;
    bool playbackPending = false;
    bool volumePending = false;
    bool canSetVolume = false;
    bool canToggleEngine = false;
    // canPlayback of every playback action, one bit each.
    quint32 playable = 0;
    bool operator==(const Shown&) const = default;
  };
  Shown shown() const;
  ZoneViewData mapZone(qsizetype i, qsizetype n) const;
  void send(const QString& action, std::optional<QString> songId = std::nullopt);
  void scheduleVolume();
  void sendVolume();

  // Notes, per zone, since when its reports say "playing" with a silent signal.
  void trackSilence();

  EngineController* controller_;
  QList<ZoneViewData> zones_;
  ZoneListModel zoneModel_;
  ZoneListModel firstZoneModel_;
  // Status time of the first report of each zone's current silent run while playing.
  QHash<QString, std::chrono::system_clock::time_point> silentSince_;
  // The running engine has reported a level for some zone. An engine that measures nothing (an
  // older one) leaves every level out, which must not read as silence everywhere.
  bool levelReported_ = false;
  std::optional<QString> selectedZoneId_;
  QList<PendingVolume> pendingVolumes_;  // insertion order, one entry per zone
  std::optional<PendingVolume> inFlightVolume_;
  QTimer volumeTimer_;
  bool disposed_ = false;
  bool held_ = false;
  // A change arrived while held.
  bool missed_ = false;
  ZoneViewData placeholder_;
  std::optional<Shown> shown_;
  QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace lirato::desktop
