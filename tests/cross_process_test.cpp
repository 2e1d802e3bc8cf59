// The package across processes: each test forks a service process that registers a fingerprint
// service in a registry of the test's own and serves it from its thread pool; the test process
// finds it by name and is its client. The service answers so that every outcome proves what it
// received: operations with an int result answer a digest of their name and arguments, the
// others report that digest, or echo their arguments, through the client's session callback
// inside the call, and signals and the FIDO callback report back to the client's binder threads.

#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "recording_impl.h"

namespace {

using namespace ::aidl::vendor::velka::hardware::biometrics::fingerprint;
using namespace ::recording;

using Bytes = std::vector<uint8_t>;
using Ints = std::vector<int32_t>;

// The do/while wrapper makes the macro one statement, so it can stand under an unbraced if. The
// call is evaluated once, and a failure is recorded without ending the test, so the checks after
// it still run.
#define EXPECT_OK(call)                                          \
    do {                                                         \
        const ndk::ScopedAStatus status_ = (call);               \
        EXPECT_TRUE(status_.isOk()) << status_.getDescription(); \
    } while (0)

// How long the test waits for what the other process does on its own before it fails.
constexpr auto kPatience = std::chrono::seconds(10);

// Both processes build the same name from the interface descriptor, which is how the client finds
// what the child registered. The string is static, so the c_str() pointers handed to the service
// manager stay valid.
const std::string& instanceName() {
    static const std::string name = std::string(IFingerprint::descriptor) + "/xproc";
    return name;
}

// ---- what an outcome proves: a call written out, value by value ----

void put(std::string* out, int32_t v) {
    *out += std::to_string(v);
}
// The suffix keeps the widths apart: an int32_t 1 is written "1", an int64_t 1 is written "1L".
// Expected calls must therefore be written with the parameter's exact type, or their text and
// digest differ from the service's.
void put(std::string* out, int64_t v) {
    *out += std::to_string(v) + "L";
}
void put(std::string* out, bool v) {
    *out += v ? "true" : "false";
}
// Written as a hex word, not as decimal text: decimal digits would drop a NaN's payload, and
// comparing the values themselves fails for NaN, which is unequal to itself.
void put(std::string* out, float v) {
    char text[16];
    std::snprintf(text, sizeof text, "f%08x", bitsOf(v));
    *out += text;
}
void put(std::string* out, const std::string& v) {
    *out += '"' + v + '"';
}
// The "x" leaves a trace even of an empty vector, and two digits per byte keep the boundaries
// clear: {0x00, 0xff} becomes "x00ff".
void put(std::string* out, const Bytes& v) {
    *out += "x";
    for (uint8_t byte : v) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", byte);
        *out += text;
    }
}
void put(std::string* out, const Ints& v) {
    *out += '[';
    // The comma goes before every element but the first: {INT32_MIN, 0, INT32_MAX} becomes
    // "[-2147483648,0,2147483647]", an empty vector "[]".
    for (size_t i = 0; i < v.size(); ++i) *out += (i == 0 ? "" : ",") + std::to_string(v[i]);
    *out += ']';
}
// Enums are written as their number through the int32_t overload. The constraint keeps this
// template out of overload resolution for the structs and containers.
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
void put(std::string* out, E v) {
    put(out, static_cast<int32_t>(v));
}
// Only presence is written. The client holds its own object and the service a proxy for it, so
// anything tied to the pointer would differ between the two processes, while "binder" is the same
// text on both sides.
template <class I>
void put(std::string* out, const std::shared_ptr<I>& v) {
    *out += v != nullptr ? "binder" : "null";
}

// These are declared ahead of list because its calls to put are looked up where the template is
// written. Argument-dependent lookup would search the namespaces of the AIDL types, not this one,
// and miss overloads that come later.
void put(std::string* out, const HardwareAuthToken& t);
void put(std::string* out, const OperationContext& c);
void put(std::string* out, const PointerContext& p);

template <class... A>
void list(std::string* out, char open, char close, const A&... values) {
    *out += open;
    // The comma fold runs left to right, so values appear in argument order. The first value gets
    // an empty separator and clears the flag, later ones get ", ". With no values the fold does
    // nothing and only the brackets remain.
    bool first = true;
    ((*out += first ? "" : ", ", put(out, values), first = false), ...);
    *out += close;
}

void put(std::string* out, const HardwareAuthToken& t) {
    // The nested timestamp is flattened into its milliseconds. A field left out of this list could
    // change on the way without any digest or report showing it, so a new field in the parcelable
    // has to be added here too.
    list(out, '{', '}', t.challenge, t.userId, t.authenticatorId, t.authenticatorType,
         t.timestamp.milliSeconds, t.mac);
}
void put(std::string* out, const OperationContext& c) {
    list(out, '{', '}', c.id, c.reason, c.isAod, c.isCrypto);
}
void put(std::string* out, const PointerContext& p) {
    list(out, '{', '}', p.pointerId, p.x, p.y, p.minor, p.major, p.orientation, p.isAod, p.time,
         p.gestureStart);
}

