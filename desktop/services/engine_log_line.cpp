#include "services/engine_log_line.hpp"

namespace lirato::desktop {
namespace {

// "YYYY/MM/DD HH:MM:SS " at the start of the line.
constexpr qsizetype kStampLength = 20;

bool stamped(const QString& line) {
  if (line.size() < kStampLength) return false;
  static constexpr char pattern[] = "dddd/dd/dd dd:dd:dd ";
  for (qsizetype i = 0; i < kStampLength; ++i) {
    const QChar c = line.at(i);
    const bool ok = pattern[i] == 'd' ? (c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c == QLatin1Char(pattern[i]);
    if (!ok) return false;
  }
  return true;
}

// The beginnings of the engine lines that are for its log file only. The ASIO output's start-up
// and activity lines are English on purpose (they are read beside the driver's own tools).
constexpr const char* kTechnicalStarts[] = {
    "ASIO activity:",
    "ASIO output stopped:",
    "Audio backend:",
    "ASIO driver:",
    "ASIO device output indices",
    "Sample rate:",
    "Buffer size:",
    "Output channels:",
    "PCM delivered to ",
    "Driver initialized:",
    "Audio zone routing applied:",
    "driver=",
    // Each retry's narration: the failed connection event of the same attempt says why.
    "Sincronización pendiente:",
    "No se pudo abrir sesión; se reintentará:",
};

}  // namespace

bool technicalEngineLine(const QString& message) {
  for (const char* start : kTechnicalStarts) {
    if (message.startsWith(QString::fromUtf8(start))) return true;
  }
  // The shared output's routing of one zone: `Zona "salon": mezcla compartida Oto`.
  return message.startsWith(QLatin1String("Zona ")) && message.endsWith(QLatin1String(": mezcla compartida Oto"));
}

std::optional<QString> engineLogMessage(const QString& line) {
  if (stamped(line)) {
    QString message = line.mid(kStampLength).trimmed();
    if (message.isEmpty() || technicalEngineLine(message)) return std::nullopt;
    return message;
  }
  if (line.startsWith(QLatin1String("Error: "))) return line.trimmed();
  return std::nullopt;
}

}  // namespace lirato::desktop
