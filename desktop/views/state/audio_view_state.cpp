#include "views/state/audio_view_state.hpp"

namespace lirato::desktop {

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