template <class... A>
std::string describe(const char* operation, const A&... args) {
    // The text looks like the call: describe("onPointerUp", -42) gives "onPointerUp(-42)", and
    // without arguments "close()". Digests and recorded callbacks both start from it, so a change
    // of format has to reach both processes alike.
    std::string text = operation;
    list(&text, '(', ')', args...);
    return text;
}

// FNV-1a of the call written out: any bit that changes on the way changes it.
template <class... A>
int32_t digestOf(const char* operation, const A&... args) {
    // Unsigned on purpose of the arithmetic: the multiplication below overflows on nearly every
    // step, which wraps for uint32_t but would be undefined for int32_t.
    uint32_t hash = 2166136261u;
    for (char c : describe(operation, args...)) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xe2 would otherwise be
        // sign-extended to 0xffffffe2 and flip the upper bits of the hash as well.
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    // Digests travel as AIDL int, so both sides compare the signed form; about half of them are
    // negative.
    return static_cast<int32_t>(hash);
}

// ---- the service process ----

// Each cancel is counted and reported to the session's callback with the count so far: reports
// out of order would show cancels served side by side.
class SignalService : public BnCancellationSignal {
  public:
    explicit SignalService(std::shared_ptr<ISessionCallback> callback)
        : callback_(std::move(callback)) {}

    // Pre-increment makes the first cancel report 1. The count has already risen when the callback
    // goes out, so a client that has seen report n can rely on getFpOldData answering at least n
    // for this signal.
    ndk::ScopedAStatus cancel() override { return callback_->onError(Error::CANCELED, ++cancels_); }
    // Read by getFpOldData, possibly while another binder thread is in cancel; the atomic counter
    // makes that possible without a lock.
    int32_t cancels() const { return cancels_; }

  private:
    const std::shared_ptr<ISessionCallback> callback_;
    std::atomic<int32_t> cancels_{0};
};

// Operations with an int result answer their digest. The others report it to the callback with
// onAcquired(VENDOR, digest) before they return, except the two whose arguments have a callback
// of their own to travel back on; those that start an operation also hand out a new signal.
// getFpOldData answers the cancels each signal received, in the order they were handed out.
// verifyUser sends `id` one-way results, numbered from 0, to the callback it is given. A
// negative id makes removeUserData fail with that id as service-specific error and the name as
// message.
class SessionService : public BnSession {
  public:
    explicit SessionService(std::shared_ptr<ISessionCallback> callback)
        : callback_(std::move(callback)) {}

