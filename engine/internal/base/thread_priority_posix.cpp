#include <pthread.h>
#include <sched.h>

#include "base/thread_priority.hpp"

namespace lirato::base {

void raiseCurrentThreadForAudio() {
  // A low real-time priority: above every ordinary thread, below the system's own real-time work
  // (and the audio server's, which run at higher levels).
  sched_param param{};
  param.sched_priority = 5;
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace lirato::base
