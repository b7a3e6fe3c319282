#include "models/output_failure.hpp"

namespace lirato::desktop {

bool isRestartCurableOutputFailure(const QString& text) {
  // Both phrases are the engine's own, written without accents; a wrapper only adds a prefix, and
  // the shared output's cause sits before its closing phrase, so that one is matched at the end.
  static const QString asioAdvice = QStringLiteral("reinicia el Engine para recuperar la salida");
  static const QString sharedAdvice = QStringLiteral("reinicie el proceso");
  const QString trimmed = text.trimmed();
  return trimmed.contains(asioAdvice) || trimmed.endsWith(sharedAdvice);
}

}  // namespace lirato::desktop
