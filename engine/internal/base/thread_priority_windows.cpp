/*
 * Asks Windows for the highest ordinary thread priority; failure is ignored.
 */
#include <windows.h>

#include "base/thread_priority.hpp"

namespace lirato::base {

void raiseCurrentThreadForAudio() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

}  // namespace lirato::base
