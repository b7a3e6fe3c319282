#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/thread_priority.hpp"

namespace lirato::base {

namespace {
// Ten steps of niceness weigh about a tenth of a normal thread: loads still make progress on a
// machine that is otherwise busy, but give way to the output's threads at once.
constexpr int kSteps = 10;
}  // namespace

void lowerCurrentThreadPriority() {
#if defined(__linux__)
  // On Linux the niceness belongs to each thread (the thread id names it).
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  const int wanted = now + kSteps > 19 ? 19 : now + kSteps;
  if (wanted > now) (void)setpriority(PRIO_PROCESS, tid, wanted);
#endif
}

void raiseCurrentThreadForAudio() {
  // A low real-time priority: above every ordinary thread, below the system's own real-time work
  // (and the audio server's, which run at higher levels).
  sched_param param{};
  param.sched_priority = 5;
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace lirato::base