    // __func__ is the operation's name as it enters the digest. It has to equal the string the
    // client's table gives for the same operation, and a helper that wrapped this expression would
    // put its own name in instead.
    ndk::ScopedAStatus generateChallenge() override { return report(__func__); }
    ndk::ScopedAStatus revokeChallenge(int64_t challenge) override {
        // The argument itself goes back, not a digest, so the table replaces the default
        // onAcquired expectation for this operation with onChallengeRevoked.
        return callback_->onChallengeRevoked(challenge);
    }
    ndk::ScopedAStatus enroll(const HardwareAuthToken& hat,
                              std::shared_ptr<ICancellationSignal>* result) override {
        return handOut(result, __func__, hat);
    }
    ndk::ScopedAStatus authenticate(int64_t operationId,
                                    std::shared_ptr<ICancellationSignal>* result) override {
        return handOut(result, __func__, operationId);
    }
    ndk::ScopedAStatus detectInteraction(std::shared_ptr<ICancellationSignal>* result) override {
        return handOut(result, __func__);
    }
    ndk::ScopedAStatus enumerateEnrollments() override { return report(__func__); }
    ndk::ScopedAStatus removeEnrollments(const Ints& ids) override {
        return callback_->onEnrollmentsRemoved(ids);
    }
    ndk::ScopedAStatus getAuthenticatorId() override { return report(__func__); }
    ndk::ScopedAStatus invalidateAuthenticatorId() override { return report(__func__); }
    ndk::ScopedAStatus resetLockout(const HardwareAuthToken& hat) override {
        return report(__func__, hat);
    }
    ndk::ScopedAStatus close() override { return report(__func__); }
    ndk::ScopedAStatus onPointerDown(int32_t pointerId, int32_t x, int32_t y, float minor,
                                     float major) override {
        return report(__func__, pointerId, x, y, minor, major);
    }
    ndk::ScopedAStatus onPointerUp(int32_t pointerId) override {
        return report(__func__, pointerId);
    }
    ndk::ScopedAStatus onUiReady() override { return report(__func__); }
    ndk::ScopedAStatus authenticateWithContext(
            int64_t operationId, const OperationContext& context,
            std::shared_ptr<ICancellationSignal>* result) override {
        return handOut(result, __func__, operationId, context);
    }
    ndk::ScopedAStatus enrollWithContext(const HardwareAuthToken& hat,
                                         const OperationContext& context,
                                         std::shared_ptr<ICancellationSignal>* result) override {
        return handOut(result, __func__, hat, context);
    }
    ndk::ScopedAStatus detectInteractionWithContext(
            const OperationContext& context,
            std::shared_ptr<ICancellationSignal>* result) override {
        return handOut(result, __func__, context);
    }
    ndk::ScopedAStatus onPointerDownWithContext(const PointerContext& context) override {
        return report(__func__, context);
    }
    ndk::ScopedAStatus onPointerUpWithContext(const PointerContext& context) override {
        return report(__func__, context);
    }
    ndk::ScopedAStatus onContextChanged(const OperationContext& context) override {
        return report(__func__, context);
    }
    ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* result) override {
        return answer(result, __func__);
    }
    ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* result) override {
        return answer(result, __func__);
    }
    ndk::ScopedAStatus getFpOldData(Ints* result) override {
        // handOut may append on another binder thread while this one walks the vector.
        std::lock_guard<std::mutex> lock(mutex_);
        result->clear();
        // One number per signal. When the table reaches this operation six signals have been
        // handed out and each was cancelled once, so the answer is six ones. The session of the
        // table's own createSession row keeps a separate list.
        for (const auto& signal : signals_) result->push_back(signal->cancels());
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getTokenLen(int32_t* result) override { return answer(result, __func__); }
    ndk::ScopedAStatus removeUserData(int32_t id, const std::string& name,
                                      int32_t* result) override {
        // This branch returns before the result is written. Zero and positive ids take the
        // ordinary digest path, such as INT32_MAX in the table.
        if (id < 0)
            return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(id, name.c_str());
        return answer(result, __func__, id, name);
    }
    ndk::ScopedAStatus sendCmdToHal(int32_t cmd, int32_t* result) override {
        return answer(result, __func__, cmd);
    }
    ndk::ScopedAStatus sendDataToHal(int32_t cmd, const Bytes& data, int32_t* result) override {
        return answer(result, __func__, cmd, data);
    }
    ndk::ScopedAStatus setCalibrateMode(int32_t mode, int32_t* result) override {
        return answer(result, __func__, mode);
    }
    ndk::ScopedAStatus setKidsFingerprint(int32_t value, int32_t* result) override {
        return answer(result, __func__, value);
    }
    ndk::ScopedAStatus setLivenessSwitch(int32_t value, int32_t* result) override {
        return answer(result, __func__, value);
    }
    ndk::ScopedAStatus updateSecurityId(int64_t securityId, int32_t* result) override {
        return answer(result, __func__, securityId);
    }
    ndk::ScopedAStatus verifyUser(const std::shared_ptr<IFidoAuthenticationCallback>& callback,
                                  int32_t id, const std::string& name, const Bytes& data,
                                  int32_t* result) override {
        // The callback takes byte vectors, so the name goes out as its raw UTF-8 bytes; the client
        // builds its expectation by the same conversion.
        const Bytes nameBytes(name.begin(), name.end());
        for (int32_t i = 0; i < id; ++i) {
            // i is not negative here, so INT64_MIN + i cannot overflow. Each send has its own
            // number and its own 64-bit id: for id 3 they are 0, 1, 2 and INT64_MIN, INT64_MIN +
            // 1, INT64_MIN + 2. An id of 0 or less sends nothing.
            ndk::ScopedAStatus status =
                    callback->onUserVerificationResult(i, INT64_MIN + i, nameBytes, data);
            // A send that fails ends the loop and becomes the status of verifyUser, with no digest
            // written.
            if (!status.isOk()) return status;
        }
        // The proxy is digested as "binder", just as the client's own callback object is, so the
        // two digests agree.
        return answer(result, __func__, callback, id, name, data);
    }

  private:
    template <class... A>
    ndk::ScopedAStatus report(const char* operation, const A&... args) {
        // The callback's status is returned as the operation's own, so a failed callback reaches
        // the client as a failed call.
        return callback_->onAcquired(AcquiredInfo::VENDOR, digestOf(operation, args...));
    }

    template <class... A>
    ndk::ScopedAStatus handOut(std::shared_ptr<ICancellationSignal>* result, const char* operation,
                               const A&... args) {
        // The report goes out before the lock is taken, so mutex_ is not held during a call into
        // the other process. If it fails, no signal is made or recorded and the result stays as it
        // was.
        ndk::ScopedAStatus status = report(operation, args...);
        if (!status.isOk()) return status;
        auto signal = ndk::SharedRefBase::make<SignalService>(callback_);
        std::lock_guard<std::mutex> lock(mutex_);
        // The session keeps a reference of its own, so the count remains readable after the client
        // lets go of its proxy. The append has to come before the move on the next line, which
        // empties the local pointer.
        signals_.push_back(signal);
        *result = std::move(signal);
        return ndk::ScopedAStatus::ok();
    }

    template <class... A>
    static ndk::ScopedAStatus answer(int32_t* result, const char* operation, const A&... args) {
        *result = digestOf(operation, args...);
        return ndk::ScopedAStatus::ok();
    }

    const std::shared_ptr<ISessionCallback> callback_;
    // Guards signals_. The signals count for themselves with an atomic and do not take it.
    std::mutex mutex_;
    std::vector<std::shared_ptr<SignalService>> signals_;
};

