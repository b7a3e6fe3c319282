/*
 * Builds one zone's status from two objects of a status event, the zone's entry in the report and
 * its details, and words its state and error for the screens. Every member is type-checked: absent
 * or null takes a default, and any wrong type returns the single incompatibility failure, so the
 * caller drops the whole event. Name, playlist, duration, level and songs come from the details;
 * state, volume, identifiers, channel mode, output and error come from the entry, and the position
 * is taken from the details first, else the entry. label, outputFailure and errorReason work on
 * the parsed fields, choosing the output-failure wording only on the error code.
 */
#include "models/engine_status.hpp"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

#include "models/engine_wording.hpp"
#include "models/output_failure.hpp"

namespace lirato::desktop {
namespace {

const QString kIncompatible =
    QStringLiteral("El motor envió un evento incompatible. Revisa la versión del ejecutable.");

bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

// A JSON number truncated to a whole value, as positions and durations may carry fractions.
std::optional<qint64> truncated(const QJsonValue& v) {
  double d = v.toDouble();
  // The 9.0e18 bound keeps the cast within qint64's range; truncation is toward zero, so 1500.7
  // gives 1500 and -3.9 gives -3.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
  return static_cast<qint64>(std::trunc(d));
}

}  // namespace

Outcome<ZoneStatus> ZoneStatus::fromJson(const QJsonObject& entry, const QJsonObject& details) {
  const auto bad = [] { return failure(kIncompatible); };
  ZoneStatus z;
  const QJsonValue id = entry.value(QLatin1String("zone_id"));
  if (!id.isString()) return bad();
  z.zoneId = id.toString();

  const auto text = [](const QJsonObject& o, const char* key, QString& out, const QString& fallback) {
    QJsonValue v = o.value(QLatin1String(key));
    if (absent(v)) {
      out = fallback;
      return true;
    }
    if (!v.isString()) return false;
    out = v.toString();
    return true;
  };
  // zoneId must already be read, as it makes the default name: a zone "3" without a name is "Zona
  // 3".
  if (!text(details, "name", z.name, QStringLiteral("Zona ") + z.zoneId) ||
      !text(entry, "state", z.state, QStringLiteral("unknown")) || !text(details, "playlist", z.playlist, QString()) ||
      !text(entry, "channel_mode", z.channelMode, QString())) {
    return bad();
  }

  const QJsonValue volume = entry.value(QLatin1String("volume"));
  if (!absent(volume)) {
    auto v = truncated(volume);
    // isDouble is checked as well because truncated() on a non-number would read 0; a volume of
    // 55.9 becomes 55.
    if (!volume.isDouble() || !v || *v < INT32_MIN || *v > INT32_MAX) return bad();
    z.volume = static_cast<int>(*v);
  }

  // Unlike the other members, a playlist_id of a type other than text is ignored rather than
  // failing the event.
  if (const QJsonValue playlistId = entry.value(QLatin1String("playlist_id")); playlistId.isString()) {
    z.playlistId = playlistId.toString();
  }

  const QJsonValue song = entry.value(QLatin1String("song_id"));
  if (song.isString()) {
    z.songId = song.toString();
  } else if (song.isDouble()) {
    // A numeric song id is kept as text, so 42 becomes "42".
    z.songId = QString::number(song.toInteger());
  } else if (!absent(song)) {
    return bad();
  }

  const auto number = [](const QJsonValue& v, std::optional<qint64>& out) {
    if (absent(v)) return true;
    if (!v.isDouble()) return false;
    out = truncated(v);
    return out.has_value();
  };
  QJsonValue position = details.value(QLatin1String("position_ms"));
  // duration_ms, by contrast, is read from the details only.
  if (absent(position)) position = entry.value(QLatin1String("position_ms"));
  if (!number(position, z.positionMs) || !number(details.value(QLatin1String("duration_ms")), z.durationMs)) {
    return bad();
  }

  // Any finite number is taken, clamped to the scale the screens show: a level above full scale
  // or below the floor says nothing more to a person than the limit does.
  const QJsonValue level = details.value(QLatin1String("level_dbfs"));
  if (!absent(level)) {
    if (!level.isDouble() || !std::isfinite(level.toDouble())) return bad();
    // Examples: a level of 3.2 is stored as 0.0 and -150 as -120.0.
    z.levelDbfs = std::clamp(level.toDouble(), -120.0, 0.0);
  }

  const QJsonValue songs = details.value(QLatin1String("songs"));
  if (songs.isArray()) {
    for (const auto& item : songs.toArray()) {
      // Items that are not text are skipped without failing the event.
      if (item.isString()) z.songs.append(item.toString());
    }
  } else if (!absent(songs)) {
    return bad();
  }

  // The nested records are not shown here, but a report whose records have another shape comes
  // from an engine this app does not understand.
  const QJsonValue output = entry.value(QLatin1String("output"));
  if (!absent(output) && !output.isObject()) return bad();
  const QJsonValue error = entry.value(QLatin1String("error"));
  // An error must be an object with a text message; its code is optional but must be text when
  // present.
  if (!absent(error) && (!error.isObject() || !error.toObject().value(QLatin1String("message")).isString())) {
    return bad();
  }
  if (error.isObject()) {
    const QJsonValue code = error.toObject().value(QLatin1String("code"));
    if (!absent(code) && !code.isString()) return bad();
    z.errorMessage = error.toObject().value(QLatin1String("message")).toString();
    // An absent code gives an empty errorCode, which never counts as an output failure.
    z.errorCode = code.toString();
  }
  return z;
}

QString ZoneStatus::label() const {
  if (state == QLatin1String("playing")) return QStringLiteral("Reproduciendo");
  if (state == QLatin1String("paused")) return QStringLiteral("En pausa");
  if (state == QLatin1String("loading")) return QStringLiteral("Cargando");
  if (state == QLatin1String("recovering")) return QStringLiteral("Recuperando");
  if (state == QLatin1String("stopped")) return QStringLiteral("Detenida");
  if (state == QLatin1String("error")) {
    // Said plainly: a lost output is not cured by playing again, unlike most zone errors.
    return outputFailure() ? QStringLiteral("Sin salida de audio") : QStringLiteral("Error");
  }
  return QStringLiteral("Sin estado");
}

std::optional<QString> ZoneStatus::outputFailure() const {
  // All three conditions are needed: an "error" state, a message, and the output-failure code.
  if (state != QLatin1String("error") || !errorMessage || !isOutputFailureCode(errorCode)) return std::nullopt;
  return errorMessage;
}

QString ZoneStatus::errorReason() const {
  if (!errorMessage) return {};
  // An output failure gets the output-failure wording with its lead; any other error goes through
  // the general rewording.
  return isOutputFailureCode(errorCode) ? outputFailureWords(*errorMessage) : desktopWording(*errorMessage);
}

}  // namespace lirato::desktop
