// A process serving the contract service of contract_fingerprint.h, with a fault planted by
// name, for running fingerprint-conformance against it:
//   contract-service [--fault none|hang|crash-when-client-dies|falsely-unsupported] NAME

#include "contract_fingerprint.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    using contract::Fault;
    Fault fault = Fault::kNone;
    const char* name = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--fault" && i + 1 < argc) {
            const std::string which = argv[++i];
            if (which == "hang") {
                fault = Fault::kHangingTokenLen;
            } else if (which == "crash-when-client-dies") {
                fault = Fault::kCrashWhenClientDies;
            } else if (which == "falsely-unsupported") {
                fault = Fault::kFalselyUnsupported;
            } else if (which != "none") {
                std::fprintf(stderr, "contract-service: no fault %s\n", which.c_str());
                return 2;
            }
        } else {
            name = argv[i];
        }
    }
    if (name == nullptr) {
        std::fprintf(stderr, "usage: contract-service [--fault FAULT] NAME\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    auto service = ndk::SharedRefBase::make<contract::Fingerprint>(fault);
    if (AServiceManager_addService(service->asBinder().get(), name) != EX_NONE) {
        std::fprintf(stderr, "contract-service: cannot register %s\n", name);
        return 1;
    }
    ABinderProcess_joinThreadPool();
    return 1;
}