// A new session reports createSession's digest to its callback before it is handed out.
class FingerprintService : public BnFingerprint {
  public:
    ndk::ScopedAStatus getSensorProps(std::vector<SensorProps>* result) override {
        *result = sensorPropsAnswer();
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus createSession(int32_t sensorId, int32_t userId,
                                     const std::shared_ptr<ISessionCallback>& callback,
                                     std::shared_ptr<ISession>* result) override {
        // Made while the client is still waiting in createSession, so the client receives it
        // nested in that call. On failure no session is created.
        ndk::ScopedAStatus status = callback->onAcquired(
                AcquiredInfo::VENDOR, digestOf(__func__, sensorId, userId, callback));
        if (!status.isOk()) return status;
        *result = ndk::SharedRefBase::make<SessionService>(callback);
        return ndk::ScopedAStatus::ok();
    }
};

// The child: registers the service, says so through `ready` and serves until it is killed.
int serve(int ready) {
    // This local reference keeps the service object owned for as long as the process serves, since
    // the thread pool is joined further down in the same function.
    auto service = ndk::SharedRefBase::make<FingerprintService>();
    if (AServiceManager_addService(service->asBinder().get(), instanceName().c_str()) != EX_NONE) {
        return 10;
    }
    const char byte = 1;
    // The byte is written only after registration has succeeded. If this function returns earlier,
    // the process exits and the parent reads end of file instead of a byte, which start takes as
    // failure.
    if (write(ready, &byte, 1) != 1) return 11;
    ::close(ready);
    // The main thread becomes a binder thread here. Reaching the return below means that the pool
    // has ended, which counts as an error.
    ABinderProcess_joinThreadPool();
    return 12;
}

// A forked service process, killed and reaped when the object goes.
class ServiceProcess {
  public:
    // Has to be spelled out, because declaring the copy constructor, even as deleted, suppresses
    // the implicit default one.
    ServiceProcess() = default;
    // A copy would hold the same pid, and both objects would kill and reap it; the second could
    // hit an unrelated process that got the number in between.
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() { stop(); }

    // True once the child has registered the service.
    bool start() {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        // Taken before the fork so that the child can compare it with its actual parent
        // afterwards.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // Has the kernel kill the child when its parent dies, so a crashed test leaves no
            // service process behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Closes the gap before prctl took effect: a parent that died in it sends no signal,
            // but the child has been given another parent by then and sees a different pid here.
            if (getppid() != parent) _exit(1);
            // _exit and not exit or return: the child must not run the exit handlers or flush the
            // stdio buffers it inherited from the test process, nor go on into the tests.
            _exit(serve(ready[1]));
        }
        ::close(ready[1]);
        // The parent has closed its write end, so the child holds the only one. If the child dies
        // early, poll wakes at once with a hangup and read returns 0, and the full wait is spent
        // only on a child that hangs.
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        // Checked from left to right: a failed fork skips the wait, a timeout makes poll return 0
        // and skips the read, and end of file fails the last comparison. The wait is 10 seconds,
        // passed as 10000 milliseconds.
        const bool registered = pid_ > 0 &&
                                poll(&wait, 1, std::chrono::milliseconds(kPatience).count()) == 1 &&
                                read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        // When this is false after a successful fork, pid_ still names the child, and stop takes
        // care of it.
        return registered;
    }

    void stop() {
        // More than a shortcut: kill with -1 signals every process the user may signal, and with 0
        // the whole process group.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        // Reaps the child so that no zombie remains. SIGKILL cannot be caught or ignored, so this
        // does not wait for the service's cooperation.
        waitpid(pid_, nullptr, 0);
        // Makes a second call do nothing, which happens in each test: TearDown stops the service
        // and the destructor calls stop again.
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// ---- the client process ----

// A callback the client received, and whether it ran on the thread that was calling the service
// at the time (a nested call) or on one of the client's binder threads.
struct Report {
    std::string call;
    bool onCallingThread;
};
// EXPECT_EQ on vectors of reports compares their elements with this, so a callback with the right
// arguments on the wrong kind of thread is still a mismatch.
bool operator==(const Report& a, const Report& b) {
    return a.call == b.call && a.onCallingThread == b.onCallingThread;
}
// GoogleTest finds this by argument-dependent lookup and uses it to print reports when a
// comparison fails.
void PrintTo(const Report& report, std::ostream* out) {
    *out << report.call << (report.onCallingThread ? " nested in the call" : " on a binder thread");
}

template <class... A>
Report nested(const char* callback, const A&... args) {
    // The flag is what add records when a callback runs on the waiting thread: while a thread is
    // blocked in a binder call, calls back into its process from that same call chain are run on
    // it.
    return {describe(callback, args...), true};
}
template <class... A>
Report onBinderThread(const char* callback, const A&... args) {
    return {describe(callback, args...), false};
}

// Callbacks arrive on the platform's threads, the test reads them on its own.
class Reports {
  public:
    // The given id has to be that of the thread that makes the service calls, here the test's own;
    // any other would turn nested reports into ones from a binder thread.
    explicit Reports(std::thread::id caller) : caller_(caller) {}

    template <class... A>
    ndk::ScopedAStatus add(const char* callback, const A&... args) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Order in the vector is the order in which callbacks got the lock, and the thread is
        // compared here, while still on the thread that delivered the callback.
        reports_.push_back({describe(callback, args...), std::this_thread::get_id() == caller_});
        arrived_.notify_all();
        // Success is answered whatever arrived, so an unexpected callback does not disturb the
        // service; it shows up as a difference in the list.
        return ndk::ScopedAStatus::ok();
    }

    // Those received so far, once there are at least `count` (or the patience ran out).
    std::vector<Report> take(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before waiting, so reports that are already there return at
        // once, and spurious wakeups go back to waiting. A count of 0 does not wait at all.
        arrived_.wait_for(lock, kPatience, [&] { return reports_.size() >= count; });
        // Hands over everything and leaves the list empty for the next step. Surplus reports come
        // out too and fail the comparison; after a timeout the list is shorter than expected and
        // fails it as well.
        return std::exchange(reports_, {});
    }

  private:
    const std::thread::id caller_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Report> reports_;
};

// Every callback is recorded under its own __func__, including those the service here does not
// send, so a call that arrived as the wrong operation would appear under that operation's name.
class ClientSessionCallback : public BnSessionCallback {
  public:
    explicit ClientSessionCallback(std::shared_ptr<Reports> reports)
        : reports_(std::move(reports)) {}

