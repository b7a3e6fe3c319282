#include "views/design/ui_appearance.hpp"

#include "views/design/appearance_storage_io.hpp"

namespace lirato::desktop {

UiAppearance::UiAppearance(QObject* parent) : QObject(parent), pending_(ready(Status{})) {}

QFuture<Status> UiAppearance::initialize() {
  auto folder = preferencesFolder();
  if (!folder) return ready(Status(failure(folder.error())));
  return initialize(std::make_shared<AppearanceStorage>(*folder));
}

QFuture<Status> UiAppearance::initialize(std::shared_ptr<AppearanceStore> store) {
  // A write still under way finishes first; whether it worked does not matter here.
  return pending_
      .then(this,
            [this, store](Status) {
              store_ = store;
              return store_->read();
            })
      .unwrap()
      .then(this, [this](Outcome<std::optional<QString>> stored) -> Status {
        const ThemeMode mode = (stored && *stored == QStringLiteral("light")) ? ThemeMode::light : ThemeMode::dark;
        if (mode != mode_) {
          mode_ = mode;
          emit modeChanged();
        }
        if (!stored) return failure(stored.error());
        return {};
      });
}

QFuture<Status> UiAppearance::toggle() {
  mode_ = mode_ == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark;
  emit modeChanged();
  const QString value = mode_ == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
  if (!store_) return ready(Status{});
  // Chained after the previous write, whatever became of it: writes land in the order of the
  // clicks, and a failed one does not block the next.
  auto store = store_;
  pending_ = pending_.then(this, [store, value](Status) { return store->write(value); }).unwrap();
  return pending_;
}

}  // namespace lirato::desktop
