/*
 * Draws authenticator ids and renders the whole sensor state as text. Neither method takes a lock,
 * so both need to run inside SensorStore::with.
 */
#include "sensor_store.h"

#include <sstream>

namespace demo {

int64_t SensorState::newAuthenticatorId() {
    // Zero stands for no enrolment, so a zero draw is repeated. The shift drops the lowest bit and
    // clears the sign bit, which keeps ids positive: a draw of 7 gives 3, a draw of 1 gives 0 and
    // is redrawn.
    int64_t id = 0;
    while (id == 0) id = static_cast<int64_t>(random() >> 1);
    return id;
}

std::string SensorState::describe() const {
    std::ostringstream out;
    out << "  settings: calibrateMode=" << settings.calibrateMode
        << " calibrated=" << (settings.calibrated ? "yes" : "no")
        << " kidsFingerprint=" << settings.kidsFingerprint
        << " livenessSwitch=" << settings.livenessSwitch << "\n"
        << "  hal: commands=" << settings.halCommands << " lastCommand=" << settings.lastHalCommand
        << " dataBytes=" << settings.halDataBytes << " lastDataType=" << settings.lastHalDataType
        << "\n";
    if (users.empty()) out << "  users: none\n";
    for (const auto& [userId, record] : users) {
        out << "  user " << userId << ": enrollments=[";
        const char* sep = "";
        for (const auto& [id, securityId] : record.enrollments) {
            out << sep << id;
            if (securityId != record.securityId) out << "(old)";
            sep = ",";
        }
        // std::hex sticks to the stream; without std::dec the failed attempts and the users after
        // this one would print in hex.
        out << "] authenticatorId=" << record.authenticatorId << " securityId=0x" << std::hex
            << record.securityId << std::dec << " failedAttempts=" << record.failedAttempts
            << (record.lockedOut ? " LOCKED OUT" : "") << "\n";
    }
    return out.str();
}

}  // namespace demo
