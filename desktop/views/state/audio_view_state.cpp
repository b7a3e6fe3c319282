#include "views/state/audio_view_state.hpp"

#include <iterator>

#include "views/state/zone_filter_model.hpp"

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

namespace {

// Each mark's key, words and glyph, in the order of `ZoneMark`. A glyph left empty means the
// level bars show instead (playing) or nothing does (a moment's loading, nothing live).
struct MarkLook {
  const char* key;
  const char* text;
  const char* words;  // the tooltip's sentence where the short text says too little
  const char* glyph;
};
constexpr MarkLook kMarkLooks[] = {
    {"", "", "Sin estado actual", ""},                                                  // Unknown
    {"playing", "Reproduciendo", nullptr, ""},                                          // Playing
    {"silent", "Sin señal", "Reproduce, pero sin señal audible", "music"},              // Silent
    {"muted", "Volumen 0", "Reproduce con el volumen en 0", "volume_off"},              // Muted
    {"paused", "En pausa", nullptr, "pause"},                                           // Paused
    {"stopped", "Detenida", nullptr, "stop"},                                           // Stopped
    {"loading", "Cargando", nullptr, ""},                                               // Loading
    {"error", "Error", nullptr, "warning"},                                             // Error
    {"output_lost", "Sin salida de audio", "Sin salida de audio: no suena", "output"},  // OutputLost
};
static_assert(std::size(kMarkLooks) == static_cast<std::size_t>(ZoneMark::OutputLost) + 1);

const MarkLook& lookOf(ZoneMark mark) { return kMarkLooks[static_cast<std::size_t>(mark)]; }

}  // namespace

QString zoneMarkText(ZoneMark mark) { return QString::fromUtf8(lookOf(mark).text); }

QString zoneMarkWords(ZoneMark mark) {
  const MarkLook& look = lookOf(mark);
  return QString::fromUtf8(look.words ? look.words : look.text);
}

QString zoneMarkKey(ZoneMark mark) { return QString::fromUtf8(lookOf(mark).key); }

QString zoneMarkGlyph(ZoneMark mark) { return QString::fromUtf8(lookOf(mark).glyph); }

QAbstractItemModel* AudioViewState::zoneFilter() {
  // Made on first use: the rows it filters come from the concrete state.
  if (!zoneFilter_) {
    zoneFilter_ = new ZoneFilterModel(this);
    zoneFilter_->setSourceModel(zoneModel());
  }
  return zoneFilter_;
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