    ndk::ScopedAStatus onChallengeGenerated(int64_t challenge) override {
        return reports_->add(__func__, challenge);
    }
    ndk::ScopedAStatus onChallengeRevoked(int64_t challenge) override {
        return reports_->add(__func__, challenge);
    }
    ndk::ScopedAStatus onAcquired(AcquiredInfo info, int32_t vendorCode) override {
        return reports_->add(__func__, info, vendorCode);
    }
    ndk::ScopedAStatus onError(Error error, int32_t vendorCode) override {
        return reports_->add(__func__, error, vendorCode);
    }
    ndk::ScopedAStatus onEnrollmentProgress(int32_t enrollmentId, int32_t remaining) override {
        return reports_->add(__func__, enrollmentId, remaining);
    }
    ndk::ScopedAStatus onAuthenticationSucceeded(int32_t enrollmentId,
                                                 const HardwareAuthToken& hat) override {
        return reports_->add(__func__, enrollmentId, hat);
    }
    ndk::ScopedAStatus onAuthenticationFailed() override { return reports_->add(__func__); }
    ndk::ScopedAStatus onLockoutTimed(int64_t durationMillis) override {
        return reports_->add(__func__, durationMillis);
    }
    ndk::ScopedAStatus onLockoutPermanent() override { return reports_->add(__func__); }
    ndk::ScopedAStatus onLockoutCleared() override { return reports_->add(__func__); }
    ndk::ScopedAStatus onInteractionDetected() override { return reports_->add(__func__); }
    ndk::ScopedAStatus onEnrollmentsEnumerated(const Ints& ids) override {
        return reports_->add(__func__, ids);
    }
    ndk::ScopedAStatus onEnrollmentsRemoved(const Ints& ids) override {
        return reports_->add(__func__, ids);
    }
    ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t id) override {
        return reports_->add(__func__, id);
    }
    ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t id) override {
        return reports_->add(__func__, id);
    }
    ndk::ScopedAStatus onSessionClosed() override { return reports_->add(__func__); }

  private:
    const std::shared_ptr<Reports> reports_;
};

class ClientFidoCallback : public BnFidoAuthenticationCallback {
  public:
    explicit ClientFidoCallback(std::shared_ptr<Reports> reports) : reports_(std::move(reports)) {}

    ndk::ScopedAStatus onUserVerificationResult(int32_t result, int64_t id, const Bytes& data,
                                                const Bytes& extra) override {
        // These calls are one-way, so they are recorded from the client's binder threads and may
        // still be arriving after verifyUser has returned.
        return reports_->add(__func__, result, id, data, extra);
    }

  private:
    const std::shared_ptr<Reports> reports_;
};

// What the service sends for verifyUser(callback, count, name, data).
std::vector<Report> verificationResults(int32_t count, const std::string& name, const Bytes& data) {
    std::vector<Report> results;
    for (int32_t i = 0; i < count; ++i) {
        // Mirrors the loop in SessionService::verifyUser, with the same numbering, ids and
        // conversion of the name. A change to one needs the same change in the other.
        results.push_back(onBinderThread("onUserVerificationResult", i, INT64_MIN + i,
                                         Bytes(name.begin(), name.end()), data));
    }
    return results;
}

Report acquired(int32_t digest) {
    // Expected as nested because the service reports while the client's thread is still waiting
    // for the operation's reply.
    return nested("onAcquired", AcquiredInfo::VENDOR, digest);
}
Report cancelled(int32_t count) {
    // Expected on a binder thread because cancel does not keep the client's thread waiting for the
    // service.
    return onBinderThread("onError", Error::CANCELED, count);
}

