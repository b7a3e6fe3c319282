#include "models/output_failure.hpp"

#include "models/engine_wording.hpp"

namespace lirato::desktop {

QString outputFailureWords(const QString& text) {
  QString cause = desktopWording(text.trimmed());
  // The cause continues the sentence: it starts lower-case unless it starts with a name.
  if (cause.size() > 1 && cause[0].isUpper() && !cause[1].isUpper()) cause[0] = cause[0].toLower();
  return cause.isEmpty() ? kOutputFailedWords.trimmed().chopped(1) : kOutputFailedWords + cause;
}

}  // namespace lirato::desktop
