/*
 * Keeps the theme as a one-key JSON object in "appearance.json" inside folder_, and returns each
 * result through ready. Reading never fails; anything unusable becomes none. Writing goes through
 * storePreferenceFile: create the folder, write a temporary file, then replace the target with it.
 */
#include "views/design/appearance_store.hpp"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "views/design/appearance_storage_io.hpp"

namespace lirato::desktop {

QString AppearanceStorage::filePath() const { return preferencesPath(folder_, QStringLiteral("appearance.json")); }

QFuture<Outcome<std::optional<QString>>> AppearanceStorage::read() {
  using Reply = Outcome<std::optional<QString>>;
  QFile file(filePath());
  // A missing or unreadable file, or one that is not the expected JSON, just means no choice yet.
  if (!file.open(QIODevice::ReadOnly)) return ready(Reply(std::nullopt));
  QJsonParseError parseError{};
  QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  // A parse error or a JSON array yields none, not a failure.
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return ready(Reply(std::nullopt));
  const QJsonValue theme = doc.object().value(QLatin1String("theme"));
  // Any other theme, such as "blue" or a number, also counts as none.
  if (theme == QLatin1String("light") || theme == QLatin1String("dark")) {
    return ready(Reply(std::optional<QString>(theme.toString())));
  }
  return ready(Reply(std::nullopt));
}

QFuture<Status> AppearanceStorage::write(const QString& value) {
  // The value is stored unchecked; "dark" becomes {"theme":"dark"}.
  const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("theme"), value}}).toJson(QJsonDocument::Compact);
  return ready(storePreferenceFile(folder_, QStringLiteral("appearance.json"), bytes));
}

Status storePreferenceFile(const QString& folder, const QString& name, const QByteArray& bytes) {
  if (!QDir().mkpath(folder)) {
    return failure(QStringLiteral("No se pudo crear la carpeta %1").arg(folder));
  }
  const QString target = preferencesPath(folder, name);
  const QString temporary = target + QStringLiteral(".tmp");
  // A failed write returns before the replace, so the target is left untouched.
  if (Status written = writeFileThrough(temporary, bytes); !written) return written;
  return replaceFile(temporary, target);
}

}  // namespace lirato::desktop
