#pragma once

// Ctrl-C as an event: SIGINT makes interruptFd() readable instead of ending fpctl, so that a
// wait or a call under way gives up and an interactive session goes on.

namespace fpctl {

void catchInterrupts();
// Readable while an interrupt is pending; -1 before catchInterrupts().
int interruptFd();
// Whether an interrupt came since the last call; clears it.
bool takeInterrupt();

}  // namespace fpctl
