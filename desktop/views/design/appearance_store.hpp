#pragma once
// Where the chosen theme is remembered: the storage interface and its file implementation, one
// small "appearance.json" in the user's preferences folder.

#include <QString>
#include <optional>

#include "services/async_result.hpp"

namespace lirato::desktop {

class AppearanceStore {
 public:
  virtual ~AppearanceStore() = default;
  // "light", "dark", or none when nothing usable is stored.
  virtual QFuture<Outcome<std::optional<QString>>> read() = 0;
  // Stores "light" or "dark".
  virtual QFuture<Status> write(const QString& value) = 0;
};

class AppearanceStorage final : public AppearanceStore {
 public:
  explicit AppearanceStorage(QString folder) : folder_(std::move(folder)) {}

  const QString& folder() const { return folder_; }
  QString filePath() const;

  QFuture<Outcome<std::optional<QString>>> read() override;
  QFuture<Status> write(const QString& value) override;

 private:
  QString folder_;
};

}  // namespace lirato::desktop
