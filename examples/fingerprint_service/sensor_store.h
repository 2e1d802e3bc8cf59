#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace demo {

// What the demo sensor remembers for one user.
struct UserRecord {
    // enrolment id -> the security id that was current when the finger was enrolled; a finger
    // enrolled under an older security id is "old data" that needs enrolling again.
    std::map<int32_t, int64_t> enrollments;
    int64_t authenticatorId = 0;  // 0 while the user has no enrolment
    int64_t securityId = 0;
    int32_t failedAttempts = 0;  // consecutive, reset by a match or resetLockout
    bool lockedOut = false;
    int64_t lockoutEndMillis = 0;  // steady clock
};

// Vendor settings of the sensor, shared by all sessions.
struct VendorSettings {
    int32_t calibrateMode = 0;
    bool calibrated = false;
    int32_t kidsFingerprint = 0;
    int32_t livenessSwitch = 1;
    int32_t lastHalCommand = -1;
    int32_t halCommands = 0;
    int32_t lastHalDataType = -1;
    int64_t halDataBytes = 0;
};

struct SensorState {
    static constexpr int32_t kMaxEnrollmentsPerUser = 5;
    static constexpr int32_t kFailuresBeforeLockout = 5;

    std::map<int32_t, UserRecord> users;
    VendorSettings settings;
    std::mt19937_64 random{std::random_device{}()};

    UserRecord& user(int32_t userId) { return users[userId]; }
    // Reading never creates a record: a user without one is a user the sensor knows nothing of.
    UserRecord* find(int32_t userId) {
        auto it = users.find(userId);
        return it == users.end() ? nullptr : &it->second;
    }
    // A fresh non-zero authenticator id; ids change whenever the set of enrolments does.
    int64_t newAuthenticatorId();
    std::string describe() const;
};

// The in-memory enrolment store of one sensor. Every access runs under its lock; callers never
// call back into a session from inside `with`, so the lock order is always session -> store.
class SensorStore {
  public:
    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(state_);
    }

  private:
    std::mutex mutex_;
    SensorState state_;
};

}  // namespace demo
