/*
 * Reads and writes the unattended switches and the zones remembered between engine runs as JSON.
 * Reading never fails: a switch that is missing or not a boolean reads as off, and a remembered
 * zone that is incomplete or not settled is skipped. Writing stores every zone given, in the order
 * given.
 */
#include "models/unattended_settings.hpp"

#include <QJsonArray>

namespace lirato::desktop {
namespace {

// toBool(false) means even the text "true" reads as off; only a JSON true turns a switch on.
bool flag(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toBool(false); }

}  // namespace

UnattendedSettings UnattendedSettings::fromJson(const QJsonObject& object) {
  UnattendedSettings s;
  s.startEngineOnOpen = flag(object, "start_engine_on_open");
  s.restartEngine = flag(object, "restart_engine");
  s.resumeZones = flag(object, "resume_zones");
  return s;
}

QJsonObject UnattendedSettings::toJson() const {
  return QJsonObject{{QStringLiteral("start_engine_on_open"), startEngineOnOpen},
                     {QStringLiteral("restart_engine"), restartEngine},
                     {QStringLiteral("resume_zones"), resumeZones}};
}

QList<RememberedZone> rememberedZonesFromJson(const QJsonObject& object) {
  QList<RememberedZone> zones;
  for (const auto& item : object.value(QLatin1String("zones")).toArray()) {
    const QJsonObject o = item.toObject();
    // An item that is not an object reads as an empty object, so its empty zone_id makes it
    // skipped below.
    RememberedZone z{o.value(QLatin1String("zone_id")).toString(),  o.value(QLatin1String("name")).toString(),
                     o.value(QLatin1String("state")).toString(),    o.value(QLatin1String("playlist_id")).toString(),
                     o.value(QLatin1String("playlist")).toString(), o.value(QLatin1String("song_id")).toString()};
    const bool settled = z.state == QLatin1String("playing") || z.state == QLatin1String("paused");
    // Kept only with a zone id, a song id and a "playing" or "paused" state; a zone stored as
    // "stopped" is dropped on the next read.
    if (z.zoneId.isEmpty() || z.songId.isEmpty() || !settled) continue;
    zones.append(z);
  }
  return zones;
}

QJsonObject rememberedZonesToJson(const QList<RememberedZone>& zones) {
  QJsonArray list;
  for (const auto& z : zones) {
    list.append(QJsonObject{{QStringLiteral("zone_id"), z.zoneId},
                            {QStringLiteral("name"), z.name},
                            {QStringLiteral("state"), z.state},
                            {QStringLiteral("playlist_id"), z.playlistId},
                            {QStringLiteral("playlist"), z.playlist},
                            {QStringLiteral("song_id"), z.songId}});
  }
  return QJsonObject{{QStringLiteral("zones"), list}};
}

}  // namespace lirato::desktop
