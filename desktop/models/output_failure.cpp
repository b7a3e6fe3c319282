#include "models/output_failure.hpp"

#include <QRegularExpression>

#include "models/engine_wording.hpp"

namespace lirato::desktop {

namespace {

// The cause continues a sentence: it starts lower-case unless it starts with a name.
QString continuing(QString cause) {
  if (cause.size() > 1 && cause[0].isUpper() && !cause[1].isUpper()) cause[0] = cause[0].toLower();
  return cause;
}

QString withLead(const QString& cause) {
  return cause.isEmpty() ? kOutputFailedWords.trimmed().chopped(1) : kOutputFailedWords + cause;
}

}  // namespace

QString outputFailureWords(const QString& text) { return withLead(continuing(desktopWording(text.trimmed()))); }

QString outputFailureCause(const QString& text) {
  // Once worded, every engine advice to restart reads "reinicia el motor ...".
  static const QRegularExpression advice(
      QStringLiteral(R"([;,.]?\s*reinicia el motor(?: para recuperar la salida(?: de audio)?)?\.?\s*$)"),
      QRegularExpression::CaseInsensitiveOption);
  QString cause = desktopWording(text.trimmed());
  cause.remove(advice);
  return continuing(cause.trimmed());
}

QString outputFailureReason(const QString& text) { return withLead(outputFailureCause(text)); }

}  // namespace lirato::desktop
