#pragma once
// Background work that must never hold up the audio: a thread that downloads, verifies and opens
// songs asks to be scheduled behind the threads that keep the output fed. When a whole venue is
// told to play at once, dozens of such loads would otherwise share the cores evenly with the one
// task that renders every zone, and the device would run dry while they run.

namespace lirato::base {

// Lowers the calling thread's scheduling priority a few steps below normal (never raises it, and
// never below what the system lets an unprivileged process undo). Best effort: a refusal changes
// nothing else.
void lowerCurrentThreadPriority();

// Asks for the calling thread to run ahead of ordinary threads: for the one thread that keeps an
// audio device's buffer filled, which must never wait behind background work. Best effort: where
// the system refuses (an unprivileged process on Linux), the thread keeps its priority.
void raiseCurrentThreadForAudio();

}  // namespace lirato::base
