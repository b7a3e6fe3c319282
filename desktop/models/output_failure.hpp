#pragma once
// Which engine errors mean that the audio output itself is gone and that only a new engine process
// brings it back. The engine keeps such a failure for good (its stream's error is sticky), so a
// zone that reports one stays silent however often it is told to play; the app either restarts
// the engine (the unattended switch) or tells the user to.

#include <QString>

namespace lirato::desktop {

// The advice shown beside a zone (and on the engine status card) whose output is gone.
inline const QString kRestartForOutputAdvice = QStringLiteral("Reinicia el motor para recuperar la salida de audio");

// True when `text` (an engine error text, possibly wrapped as "...: <cause>") is one of the
// output failures only a restart cures: the ASIO texts that ask to restart the engine and the
// shared output's texts that end by asking to restart the process.
bool isRestartCurableOutputFailure(const QString& text);

}  // namespace lirato::desktop