struct Client {
    std::shared_ptr<Reports> reports;
    std::shared_ptr<ISessionCallback> sessionCallback;
    std::shared_ptr<IFidoAuthenticationCallback> fidoCallback;
    std::shared_ptr<IFingerprint> fingerprint;
    std::shared_ptr<ISession> session;
    // Filled by the table test alone, one entry per signal, and compared with getFpOldData's
    // answer at the moment that row runs.
    Ints cancelsSent;  // per signal the service handed out, in order

    template <class I>
    I& get() {
        // Lets one row template serve both interfaces. Any type other than IFingerprint falls to
        // the session, so a third interface would need a branch of its own.
        if constexpr (std::is_same_v<I, IFingerprint>) {
            return *fingerprint;
        } else {
            return *session;
        }
    }
};

// ---- one row per operation ----

struct Row {
    const char* operation;
    // Calls the operation, checks its status and result; a signal it got comes back.
    std::function<std::shared_ptr<ICancellationSignal>(Client& client)> call;
    // The callbacks the client then receives, in order, a signal it got being cancelled once.
    std::vector<Report> reports;
};

// An operation's interface and its result, the pointee of a trailing pointer parameter.
template <class Method>
struct Shape;
// Matches non-const methods that return ScopedAStatus; for other signatures Shape stays undefined
// and the row does not compile. The void in front makes the index valid for empty lists:
// generateChallenge has no parameters and picks element 0, void, while authenticate has two and
// picks element 2, the pointer to its signal.
template <class I, class... P>
struct Shape<ndk::ScopedAStatus (I::*)(P...)> {
    using Interface = I;
    using Last = std::tuple_element_t<sizeof...(P), std::tuple<void, P...>>;  // void without any
    // void and reference parameters are not pointers, so resetLockout, which takes only a const
    // reference, counts as having no result. Result is meaningful only when this is true.
    static constexpr bool kHasResult = std::is_pointer_v<Last>;
    using Result = std::remove_pointer_t<Last>;
};

template <class R>
using IsSignal = std::is_same<R, std::shared_ptr<ICancellationSignal>>;

// The overloads are chosen by the result's type, and all take the same three arguments so that row
// can call them without knowing which applies.
void expectAnswer(const Client&, int32_t result, int32_t digest) {
    EXPECT_EQ(result, digest);
}
void expectAnswer(const Client&, const std::vector<SensorProps>& result, int32_t) {
    EXPECT_EQ(result, sensorPropsAnswer());
}
// The sole operation with this result type is getFpOldData, whose answer depends on the cancels
// sent before it and not on a digest.
void expectAnswer(const Client& client, const Ints& result, int32_t) {
    EXPECT_EQ(result, client.cancelsSent);
}
template <class I>
void expectAnswer(const Client&, const std::shared_ptr<I>& result, int32_t) {
    // A remote binder shows that the object lives in the service process and that calls on it
    // cross over.
    EXPECT_TRUE(result != nullptr && result->isRemote());
}

// An operation with arguments, and what its outcome must be when the service answers as its
// comment above says.
template <auto Method, class... A>
Row row(const char* operation, A... args) {
    using S = Shape<decltype(Method)>;
    using I = typename S::Interface;
    // Computed from the argument types as deduced, not as converted for the call. A 64-bit
    // parameter therefore needs an int64_t argument in the table: a plain 1 would be digested as
    // "1" here and as "1L" by the service.
    const int32_t digest = digestOf(operation, args...);
    Row made{operation, nullptr, {}};
    if constexpr (!S::kHasResult) {
        // The default for an operation without a result. Those that echo their arguments instead
        // have this list replaced by reporting.
        made.reports = {acquired(digest)};
        // Captures by value, since the row outlives this function; the copies of the callback
        // pointers keep those objects alive with it.
        made.call = [=](Client& client) -> std::shared_ptr<ICancellationSignal> {
            EXPECT_OK((client.get<I>().*Method)(args...));
            return nullptr;
        };
    } else {
        using R = typename S::Result;
        // The digest arrives inside the call, the cancel's report afterwards. The count is 1
        // because each row gets a new signal, which the test cancels once.
        if constexpr (IsSignal<R>::value) made.reports = {acquired(digest), cancelled(1)};
        if constexpr (std::is_same_v<R, std::shared_ptr<ISession>>) {
            made.reports = {acquired(digest)};
        }
        made.call = [=](Client& client) -> std::shared_ptr<ICancellationSignal> {
            // Value-initialised to zero, null or empty, so an operation that wrote nothing is not
            // hidden by leftover contents.
            R result{};
            EXPECT_OK((client.get<I>().*Method)(args..., &result));
            expectAnswer(client, result, digest);
            // Only a signal goes back to the caller, which cancels it; a session or a plain value
            // is done with once checked.
            if constexpr (IsSignal<R>::value) {
                return result;
            } else {
                return nullptr;
            }
        };
    }
    return made;
}

Row reporting(Row row, std::vector<Report> reports) {
    // Replaces the expected list, it does not add to it. That suits verifyUser too, whose row
    // starts with an empty one because its digest comes back as the result.
    row.reports = std::move(reports);
    return row;
}

