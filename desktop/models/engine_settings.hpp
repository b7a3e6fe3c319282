#pragma once
// The output and server settings that the engine stores (desktop-configure) and reports
// (desktop-info), with the checks the app runs before anything reaches the engine.

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "services/async_result.hpp"

namespace lirato::desktop {

// How the form and the output panel name a buffer size of 0: the driver's preferred size.
inline const QString kDriverBufferLabel = QStringLiteral("Automático (el del driver)");

struct EngineSettings {
  Q_GADGET
  Q_PROPERTY(QString server MEMBER server)
  Q_PROPERTY(QString backend MEMBER backend)
  Q_PROPERTY(QString mode MEMBER mode)
  Q_PROPERTY(QString asioDriver MEMBER asioDriver)
  Q_PROPERTY(int sampleRate MEMBER sampleRate)
  Q_PROPERTY(int bufferSize MEMBER bufferSize)
  Q_PROPERTY(int channels MEMBER channels)

 public:
  QString server;
  QString backend = QStringLiteral("oto");
  QString mode = QStringLiteral("stereo");
  QString asioDriver;
  int sampleRate = 48000;
  int bufferSize = 256;
  int channels = 0;

  // Reads the settings member of a desktop-info reply. Every key is optional; a value of the wrong
  // JSON type fails the whole conversion.
  static Outcome<EngineSettings> fromJson(const QJsonObject& json);
  // The settings member of the desktop-configure input, keys in the engine's order.
  QJsonObject toJson() const;
  // The same as values a script reads and writes (the property names above as keys); missing keys
  // keep their defaults.
  QVariantMap toVariantMap() const;
  static EngineSettings fromVariantMap(const QVariantMap& map);
  // The first problem found, or none when the settings can be sent.
  std::optional<QString> validate() const;

  bool operator==(const EngineSettings&) const = default;
};

}  // namespace lirato::desktop

Q_DECLARE_METATYPE(lirato::desktop::EngineSettings)
