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

}  // namespace

std::optional<QString> engineLogMessage(const QString& line) {
  if (stamped(line)) {
    QString message = line.mid(kStampLength).trimmed();
    if (message.isEmpty()) return std::nullopt;
    return message;
  }
  if (line.startsWith(QLatin1String("Error: "))) return line.trimmed();
  return std::nullopt;
}

}  // namespace lirato::desktop
