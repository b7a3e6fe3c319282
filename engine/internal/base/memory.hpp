#pragma once
// Handing freed memory back to the system once a burst of song loads is over. A load allocates
// and frees a lot on its own thread (transfer and TLS buffers, certificate stores, decoder set-up),
// and the allocator keeps what was freed in per-thread pools for the next time; with a whole
// venue loading at once that is megabytes per load, kept for good although nothing uses it. The
// songs themselves stay: they are live.

namespace lirato::base {

// A background job that allocates heavily starts and ends. When the last running one ends, the
// memory freed meanwhile goes back to the system. Safe from any thread.
void heavyJobStarted();
void heavyJobEnded();

// Returns freed memory of every allocator pool to the system (best effort; the platform's own).
void releaseFreedMemory();

}  // namespace lirato::base
