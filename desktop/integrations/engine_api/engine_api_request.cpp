/*
 * Checks a playback request against its operation's catalog entry, and builds the engine's JSON
 * object from it only if the request passes.
 */
#include "integrations/engine_api/engine_api_request.hpp"

namespace lirato::desktop {

std::optional<QString> EngineApiRequest::validate() const {
  const auto& info = describe(operation);
  // The checks run in this order, and only the first failure's message is returned.
  if (zoneId.isEmpty()) return QStringLiteral("Selecciona una zona.");
  // An absent song is allowed even for play. A present song must be non-empty, and its operation
  // must take a song.
  if (songId && (!info.takesSong || songId->isEmpty())) {
    return QStringLiteral("Solo reproducir admite una canción asignada.");
  }
  // The bounds are inclusive: 0 and 100 pass, and 101 or -1 fails.
  if (info.needsVolume && (!volume || *volume < 0 || *volume > 100)) {
    return QStringLiteral("El volumen debe estar entre 0 y 100.");
  }
  if (!info.needsVolume && volume) return QStringLiteral("Esta operación no admite volumen.");
  return std::nullopt;
}

Outcome<QJsonObject> EngineApiRequest::toJson(const QString& requestId, qint64 revision) const {
  if (auto message = validate()) return failure(*message);
  QJsonObject o{{QStringLiteral("request_id"), requestId},
                {QStringLiteral("zone_id"), zoneId},
                {QStringLiteral("config_revision"), revision},
                {QStringLiteral("action"), describe(operation).wireName}};
  if (songId) o.insert(QStringLiteral("song_id"), *songId);
  if (volume) o.insert(QStringLiteral("volume"), *volume);
  return o;
}

}  // namespace lirato::desktop
