/*
 * Converts the engine's output settings between the reply the engine reports, the JSON sent to
 * configure it and a map a script uses, and checks them before sending. fromJson reads every key
 * through readText or readInt: an absent or null key takes a default, and a key of the wrong JSON
 * type fails the whole reply with the one incompatibility text. toJson and validate both use the
 * server and driver text trimmed. The map pair uses the property names as keys and keeps the
 * struct's defaults for any key the map lacks.
 */
#include "models/engine_settings.hpp"

#include <QUrl>
#include <cmath>

namespace lirato::desktop {
namespace {

// Settings the app cannot read mean the engine program speaks another version of the protocol.
const QString kBadJson = QStringLiteral("El ejecutable no es compatible con esta interfaz.");

// A JSON number that holds a whole value fitting an int; anything else is a type mismatch.
std::optional<int> wholeInt(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  double d = v.toDouble();
  // Accepts only finite whole values within int's range: 3.0 gives 3, while 2.5, 3e9, NaN and
  // infinity all give none.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0) return std::nullopt;
  return static_cast<int>(d);
}

bool readText(const QJsonObject& json, const char* key, QString& out, const QString& fallback) {
  QJsonValue v = json.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) {
    out = fallback;
    return true;
  }
  if (!v.isString()) return false;
  out = v.toString();
  return true;
}

bool readInt(const QJsonObject& json, const char* key, int& out, int fallback, bool positiveOnly) {
  QJsonValue v = json.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) {
    out = fallback;
    return true;
  }
  auto n = wholeInt(v);
  if (!n) return false;
  // With positiveOnly, a present value below 1 is replaced rather than rejected: a sample_rate of
  // 0 or -5 becomes 48000.
  out = (positiveOnly && *n < 1) ? fallback : *n;
  return true;
}

}  // namespace

Outcome<EngineSettings> EngineSettings::fromJson(const QJsonObject& json) {
  EngineSettings s;
  // The && chain stops at the first key of the wrong type; the partly filled settings are then
  // discarded by the failure below.
  bool ok = readText(json, "server", s.server, QString()) && readText(json, "mode", s.mode, QStringLiteral("stereo")) &&
            readText(json, "asio_driver", s.asioDriver, QString()) &&
            // The engine always reports a backend; an old reply without one stored an ASIO setup.
            readText(json, "backend", s.backend, QStringLiteral("asio")) &&
            readInt(json, "sample_rate", s.sampleRate, 48000, true) &&
            readInt(json, "buffer_size", s.bufferSize, 256, false) && readInt(json, "channels", s.channels, 0, false);
  if (!ok) return failure(kBadJson);
  // An ASIO setup's 0 is the driver's own size; the shared output stores 0 for "none", and the
  // form then offers the usual size should ASIO be chosen.
  if (s.bufferSize < 0 || (s.bufferSize == 0 && s.backend != QLatin1String("asio"))) s.bufferSize = 256;
  return s;
}

QJsonObject EngineSettings::toJson() const {
  // QJsonObject sorts its keys; the engine accepts the members in any order.
  return QJsonObject{{QStringLiteral("server"), server.trimmed()},
                     {QStringLiteral("backend"), backend},
                     {QStringLiteral("mode"), mode},
                     {QStringLiteral("asio_driver"), asioDriver.trimmed()},
                     {QStringLiteral("sample_rate"), sampleRate},
                     {QStringLiteral("buffer_size"), bufferSize},
                     {QStringLiteral("channels"), channels}};
}

std::optional<QString> EngineSettings::validate() const {
  const QUrl url(server.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty() ||
      url.hasQuery() || url.hasFragment()) {
    return QStringLiteral("Ingresa una dirección HTTPS sin credenciales ni parámetros.");
  }
  if ((backend != QLatin1String("oto") && backend != QLatin1String("asio")) ||
      (mode != QLatin1String("mono") && mode != QLatin1String("stereo"))) {
    return QStringLiteral("Selecciona una salida y un modo válidos.");
  }
  // Only an ASIO setup has its driver and numbers checked; an "oto" setup passes with any sample
  // rate, buffer or channel count.
  if (backend == QLatin1String("asio")) {
    if (asioDriver.trimmed().isEmpty()) return QStringLiteral("Selecciona un driver ASIO.");
    if (sampleRate < 8000 || sampleRate > 384000)
      return QStringLiteral("La frecuencia debe estar entre 8000 y 384000 Hz.");
    if (bufferSize < 0 || bufferSize > 65536) {
      return QStringLiteral("El buffer debe estar entre 1 y 65536 frames, o 0 para el del driver.");
    }
    // 0 channels is accepted, as the message names 0 the automatic choice.
    if (channels < 0 || channels > 64) return QStringLiteral("Usa entre 1 y 64 canales, o 0 para automático.");
  }
  return std::nullopt;
}

QVariantMap EngineSettings::toVariantMap() const {
  return {{QStringLiteral("server"), server},
          {QStringLiteral("backend"), backend},
          {QStringLiteral("mode"), mode},
          {QStringLiteral("asioDriver"), asioDriver},
          {QStringLiteral("sampleRate"), sampleRate},
          {QStringLiteral("bufferSize"), bufferSize},
          {QStringLiteral("channels"), channels}};
}

EngineSettings EngineSettings::fromVariantMap(const QVariantMap& map) {
  EngineSettings s;
  // A missing key yields the default passed to value(); a present value that does not convert
  // (such as text for a number) gives toInt's 0 or toString's empty text.
  s.server = map.value(QStringLiteral("server"), s.server).toString();
  s.backend = map.value(QStringLiteral("backend"), s.backend).toString();
  s.mode = map.value(QStringLiteral("mode"), s.mode).toString();
  s.asioDriver = map.value(QStringLiteral("asioDriver"), s.asioDriver).toString();
  s.sampleRate = map.value(QStringLiteral("sampleRate"), s.sampleRate).toInt();
  s.bufferSize = map.value(QStringLiteral("bufferSize"), s.bufferSize).toInt();
  s.channels = map.value(QStringLiteral("channels"), s.channels).toInt();
  return s;
}

}  // namespace lirato::desktop
