#include "views/state/audio_view_state.hpp"

namespace lirato::desktop {

int levelStepFor(std::optional<double> levelDbfs) {
  // Steps a person tells apart at a glance: music at an ordinary level, quiet music, and a signal
  // that is barely there.
  if (!levelDbfs || *levelDbfs < kSilenceDbfs) return 0;
  if (*levelDbfs >= -18.0) return 3;
  if (*levelDbfs >= -36.0) return 2;
  return 1;
}

ZoneMark zoneMarkFor(const ZoneMarkInput& in) {
  if (!in.live) return ZoneMark::Unknown;
  // A lost output says more than the error it comes with, and cures differently.
  if (in.outputLost) return ZoneMark::OutputLost;
  if (in.state == QLatin1String("error")) return ZoneMark::Error;
  if (in.state == QLatin1String("playing")) {
    // At volume 0 nothing is heard whatever the song holds; the volume is what to change.
    if (in.volume <= 0) return ZoneMark::Muted;
    return in.signalLost ? ZoneMark::Silent : ZoneMark::Playing;
  }
  if (in.state == QLatin1String("paused")) return ZoneMark::Paused;
  if (in.state == QLatin1String("stopped")) return ZoneMark::Stopped;
  if (in.state == QLatin1String("loading") || in.state == QLatin1String("recovering")) return ZoneMark::Loading;
  return ZoneMark::Unknown;
}

QString zoneMarkText(ZoneMark mark) {
  switch (mark) {
    case ZoneMark::Playing:
      return QStringLiteral("Reproduciendo");
    case ZoneMark::Silent:
      return QStringLiteral("Sin señal");
    case ZoneMark::Muted:
      return QStringLiteral("Volumen 0");
    case ZoneMark::Paused:
      return QStringLiteral("En pausa");
    case ZoneMark::Stopped:
      return QStringLiteral("Detenida");
    case ZoneMark::Loading:
      return QStringLiteral("Cargando");
    case ZoneMark::Error:
      return QStringLiteral("Error");
    case ZoneMark::OutputLost:
      return QStringLiteral("Sin salida de audio");
    case ZoneMark::Unknown:
      break;
  }
  return {};
}

QString zoneMarkWords(ZoneMark mark) {
  switch (mark) {
    case ZoneMark::Silent:
      return QStringLiteral("Reproduce, pero sin señal audible");
    case ZoneMark::Muted:
      return QStringLiteral("Reproduce con el volumen en 0");
    case ZoneMark::OutputLost:
      return QStringLiteral("Sin salida de audio: no suena");
    case ZoneMark::Unknown:
      return QStringLiteral("Sin estado actual");
    default:
      return zoneMarkText(mark);
  }
}

QString zoneMarkKey(ZoneMark mark) {
  switch (mark) {
    case ZoneMark::Playing:
      return QStringLiteral("playing");
    case ZoneMark::Silent:
      return QStringLiteral("silent");
    case ZoneMark::Muted:
      return QStringLiteral("muted");
    case ZoneMark::Paused:
      return QStringLiteral("paused");
    case ZoneMark::Stopped:
      return QStringLiteral("stopped");
    case ZoneMark::Loading:
      return QStringLiteral("loading");
    case ZoneMark::Error:
      return QStringLiteral("error");
    case ZoneMark::OutputLost:
      return QStringLiteral("output_lost");
    case ZoneMark::Unknown:
      break;
  }
  return {};
}

QString zoneMarkGlyph(ZoneMark mark) {
  switch (mark) {
    case ZoneMark::Silent:
      return QStringLiteral("music");
    case ZoneMark::Muted:
      return QStringLiteral("volume_off");
    case ZoneMark::Paused:
      return QStringLiteral("pause");
    case ZoneMark::Stopped:
      return QStringLiteral("stop");
    case ZoneMark::Error:
      return QStringLiteral("warning");
    case ZoneMark::OutputLost:
      return QStringLiteral("output");
    case ZoneMark::Playing:  // its level bars show instead
    case ZoneMark::Loading:  // a moment's state, said in words only
    case ZoneMark::Unknown:
      break;
  }
  return {};
}

QVariantList AudioViewState::zoneList() const {
  QVariantList list;
  for (const auto& zone : zones()) list.append(QVariant::fromValue(zone));
  return list;
}

QVariantList AudioViewState::outputList() const {
  QVariantList list;
  for (const auto& output : outputs()) list.append(QVariant::fromValue(output));
  return list;
}

}  // namespace lirato::desktop
