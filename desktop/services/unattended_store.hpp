#pragma once
// The two small files of unattended operation in the app's preferences folder, beside
// "appearance.json": "unattended.json" (the switches) and "zone-states.json" (the last settled
// state of each zone). Both are replaced in one step when written, so a power cut leaves either
// the old file or the new one.

#include <QString>

#include "models/unattended_settings.hpp"
#include "services/async_result.hpp"

namespace lirato::desktop {

class UnattendedStore {
 public:
  explicit UnattendedStore(QString folder) : folder_(std::move(folder)) {}

  const QString& folder() const { return folder_; }

  // A missing, unreadable or damaged file reads as the defaults (every switch off, no zone).
  UnattendedSettings readSettings() const;
  Status writeSettings(const UnattendedSettings& settings) const;
  QList<RememberedZone> readZones() const;
  Status writeZones(const QList<RememberedZone>& zones) const;

 private:
  QString folder_;
};

}  // namespace lirato::desktop
