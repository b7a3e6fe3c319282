#pragma once
// What the end-to-end programs that drive a real engine read off the app's controller: whether a
// zone plays a song, what the activity log says, and a one-line picture of the zones for failures.

#include <QString>
#include <QStringList>

#include "controllers/engine_controller.hpp"

namespace lirato::desktop::testing {

inline const ZoneStatus* zoneById(const EngineController& c, const QString& id) {
  for (const auto& z : c.zones()) {
    if (z.zoneId == id) return &z;
  }
  return nullptr;
}

inline bool plays(const EngineController& c, const QString& id, const QString& song) {
  const ZoneStatus* z = zoneById(c, id);
  return z && z->state == QLatin1String("playing") && z->songId.value_or(QString()) == song;
}

inline QStringList activityLines(const EngineController& c) {
  QStringList lines;
  for (const auto& e : c.activity()) lines.append(e.message);
  return lines;
}

// How often a line starting with `start` was logged (repeats are folded into one entry).
inline int logged(const EngineController& c, const QString& start) {
  int n = 0;
  for (const auto& e : c.activity()) {
    if (e.message.startsWith(start)) n += e.count;
  }
  return n;
}

// Every zone's state, song and error, then the activity log.
inline QString describe(const EngineController& c) {
  QStringList zones;
  for (const auto& z : c.zones()) {
    zones.append(z.zoneId + "=" + z.state + "/" + z.songId.value_or("-") + "/" + z.errorMessage.value_or(""));
  }
  return zones.join(", ") + "\n  " + activityLines(c).join("\n  ");
}

}  // namespace lirato::desktop::testing
