#pragma once
// A zone whose audio output itself failed (a device lost or silent, a driver that asked for a
// reset, refused the buffer or the format, or would not start). The engine says so with a code of
// its own beside the zone's error text; the app restarts, resumes and words the zone on that code
// and never on the text, which is the driver's or the engine's and may change.

#include <QString>

namespace lirato::desktop {

// The failure code of a zone (and of a command's result) whose output failed.
inline const QString kOutputFailedCode = QStringLiteral("output_failed");

// The advice shown beside a zone (and on the engine status card) whose output is gone.
inline const QString kRestartForOutputAdvice = QStringLiteral("Reinicia el motor para recuperar la salida de audio");

// What the app says of an output failure, in front of the engine's reworded text.
inline const QString kOutputFailedWords = QStringLiteral("La salida de audio falló: ");

// True when a failure's `code` says that the output failed.
inline bool isOutputFailureCode(const QString& code) { return code == kOutputFailedCode; }

// The app's words for an output failure whose engine text is `text`.
QString outputFailureWords(const QString& text);

// The engine's text of an output failure as the cause to show beside the app's own advice: in the
// app's words, starting lower-case, without the engine's closing advice to restart (the advice
// would otherwise read twice).
QString outputFailureCause(const QString& text);

// outputFailureWords of the cause alone, for a place that shows the app's advice beside it.
QString outputFailureReason(const QString& text);

}  // namespace lirato::desktop
