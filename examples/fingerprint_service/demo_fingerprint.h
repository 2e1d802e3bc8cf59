#pragma once

#include "demo_session.h"
#include "sensor_store.h"

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>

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
    std::vector<std::shared_ptr<DemoSession>> liveSessions();

    const std::shared_ptr<SensorStore> store_;

    std::mutex mutex_;
    std::vector<std::weak_ptr<DemoSession>> sessions_;
};

}  // namespace demo