// Needs a client that SetUp has completed, because the rows copy its callback pointers. Order
// counts: getFpOldData is compared with the cancels sent by the rows before it.
std::vector<Row> rows(const Client& client) {
    // Covers one-, two- and more-byte UTF-8 only as far as these signs go: the last one lies above
    // U+FFFF and takes a surrogate pair in UTF-16, the form in which binder strings travel.
    const std::string name = "Zeigefinger ✋ 指紋 🖐";
    // Contains a zero byte and bytes with the top bit set, and its length of five is not a
    // multiple of four, the unit to which parcels pad.
    const Bytes data{0x00, 0xff, 0x80, 0x7f, 0x01};
    const Ints ids{INT32_MIN, 0, INT32_MAX};
    return {
            row<&IFingerprint::getSensorProps>("getSensorProps"),
            row<&IFingerprint::createSession>("createSession", -1, INT32_MAX,
                                              client.sessionCallback),

            row<&ISession::generateChallenge>("generateChallenge"),
            reporting(row<&ISession::revokeChallenge>("revokeChallenge", int64_t{INT64_MIN}),
                      {nested("onChallengeRevoked", int64_t{INT64_MIN})}),
            row<&ISession::enroll>("enroll", sampleToken()),
            row<&ISession::authenticate>("authenticate", int64_t{0x123456789abcdef0}),
            row<&ISession::detectInteraction>("detectInteraction"),
            row<&ISession::enumerateEnrollments>("enumerateEnrollments"),
            reporting(row<&ISession::removeEnrollments>("removeEnrollments", ids),
                      {nested("onEnrollmentsRemoved", ids)}),
            row<&ISession::getAuthenticatorId>("getAuthenticatorId"),
            row<&ISession::invalidateAuthenticatorId>("invalidateAuthenticatorId"),
            row<&ISession::resetLockout>("resetLockout", sampleToken()),
            row<&ISession::close>("close"),
            row<&ISession::onPointerDown>("onPointerDown", 7, INT32_MIN, INT32_MAX, kNanWithPayload,
                                          -0.0f),
            row<&ISession::onPointerUp>("onPointerUp", -42),
            row<&ISession::onUiReady>("onUiReady"),
            row<&ISession::authenticateWithContext>("authenticateWithContext", -(int64_t{1} << 40),
                                                    sampleContext()),
            row<&ISession::enrollWithContext>("enrollWithContext", sampleToken(), sampleContext()),
            row<&ISession::detectInteractionWithContext>("detectInteractionWithContext",
                                                         sampleContext()),
            row<&ISession::onPointerDownWithContext>("onPointerDownWithContext", samplePointer()),
            row<&ISession::onPointerUpWithContext>("onPointerUpWithContext", samplePointer()),
            row<&ISession::onContextChanged>("onContextChanged", sampleContext()),
            row<&ISession::checkNeedCalibrateFingerPrint>("checkNeedCalibrateFingerPrint"),
            row<&ISession::checkNeedReEnrollFinger>("checkNeedReEnrollFinger"),
            row<&ISession::getFpOldData>("getFpOldData"),
            row<&ISession::getTokenLen>("getTokenLen"),
            row<&ISession::removeUserData>("removeUserData", INT32_MAX, name),
            row<&ISession::sendCmdToHal>("sendCmdToHal", INT32_MIN),
            row<&ISession::sendDataToHal>("sendDataToHal", -1, data),
            row<&ISession::setCalibrateMode>("setCalibrateMode", 0x10000),
            row<&ISession::setKidsFingerprint>("setKidsFingerprint", 1),
            row<&ISession::setLivenessSwitch>("setLivenessSwitch", -3),
            row<&ISession::updateSecurityId>("updateSecurityId",
                                             static_cast<int64_t>(0xfedcba9876543210)),
            reporting(row<&ISession::verifyUser>("verifyUser", client.fidoCallback, 3, name, data),
                      verificationResults(3, name, data)),
    };
}

// ---- the fixture ----

class CrossProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/fp-cross-process-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        registry_ = dir;
        // Has to be set before the fork, which copies the environment, so that both processes use
        // the same registry.
        setenv("BINDER_HOST_REGISTRY", dir, 1);  // the child's too
        // Fork while this process has no thread but the test's.
        ASSERT_TRUE(service_.start());
        // The client needs threads of its own to receive the reports that come while the test's
        // thread is not inside a call.
        ABinderProcess_startThreadPool();

        // SpAIBinder takes over the reference that the lookup returns and releases it at the end
        // of the scope; the interface made from it holds its own.
        ndk::SpAIBinder binder(AServiceManager_waitForService(instanceName().c_str()));
        client_.fingerprint = IFingerprint::fromBinder(binder);
        // A local object here would mean that the calls never leave the process.
        ASSERT_TRUE(client_.fingerprint != nullptr && client_.fingerprint->isRemote());
        // GoogleTest runs SetUp and the test body on the same thread, so this id also stands for
        // the calls the tests make.
        client_.reports = std::make_shared<Reports>(std::this_thread::get_id());
        client_.sessionCallback = ndk::SharedRefBase::make<ClientSessionCallback>(client_.reports);
        client_.fidoCallback = ndk::SharedRefBase::make<ClientFidoCallback>(client_.reports);
        ASSERT_TRUE(
                client_.fingerprint->createSession(0, 0, client_.sessionCallback, &client_.session)
                        .isOk());
        ASSERT_TRUE(client_.session != nullptr && client_.session->isRemote());
        // Without this the first row would find one report too many, since getSensorProps expects
        // none.
        client_.reports->take(1);  // createSession's report, which the table checks
    }

    void TearDown() override {
        // The service goes first, so nothing is using the registry directory when it is removed
        // below.
        service_.stop();
        client_ = {};
        // FTW_DEPTH visits contents before their directory, so each directory is empty when remove
        // reaches it; FTW_PHYS keeps the walk from following symbolic links out of the tree. A
        // failed remove returns nonzero and ends the walk.
        nftw(
                registry_.c_str(),
                [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }

    std::string registry_;
    ServiceProcess service_;
    Client client_;
};

}  // namespace

