#include "views/state/audio_view_state.hpp"

namespace lirato::desktop {

int levelStepFor(std::optional<double> levelDbfs) {
  // Steps a person tells apart at a glance: music at an ordinary level, quiet music, and a signal
  // that is barely there.
  if (!levelDbfs) return 0;
  if (*levelDbfs >= -18.0) return 3;
  if (*levelDbfs >= -36.0) return 2;
  return 1;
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
