#pragma once
// One playback request line for the running engine, checked before it is written.

#include <QJsonObject>
#include <QString>
#include <optional>

#include "integrations/engine_api/engine_api_catalog.hpp"
#include "services/async_result.hpp"

namespace lirato::desktop {

struct EngineApiRequest {
  EngineOperation operation = EngineOperation::play;
  QString zoneId;
  std::optional<QString> songId;
  std::optional<int> volume;

  std::optional<QString> validate() const;
  // The request object; a request that does not validate is refused with its message. Only the
  // keys the engine knows are written: it rejects any other.
  Outcome<QJsonObject> toJson(const QString& requestId, qint64 revision) const;
};

}  // namespace lirato::desktop
