/*
 * Implements the fingerprint service's binder object: it reports one fixed sensor, opens sessions
 * that share store_, and lets a shell user put fingers on the sensor. sessions_ tracks the open
 * sessions under mutex_ by weak reference, so that tracking keeps none of them alive. A touch goes
 * from handleShellCommand through touch to the sessions that liveSessions returns, and is offered
 * to them after mutex_ is released. dump and the state command print the same text from describe.
 */
#include "demo_fingerprint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace demo {
namespace {

// Best effort: the reader of a dump or a shell command may have gone away.
void writeAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write may take only part, say 4096 of 10000 bytes; data and left then move on to the
        // rest.
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

std::optional<int32_t> parseFinger(const char* text) {
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // "7" passes; an empty text, "7x", "0", "-3" and "2147483648" do not. The upper bound keeps
    // the cast below from changing the value.
    if (errno != 0 || end == text || *end != '\0' || value <= 0 || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

const char kShellHelp[] =
        "fingerprint-demo-service shell commands:\n"
        "  touch <fingerId>  put finger <fingerId> (1 or more) on the sensor\n"
        "  touch-unknown     put a finger the sensor cannot recognise on it\n"
        "  state             print the service's state (as dump does)\n"
        "  help              print this text\n";

}  // namespace

DemoFingerprint::DemoFingerprint() : store_(std::make_shared<SensorStore>()) {}

ndk::ScopedAStatus DemoFingerprint::getSensorProps(std::vector<platform_fp::SensorProps>* props) {
    common::ComponentInfo sensor;
    sensor.componentId = "velkaOpticalSensor";
    sensor.hardwareVersion = "vfp-od-2.1";
    sensor.firmwareVersion = "3.14.0";
    sensor.serialNumber = "VFP0000042";
    common::ComponentInfo matcher;
    matcher.componentId = "velkaMatcher";
    matcher.softwareVersion = "vmatch-1.6";

    platform_fp::SensorLocation location;
    location.displayId = 0;
    location.sensorLocationX = 540;
    location.sensorLocationY = 1636;
    location.sensorRadius = 130;

    platform_fp::SensorProps sensorProps;
    sensorProps.commonProps.sensorId = kSensorId;
    sensorProps.commonProps.sensorStrength = common::SensorStrength::STRONG;
    sensorProps.commonProps.maxEnrollmentsPerUser = SensorState::kMaxEnrollmentsPerUser;
    sensorProps.commonProps.componentInfo = {sensor, matcher};
    sensorProps.sensorType = platform_fp::FingerprintSensorType::UNDER_DISPLAY_OPTICAL;
    sensorProps.sensorLocations = {location};
    sensorProps.supportsNavigationGestures = false;
    sensorProps.supportsDetectInteraction = true;
    sensorProps.halHandlesDisplayTouches = false;
    sensorProps.halControlsIllumination = false;
    *props = {sensorProps};
    return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus DemoFingerprint::createSession(
        int32_t sensorId, int32_t userId,
        const std::shared_ptr<platform_fp::ISessionCallback>& callback,
        std::shared_ptr<vendor_fp::ISession>* session) {
    if (sensorId != kSensorId) {
        const std::string message = "no sensor " + std::to_string(sensorId);
        return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT,
                                                                message.c_str());
    }
    if (callback == nullptr) {
        return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT,
                                                                "createSession needs a callback");
    }
    // The caller is known only while its call is being handled on this thread, so the pid is
    // stored with the session for later counts.
    const pid_t client = AIBinder_getCallingPid();
    // Held from the count to push_back: otherwise two calls of one client could both see 63
    // sessions and both add one.
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries of sessions already dropped would still count against the client.
    pruneLocked();
    const auto held = std::count_if(sessions_.begin(), sessions_.end(),
                                    [client](const Tracked& t) { return t.client == client; });
    // With 64 held the next is refused; the cast is there because count_if returns a signed
    // number.
    if (static_cast<size_t>(held) >= kMaxSessionsPerClient) {
        const std::string message = "process " + std::to_string(client) + " holds " +
                                    std::to_string(held) +
                                    " sessions, the most one client may: drop one first";
        return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, message.c_str());
    }
    auto created = ndk::SharedRefBase::make<DemoSession>(sensorId, userId, callback, store_);
    // Stored as a weak reference, and before the move below, which empties created and passes the
    // strong one to the caller.
    sessions_.push_back({created, client});
    *session = std::move(created);
    return ndk::ScopedAStatus::ok();
}

