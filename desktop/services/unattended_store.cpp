/*
 * Reads and writes the two unattended-operation files in the folder given to UnattendedStore, as
 * compact JSON objects. Each read goes through readObject, which turns any failure into an empty
 * object, and the model's own fromJson then yields the defaults. Each write hands the serialised
 * bytes to storePreferenceFile together with the same folder and file name that the read side
 * uses.
 */
#include "services/unattended_store.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include "views/design/appearance_storage_io.hpp"

namespace lirato::desktop {
namespace {

const QString kSettingsFile = QStringLiteral("unattended.json");
const QString kZonesFile = QStringLiteral("zone-states.json");
// Far above anything the app writes; a bigger file is not one of ours.
constexpr qint64 kMaxBytes = 1 << 20;

// Gives an empty object when the file cannot be opened, is larger than kMaxBytes, fails to parse,
// or holds JSON whose top level is not an object such as an array. The size check comes before the
// read, and the read itself stops at kMaxBytes.
QJsonObject readObject(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBytes) return {};
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxBytes), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return {};
  return doc.object();
}

}  // namespace

UnattendedSettings UnattendedStore::readSettings() const {
  return UnattendedSettings::fromJson(readObject(preferencesPath(folder_, kSettingsFile)));
}

Status UnattendedStore::writeSettings(const UnattendedSettings& settings) const {
  return storePreferenceFile(folder_, kSettingsFile, QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact));
}

QList<RememberedZone> UnattendedStore::readZones() const {
  return rememberedZonesFromJson(readObject(preferencesPath(folder_, kZonesFile)));
}

Status UnattendedStore::writeZones(const QList<RememberedZone>& zones) const {
  return storePreferenceFile(folder_, kZonesFile,
                             QJsonDocument(rememberedZonesToJson(zones)).toJson(QJsonDocument::Compact));
}

}  // namespace lirato::desktop
