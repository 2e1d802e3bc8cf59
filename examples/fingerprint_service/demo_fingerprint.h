#pragma once

#include "demo_session.h"
#include "sensor_store.h"

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>

#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace demo {

// The demo service's entry object: one under-display optical sensor (id kSensorId) with an
// in-memory enrolment store, sessions on it, and a shell to drive the sensor by hand:
//   touch <fingerId>   puts that finger on the sensor
//   touch-unknown      puts a finger the sensor cannot recognise on it
//   state              prints what dump prints
//   help               lists the commands
class DemoFingerprint : public vendor_fp::BnFingerprint {
  public:
    static constexpr int32_t kSensorId = 0;
    // Sessions one client process may hold at once; createSession past it fails with
    // EX_ILLEGAL_STATE.
    static constexpr size_t kMaxSessionsPerClient = 64;

    DemoFingerprint();

    ndk::ScopedAStatus getSensorProps(std::vector<platform_fp::SensorProps>* props) override;
    ndk::ScopedAStatus createSession(int32_t sensorId, int32_t userId,
                                     const std::shared_ptr<platform_fp::ISessionCallback>& callback,
                                     std::shared_ptr<vendor_fp::ISession>* session) override;

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override;

    // Hands a finger to every session that waits for one; returns how many took it.
    int touch(std::optional<int32_t> finger);
    std::string describe();

  private:
    struct Tracked {
        std::weak_ptr<DemoSession> session;
        pid_t client;
    };
    std::vector<std::shared_ptr<DemoSession>> liveSessions();
    void pruneLocked();

    const std::shared_ptr<SensorStore> store_;

    std::mutex mutex_;
    std::vector<Tracked> sessions_;
};

}  // namespace demo
