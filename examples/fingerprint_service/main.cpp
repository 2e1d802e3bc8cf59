// fingerprint-demo-service: the demo fingerprint service process. Registers its IFingerprint as
// "<IFingerprint::descriptor>/<instance>" and serves it on the binder thread pool until SIGTERM
// or SIGINT. The service registry directory comes from BINDER_HOST_REGISTRY, as for any
// process of the host platform.

#include "demo_fingerprint.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/status_names.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char kUsage[] =
        "usage: fingerprint-demo-service [--instance NAME]\n"
        "Serves vendor.velka.hardware.biometrics.fingerprint.IFingerprint/NAME (NAME: default)\n"
        "until SIGTERM or SIGINT. BINDER_HOST_REGISTRY selects the service registry directory.\n"
        "Simulate the finger with the service's shell commands (fpctl shell help).\n";

}  // namespace

int main(int argc, char** argv) {
    std::string instanceName = "default";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            instanceName = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "fingerprint-demo-service: unknown argument '%s'\n%s", argv[i],
                         kUsage);
            return 2;
        }
    }

    // A client that dies mid-write must cost an error code, not the process.
    signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread exists, so every thread inherits the mask and only the waiter
    // below receives the stop signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    using aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint;
    const std::string instance = std::string(IFingerprint::descriptor) + "/" + instanceName;
    auto service = ndk::SharedRefBase::make<demo::DemoFingerprint>();

    ABinderProcess_setThreadPoolMaxThreadCount(4);
    binder_exception_t registered =
            AServiceManager_addService(service->asBinder().get(), instance.c_str());
    if (registered != EX_NONE) {
        // The platform answers a taken name with a bare EX_ILLEGAL_STATE; a live holder of the
        // name is what a user has to hear about.
        const char* why = AServiceManager_isDeclared(instance.c_str())
                                  ? "the name is taken by a running service (stop it, or give "
                                    "another --instance)"
                                  : binder_host::exceptionName(registered);
        std::fprintf(stderr, "fingerprint-demo-service: cannot register %s: %s\n", instance.c_str(),
                     why != nullptr ? why : "refused");
        return 1;
    }
    std::printf("fingerprint-demo-service: serving %s\n", instance.c_str());
    std::fflush(stdout);

    std::thread([stopSignals] {
        int signalNumber = 0;
        if (sigwait(&stopSignals, &signalNumber) != 0) return;
        std::printf("fingerprint-demo-service: stopping on %s\n", strsignal(signalNumber));
        std::fflush(stdout);
        // Clients see the process go as they would on a device; the registry forgets a dead
        // process's names by itself.
        _exit(0);
    }).detach();

    ABinderProcess_joinThreadPool();
    std::fprintf(stderr, "fingerprint-demo-service: the thread pool ended\n");
    return 1;
}
