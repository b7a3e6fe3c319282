#pragma once
// The engine writes its texts for a console and a log file: raw failure codes in front of the
// message ("unsupported_format: requiere MP3 44100 Hz"), the API client's "engine API: HTTP 503
// (...)", and advice about Ctrl+C and restarting "el proceso". The app shows the same facts in its
// own words; the engine's log keeps the original, and the app keeps the original wherever it
// decides something from the text.

#include <QString>

namespace lirato::desktop {

// `text` as a person using the app should read it (a reworded text starts with a capital); a text
// with nothing console-like in it comes back as it was.
QString desktopWording(const QString& text);

}  // namespace lirato::desktop
