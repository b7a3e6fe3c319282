/*
 * Keeps the engine's playback operations in one fixed table. describe indexes it by the enum's
 * numeric value, so the entries must stay in the enum's order, and operationFromWire searches it
 * by wire name.
 */
#include "integrations/engine_api/engine_api_catalog.hpp"

namespace lirato::desktop {

const QList<EngineOperationInfo>& engineOperations() {
  // Built once on first use. Only play takes a song, and only volume needs a volume.
  static const QList<EngineOperationInfo> all = {
      {EngineOperation::play, QStringLiteral("play"), QStringLiteral("Reproducir"), true, false},
      {EngineOperation::pause, QStringLiteral("pause"), QStringLiteral("Pausar"), false, false},
      {EngineOperation::resume, QStringLiteral("resume"), QStringLiteral("Reanudar"), false, false},
      {EngineOperation::stop, QStringLiteral("stop"), QStringLiteral("Detener zona"), false, false},
      {EngineOperation::next, QStringLiteral("next"), QStringLiteral("Siguiente canción"), false, false},
      {EngineOperation::previous, QStringLiteral("previous"), QStringLiteral("Canción anterior"), false, false},
      {EngineOperation::volume, QStringLiteral("volume"), QStringLiteral("Volumen por zona"), false, true},
  };
  return all;
}

const EngineOperationInfo& describe(EngineOperation op) { return engineOperations()[static_cast<qsizetype>(op)]; }

std::optional<EngineOperation> operationFromWire(const QString& wireName) {
  for (const auto& info : engineOperations()) {
    // The match is exact and case-sensitive. An unknown name gives nullopt.
    if (info.wireName == wireName) return info.operation;
  }
  return std::nullopt;
}

}  // namespace lirato::desktop
