#pragma once
// The thread that keeps an audio device's buffer filled asks to run ahead of ordinary work. When a
// whole venue is told to play at once, dozens of song loads would otherwise share the cores evenly
// with the one task that renders every zone, and the device would run dry while they run. The
// loads themselves keep their normal priority: lowered, they starved behind any busy thread of
// the machine and a zone's song took many seconds longer to start.

namespace lirato::base {

// Asks for the calling thread to run ahead of ordinary threads: for the one thread that keeps an
// audio device's buffer filled, which must never wait behind background work. Best effort: where
// the system refuses (an unprivileged process on Linux), the thread keeps its priority.
void raiseCurrentThreadForAudio();

}  // namespace lirato::base