TEST_F(CrossProcessTest, EveryOperationArrivesBitForBitAndIsAnswered) {
    const std::vector<Row> table = rows(client_);
    // Two operations of IFingerprint and 32 of ISession. The number has to change along with the
    // table.
    ASSERT_EQ(table.size(), 34u);
    for (const Row& row : table) {
        SCOPED_TRACE(row.operation);
        // The pointer is null for operations that hand out no signal, and the block is skipped.
        if (std::shared_ptr<ICancellationSignal> signal = row.call(client_)) {
            // Cancelled before the reports are taken, because the row's expected list already
            // includes the cancel's report. Waiting for it also settles the service's count before
            // the next row.
            EXPECT_OK(signal->cancel());
            client_.cancelsSent.push_back(1);
        }
        // Compares the whole list, so a missing, extra, reordered or altered callback fails under
        // the name of its row.
        EXPECT_EQ(client_.reports->take(row.reports.size()), row.reports);
    }
}

TEST_F(CrossProcessTest, OneWayResultsFromTheServiceArriveCompleteAndInOrder) {
    constexpr int32_t kCount = 200;
    const std::string name = "fido";
    const Bytes data(100, 0xa5);
    int32_t result = 0;
    EXPECT_OK(client_.session->verifyUser(client_.fidoCallback, kCount, name, data, &result));
    EXPECT_EQ(result, digestOf("verifyUser", client_.fidoCallback, kCount, name, data));
    // The reply to verifyUser can overtake the one-way results, so take waits until all 200 are
    // in. Their running numbers make a gap or a swap visible.
    EXPECT_EQ(client_.reports->take(kCount), verificationResults(kCount, name, data));
}

TEST_F(CrossProcessTest, CancelsInARowReachTheServicesSignalOneByOneInOrder) {
    constexpr int32_t kCount = 50;
    std::shared_ptr<ICancellationSignal> signal;
    ASSERT_TRUE(client_.session->authenticate(1, &signal).isOk());
    ASSERT_TRUE(signal != nullptr && signal->isRemote());
    // The call above converts its plain 1 to the parameter's type, but the digest must be given
    // the int64_t explicitly to be written "1L" as in the service.
    std::vector<Report> expected = {acquired(digestOf("authenticate", int64_t{1}))};
    // Starts at 1 because the service counts before it reports. With the acquired report in front,
    // 51 reports are expected.
    for (int32_t i = 1; i <= kCount; ++i) {
        EXPECT_OK(signal->cancel());
        expected.push_back(cancelled(i));
    }
    EXPECT_EQ(client_.reports->take(expected.size()), expected);
    Ints cancels;
    // Asked only after all reports are in: one-way cancels may still be on their way when the
    // calls return, and the answer could then be lower.
    EXPECT_OK(client_.session->getFpOldData(&cancels));
    // One element with the value 50, not fifty elements: the braces pick the initializer list.
    // Each test has a new service process and session, so there is just this one signal.
    EXPECT_EQ(cancels, Ints{kCount});
}

TEST_F(CrossProcessTest, ServiceErrorReachesTheClientUnchanged) {
    // The codes are all negative because removeUserData fails only for those.
    const struct {
        int32_t code;
        std::string message;
    } cases[] = {{-7, "kein Finger ✋"}, {INT32_MIN, ""}, {-1, std::string(4000, 'm')}};
    for (const auto& error : cases) {
        SCOPED_TRACE(error.code);
        // An arbitrary marker that must still be there at the end, which shows that a failed call
        // leaves the caller's result alone.
        int32_t result = 0x5a5a5a5a;
        const ndk::ScopedAStatus status =
                client_.session->removeUserData(error.code, error.message, &result);
        EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
        EXPECT_EQ(status.getServiceSpecificError(), error.code);
        // The transaction itself went through; the error is the service's answer, so the transport
        // status stays OK beside the service-specific code.
        EXPECT_EQ(status.getStatus(), STATUS_OK);
        EXPECT_EQ(status.getMessage(), error.message);
        EXPECT_EQ(result, 0x5a5a5a5a);
    }
}
