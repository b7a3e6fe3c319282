#pragma once
// The switches of unattended operation and what the app remembers of each zone between engine
// runs, as stored beside the app's other preferences.

#include <QJsonObject>
#include <QList>
#include <QString>

namespace lirato::desktop {

// Every switch is off until the user turns it on. Starting with the system is not stored here:
// the system's own entry (the Run value, the autostart file) is what counts, as the installer
// may write it too.
struct UnattendedSettings {
  bool startEngineOnOpen = false;
  bool restartEngine = false;
  bool resumeZones = false;

  // Missing or mistyped members read as off.
  static UnattendedSettings fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  bool operator==(const UnattendedSettings&) const = default;
};

// The last settled state the engine reported for a zone: playing or paused, with its song.
struct RememberedZone {
  QString zoneId;
  QString name;
  QString state;  // "playing" or "paused"
  QString playlistId;
  QString playlist;
  QString songId;

  bool operator==(const RememberedZone&) const = default;
};

// The remembered zones as stored: {"zones": [...]}, in the engine's zone order. Entries that are
// not complete are dropped when reading.
QList<RememberedZone> rememberedZonesFromJson(const QJsonObject& object);
QJsonObject rememberedZonesToJson(const QList<RememberedZone>& zones);

}  // namespace lirato::desktop
