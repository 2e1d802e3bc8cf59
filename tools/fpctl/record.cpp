#include "record.h"

#include "client.h"

#include <binder_host/binder_host.h>

#include <unistd.h>

#include <cstdio>

namespace fpctl {

int recordSession(const std::vector<std::string>& words,
                  int (*run)(const std::vector<std::string>&)) {
    if (words.size() < 2) {
        std::fprintf(stderr, "fpctl: --record FILE [options] COMMAND ...\n");
        return kExitFailure;
    }
    const std::string& path = words[1];
    std::string error;
    const int fd = binder_host::openRecordingFile(path.c_str(), &error);
    if (fd < 0) {
        std::fprintf(stderr, "fpctl: --record: cannot write %s\n", error.c_str());
        return kExitFailure;
    }
    const binder_status_t started =
            binder_host::Recording_start(nullptr, fd, binder_host::kDefaultRecordingCapBytes,
                                         vendor_fp::IFingerprint::hash.c_str());
    if (started != STATUS_OK) {
        std::fprintf(stderr, "fpctl: --record: cannot record to %s: %s\n", path.c_str(),
                     describeStatusCode(started).c_str());
        ::close(fd);
        return kExitFailure;
    }
    const int code = run(std::vector<std::string>(words.begin() + 2, words.end()));
    binder_host::Recording_stop(nullptr);
    ::close(fd);
    return code;
}

}  // namespace fpctl
