#pragma once
// The playback operations the engine accepts from the app: wire names (also the capability
// names desktop-info lists), display labels and argument rules. Order is display order.

#include <QList>
#include <QString>
#include <optional>

namespace lirato::desktop {

enum class EngineOperation { play, pause, resume, stop, next, previous, volume };

struct EngineOperationInfo {
  EngineOperation operation;
  QString wireName;
  QString label;
  bool takesSong;
  bool needsVolume;
};

// Every operation in display order.
const QList<EngineOperationInfo>& engineOperations();
const EngineOperationInfo& describe(EngineOperation op);
std::optional<EngineOperation> operationFromWire(const QString& wireName);

// The one capability that is not an operation: the engine reports the zones' playlists.
inline const QString kPlaylistReadCapability = QStringLiteral("playlist_read");
inline const QString kPlaylistReadLabel = QStringLiteral("Playlist asignada");

}  // namespace lirato::desktop
