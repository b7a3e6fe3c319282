#include <windows.h>

#include "base/thread_priority.hpp"

namespace lirato::base {

void lowerCurrentThreadPriority() {
  const HANDLE self = GetCurrentThread();
  if (GetThreadPriority(self) > THREAD_PRIORITY_BELOW_NORMAL) {
    (void)SetThreadPriority(self, THREAD_PRIORITY_BELOW_NORMAL);
  }
}

void raiseCurrentThreadForAudio() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

}  // namespace lirato::base
