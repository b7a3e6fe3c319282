#pragma once
// One zone as the engine's last "status" event reported it.

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

#include "services/async_result.hpp"

namespace lirato::desktop {

struct ZoneStatus {
  QString zoneId;
  QString name;
  QString state;
  int volume = 0;
  QString playlist;
  // The assigned playlist's identifier from the report (absent when the zone has none).
  std::optional<QString> playlistId;
  QString channelMode;
  std::optional<QString> songId;
  std::optional<qint64> positionMs;
  std::optional<qint64> durationMs;
  QStringList songs;
  // Peak of the zone's signal after its volume over the last second, in dBFS (<= 0). None when
  // that second was digital silence, when the zone has no open output, or from an engine that
  // does not measure it.
  std::optional<double> levelDbfs;
  // The text of the zone's last playback error, as the engine wrote it, when the report carries
  // one.
  std::optional<QString> errorMessage;
  // The failure code beside it ("" when the report gives none).
  QString errorCode;

  // `entry` is the zone's object in the report, `details` its object in the event's own zone list
  // (empty when the event has none). An entry the app cannot read fails, and with it the event.
  static Outcome<ZoneStatus> fromJson(const QJsonObject& entry, const QJsonObject& details);
  // Display text of the reported state.
  QString label() const;
  // The zone's error text when its code says that its audio output failed.
  std::optional<QString> outputFailure() const;
  // The zone's error in the app's words ("" when none).
  QString errorReason() const;

  bool operator==(const ZoneStatus&) const = default;
};

// One line of the activity log, stamped with the local time at which it was logged. A line that
// repeats is kept once: `count` says how often it was logged, `at` when first and `lastAt` when
// last.
struct ActivityEntry {
  Q_GADGET
  Q_PROPERTY(QString message MEMBER message CONSTANT)
  Q_PROPERTY(QDateTime at MEMBER at CONSTANT)
  Q_PROPERTY(int count MEMBER count CONSTANT)
  Q_PROPERTY(QDateTime lastAt MEMBER lastAt CONSTANT)

 public:
  QString message;
  QDateTime at;
  int count = 1;
  QDateTime lastAt;

  bool operator==(const ActivityEntry&) const = default;
};

}  // namespace lirato::desktop

Q_DECLARE_METATYPE(lirato::desktop::ActivityEntry)
