#pragma once

// The fuzz harness's watchdog: a call that does not return within the bound ends the process
// with the call's name, so a hang is reported as what hung instead of as a stuck fuzzer. The
// bound is FINGERPRINT_TESTKIT_FUZZ_CALL_MS milliseconds (5000 unless set).

#include <chrono>
#include <cstdint>

namespace fingerprint_testkit {

// Watches the calling thread from construction to destruction.
class Watch {
  public:
    // what names the call for as long as the watch lasts; code, when not negative, is added to
    // it ("a raw transaction of code 7").
    explicit Watch(const char* what, int64_t code = -1);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    const char* what() const { return what_; }
    int64_t code() const { return code_; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

  private:
    const char* what_;
    int64_t code_;
    std::chrono::steady_clock::time_point deadline_;
};

std::chrono::milliseconds watchedCallLimit();

}  // namespace fingerprint_testkit
