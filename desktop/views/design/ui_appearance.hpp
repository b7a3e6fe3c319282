#pragma once
// The app's theme mode: dark until the stored choice says otherwise, switched by the header's
// toggle, and remembered one write at a time in the order of the clicks.
//
// One instance lives for the whole app (the program entry creates it before the first frame);
// tests make their own with a store of their choosing.

#include <QObject>
#include <memory>

#include "views/design/appearance_store.hpp"

namespace lirato::desktop {

class UiAppearance : public QObject {
  Q_OBJECT
  Q_PROPERTY(ThemeMode mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY modeChanged)

 public:
  enum class ThemeMode { light, dark };
  Q_ENUM(ThemeMode)

  // What the header's toggle shows when a change could not be remembered.
  static inline const QString kSaveFailedMessage =
      QStringLiteral("No se pudo guardar el tema. Revisa los permisos de tu usuario.");

  explicit UiAppearance(QObject* parent = nullptr);

  ThemeMode mode() const { return mode_; }
  bool dark() const { return mode_ == ThemeMode::dark; }

  // Finds the preferences folder and reads the stored choice; fails only when there is no folder.
  QFuture<Status> initialize();
  // The same with a given store (tests).
  QFuture<Status> initialize(std::shared_ptr<AppearanceStore> store);
  // Switches the mode at once and remembers it; the future tells whether the write worked.
  QFuture<Status> toggle();

 signals:
  void modeChanged();

 private:
  ThemeMode mode_ = ThemeMode::dark;
  std::shared_ptr<AppearanceStore> store_;
  QFuture<Status> pending_;
};

}  // namespace lirato::desktop
