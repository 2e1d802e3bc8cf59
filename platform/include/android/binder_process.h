#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

void ABinderProcess_startThreadPool(void);
void ABinderProcess_joinThreadPool(void);
// Bounds the threads the platform starts itself; a thread that joins serves besides them. Later
// calls keep further threads from starting and end none.
bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
bool ABinderProcess_isThreadPoolStarted(void);
// For a single-threaded event loop: *fd becomes readable while a transaction waits, and
// handlePolledCommands serves what waits on the calling thread.
binder_status_t ABinderProcess_setupPolling(int* fd);
binder_status_t ABinderProcess_handlePolledCommands(void);

#ifdef __cplusplus
}
#endif
