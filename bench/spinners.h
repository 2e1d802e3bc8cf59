#pragma once

// Processors kept awake: one spinning thread per processor this process may run on, each of the
// lowest priority (SCHED_IDLE) and pinned to its processor, in a process of their own that is
// stopped while processors should halt. Awake, a wakeup finds its processor running and takes it
// at once, without the exit from the halted state; so the two modes tell a wakeup's cost from
// the work.

#include <sys/types.h>

namespace fingerprint_bench {

class Spinners {
  public:
    // Forks the spinning process, stopped; must run while the process has one thread.
    bool start();
    // Lets the spinners run (true) or stops them (false), and waits until that took effect.
    bool setAwake(bool awake);
    bool awake() const { return awake_; }
    int count() const { return count_; }
    void stop();

  private:
    pid_t pid_ = -1;
    int count_ = 0;
    bool awake_ = false;
};

}  // namespace fingerprint_bench
