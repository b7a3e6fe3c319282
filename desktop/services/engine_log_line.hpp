#pragma once
// What an engine standard-error line means to the activity log. The engine stamps each of its own
// log lines with its local date and time ("2026/01/05 10:00:00 "); the app stamps every entry
// itself, so that prefix is dropped. A line without it is not the engine's own: it comes from a
// library inside the process (an audio test driver's "CRITICAL: ..." chatter, for example) and
// is left out, except the "Error: ..." line with which the engine ends a failed run.
//
// The activity log is read by people who act on it, so the engine's own technical lines stay in
// its log file and on its standard error: the audio device's start-up figures and its periodic
// activity counters, the routing of each zone, and the narration of each retry while the server
// cannot be reached (the connection events carry the same reason, and the app folds an outage
// into one entry).

#include <QString>
#include <optional>

namespace lirato::desktop {

// The text to log for one standard-error line of the engine, or none for a line that is not
// meant for people.
std::optional<QString> engineLogMessage(const QString& line);

// Whether an engine log text (without its stamp) is one of its technical lines.
bool technicalEngineLine(const QString& message);

}  // namespace lirato::desktop