// A session goes when its clients drop it (or die).
void DemoFingerprint::pruneLocked() {
    // The caller holds mutex_ already; a std::mutex cannot be locked again by the same thread, so
    // this must not take it.
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [](const Tracked& t) { return t.session.expired(); }),
                    sessions_.end());
}

std::vector<std::shared_ptr<DemoSession>> DemoFingerprint::liveSessions() {
    std::lock_guard<std::mutex> lock(mutex_);
    pruneLocked();
    // Strong references keep the sessions alive for callers, which use them once mutex_ is
    // released.
    std::vector<std::shared_ptr<DemoSession>> live;
    for (const auto& tracked : sessions_) {
        // May still fail after the pruning, because a client can let go of its session without
        // taking mutex_.
        if (std::shared_ptr<DemoSession> session = tracked.session.lock()) {
            live.push_back(std::move(session));
        }
    }
    return live;
}

// An empty finger stands for one the sensor cannot recognise. The first taker does not use up the
// touch: the other live sessions are offered it too.
int DemoFingerprint::touch(std::optional<int32_t> finger) {
    int taken = 0;
    for (const auto& session : liveSessions()) {
        if (session->touch(finger)) ++taken;
    }
    return taken;
}

std::string DemoFingerprint::describe() {
    // One snapshot serves both the number and the list, so they agree even if a client opens a
    // session meanwhile.
    std::vector<std::shared_ptr<DemoSession>> sessions = liveSessions();
    std::ostringstream out;
    out << "fingerprint-demo-service: sensor " << kSensorId
        << " (under-display optical, STRONG, max " << SensorState::kMaxEnrollmentsPerUser
        << " enrollments per user)\n"
        << store_->with([](SensorState& state) { return state.describe(); })
        << "  open sessions: " << sessions.size() << "\n";
    for (const auto& session : sessions) out << session->describe();
    return out.str();
}

binder_status_t DemoFingerprint::dump(int fd, const char** /*args*/, uint32_t /*numArgs*/) {
    writeAll(fd, describe());
    return STATUS_OK;
}

binder_status_t DemoFingerprint::handleShellCommand(int /*in*/, int out, int err, const char** argv,
                                                    uint32_t argc) {
    // No command at all is treated as help.
    const std::string command = argc > 0 && argv[0] != nullptr ? argv[0] : "help";
    if (command == "help") {
        writeAll(out, kShellHelp);
        return STATUS_OK;
    }
    if (command == "state") {
        writeAll(out, describe());
        return STATUS_OK;
    }
    if (command == "touch" || command == "touch-unknown") {
        std::optional<int32_t> finger;
        if (command == "touch") {
            // argc includes the command, so "touch 7" has 2. The order matters: argv[1] is parsed
            // only once argc and null have been checked.
            if (argc != 2 || argv[1] == nullptr || !(finger = parseFinger(argv[1]))) {
                writeAll(err, "touch: expected one finger id of 1 or more\n");
                return STATUS_BAD_VALUE;
            }
        } else if (argc != 1) {
            writeAll(err, "touch-unknown: takes no arguments\n");
            return STATUS_BAD_VALUE;
        }
        const int taken = touch(finger);
        // The command was well formed but had no effect, so the status differs from the
        // STATUS_BAD_VALUE of wrong arguments.
        if (taken == 0) {
            writeAll(err, command + ": no operation is waiting for a finger\n");
            return STATUS_INVALID_OPERATION;
        }
        writeAll(out, command + ": taken by " + std::to_string(taken) + " session" +
                              (taken == 1 ? "" : "s") + "\n");
        return STATUS_OK;
    }
    writeAll(err, "unknown command '" + command + "'; try 'help'\n");
    return STATUS_BAD_VALUE;
}

}  // namespace demo
