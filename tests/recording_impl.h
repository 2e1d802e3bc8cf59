/*
 * Turns each call a service object receives into a Call, the operation's name with its arguments
 * as comparable Values, and keeps these in a Journal that several objects can share. A recording
 * method passes its arguments to Journal::answer or answerInto, which log them, fill the result if
 * told to and return the scripted status. A test can therefore make a call directly on the object,
 * make it again through a proxy from Link, and compare what takeCalls hands over each time. Script
 * the status and set the answers before the call they are meant for, since both are read when the
 * call arrives.
 */
#pragma once

// Service objects of the three interfaces that record every call they receive, argument by
// argument, and answer as the test scripts them; sample values that probe the encodings; and the
// two ways a client reaches an object (a proxy on the object's own binder, or a remote binder
// from another context).

#include <aidl/android/hardware/biometrics/common/BnCancellationSignal.h>
#include <aidl/android/hardware/biometrics/fingerprint/BnSessionCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BnSession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <binder_host/binder_host.h>

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace recording {

using ::aidl::android::hardware::biometrics::common::BnCancellationSignal;
using ::aidl::android::hardware::biometrics::common::ComponentInfo;
using ::aidl::android::hardware::biometrics::common::ICancellationSignal;
using ::aidl::android::hardware::biometrics::common::OperationContext;
using ::aidl::android::hardware::biometrics::common::OperationReason;
using ::aidl::android::hardware::biometrics::common::SensorStrength;
using ::aidl::android::hardware::biometrics::fingerprint::AcquiredInfo;
using ::aidl::android::hardware::biometrics::fingerprint::BnSessionCallback;
using ::aidl::android::hardware::biometrics::fingerprint::Error;
using ::aidl::android::hardware::biometrics::fingerprint::FingerprintSensorType;
using ::aidl::android::hardware::biometrics::fingerprint::ISessionCallback;
using ::aidl::android::hardware::biometrics::fingerprint::PointerContext;
using ::aidl::android::hardware::biometrics::fingerprint::SensorLocation;
using ::aidl::android::hardware::biometrics::fingerprint::SensorProps;
using ::aidl::android::hardware::keymaster::HardwareAuthenticatorType;
using ::aidl::android::hardware::keymaster::HardwareAuthToken;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::BnFidoAuthenticationCallback;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::BnFingerprint;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::BnSession;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::IFidoAuthenticationCallback;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::IFingerprint;
using ::aidl::vendor::velka::hardware::biometrics::fingerprint::ISession;

// ---- how a client reaches an object ----

enum class Path { kLocal, kRemote };

// Serves as the name generator of the parameterised suites. GoogleTest needs names that are unique
// within a suite and made of letters, digits and underscores, so a further Path value needs its
// own branch here or it would also be called "Remote".
inline std::string pathName(const testing::TestParamInfo<Path>& info) {
    return info.param == Path::kLocal ? "Local" : "Remote";
}

// Keeps one path for its whole life. The context pair is built on either path, but only the remote
// one draws on it.
class Link {
  public:
    explicit Link(Path path) : path_(path) {}

    // The object's own binder, or a remote binder for it in the client context, associated with
    // the object's class so that transactions can be prepared on it.
    ndk::SpAIBinder reach(const ndk::SpAIBinder& local) {
        if (path_ == Path::kLocal) return local;
        // SpAIBinder takes over a strong reference without adding one, so the reference that
        // remoteOf returns is dropped together with this holder.
        ndk::SpAIBinder remote(pair_.remoteOf(local.get()));
        // Keeps a remote run from quietly exercising the local path. EXPECT is used because the
        // ASSERT macros return without a value and do not compile in a function that returns one.
        EXPECT_TRUE(AIBinder_isRemote(remote.get()));
        // The class comes from the local object, so both ends agree on the descriptor and on the
        // user data layout.
        EXPECT_TRUE(AIBinder_associateClass(remote.get(), AIBinder_getClass(local.get())));
        return remote;
    }

    // A proxy made directly on the object's own binder, or the one fromBinder makes for the
    // remote binder.
    template <class I, class Bp>
    std::shared_ptr<I> proxy(const ndk::SpAIBinder& local) {
        // fromBinder usually hands back the implementation itself for a binder that is not remote.
        // Making the Bp object by hand forces the call through the proxy's parcel code even within
        // one context.
        if (path_ == Path::kLocal) return ndk::SharedRefBase::make<Bp>(local);
        std::shared_ptr<I> proxy = I::fromBinder(reach(local));
        // The null test comes first, so a failed fromBinder is reported here instead of being
        // dereferenced by isRemote.
        EXPECT_TRUE(proxy != nullptr && proxy->isRemote());
        return proxy;
    }

    Path path() const { return path_; }

  private:
    Path path_;
    binder_host::ContextPair pair_;
};

// ---- what an implementation received ----

inline uint32_t bitsOf(float value) {
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer. For example, -0.0f gives 0x80000000, while a numeric conversion would give 0.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The inverse of bitsOf: 0x3f800000 becomes 1.0f, and a NaN pattern that no ordinary literal
// spells can be written down directly.
inline float floatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A float compared bit for bit: NaN payloads and the sign of zero count.
struct FloatBits {
    uint32_t bits;
};
// Comparing as floats would fail both ways: a NaN is unequal to itself, and 0.0f equals -0.0f.
// Here 0x7fc12345 matches itself, and 0x00000000 differs from 0x80000000.
inline bool operator==(FloatBits a, FloatBits b) {
    return a.bits == b.bits;
}
// GoogleTest finds this by argument-dependent lookup when it reports a mismatch. The stream is set
// back to decimal because the rest of the message goes through it too.
inline void PrintTo(FloatBits value, std::ostream* out) {
    *out << "float 0x" << std::hex << value.bits << std::dec;
}

// An interface reference: only whether one came (which object it stands for depends on the
// path and is checked where it matters).
struct Present {
    bool present;
};
inline bool operator==(Present a, Present b) {
    return a.present == b.present;
}
inline void PrintTo(Present value, std::ostream* out) {
    *out << (value.present ? "a reference" : "an empty reference");
}

// Parcelables field by field, enumerations widened, floats as bits.
using TokenFields = std::tuple<int64_t, int64_t, int64_t, int32_t, int64_t, std::vector<uint8_t>>;
using ContextFields = std::tuple<int32_t, int32_t, bool, bool>;
using PointerFields = std::tuple<int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, bool,
                                 int64_t, int64_t>;

using Value =
        std::variant<int32_t, int64_t, FloatBits, std::string, std::vector<uint8_t>,
                     std::vector<int32_t>, TokenFields, ContextFields, PointerFields, Present>;

// The value overloads decide which alternative an argument is stored as, and variants with
// different alternatives are unequal. An int32_t 1 therefore does not match an int64_t 1, so a
// change of width shows up even when the number is the same. Naming the alternative leaves no
// choice to the variant's converting constructor.
inline Value value(int32_t v) {
    return Value(std::in_place_type<int32_t>, v);
}
inline Value value(int64_t v) {
    return Value(std::in_place_type<int64_t>, v);
}
// Value has no plain float alternative, so a float argument has to pass through its bits and
// cannot be compared numerically by accident.
inline Value value(float v) {
    return FloatBits{bitsOf(v)};
}
inline Value value(const std::string& v) {
    return Value(std::in_place_type<std::string>, v);
}
inline Value value(const std::vector<uint8_t>& v) {
    return Value(std::in_place_type<std::vector<uint8_t>>, v);
}
inline Value value(const std::vector<int32_t>& v) {
    return Value(std::in_place_type<std::vector<int32_t>>, v);
}
// Only the fields listed here are compared. A field added to the token must go into TokenFields
// and into this list in the same position, or its loss on the way would go unnoticed.
inline Value value(const HardwareAuthToken& t) {
    return TokenFields{t.challenge,
                       t.userId,
                       t.authenticatorId,
                       static_cast<int32_t>(t.authenticatorType),
                       t.timestamp.milliSeconds,
                       t.mac};
}
inline Value value(const OperationContext& c) {
    return ContextFields{c.id, static_cast<int32_t>(c.reason), c.isAod, c.isCrypto};
}
// The five floats go in as bits, so two pointers holding the same NaN still compare equal. The
// order must match PointerFields: neighbouring members share a type, and the compiler would accept
// a swap.
inline Value value(const PointerContext& p) {
    return PointerFields{p.pointerId,     bitsOf(p.x),     bitsOf(p.y),
                         bitsOf(p.minor), bitsOf(p.major), bitsOf(p.orientation),
                         p.isAod,         p.time,          p.gestureStart};
}
// Accepts a reference to whatever interface is passed. A direct call records the client's own
// object and a remote call a proxy for it; both become Present{true}, whereas comparing the
// pointers would report a difference.
template <class I>
Value value(const std::shared_ptr<I>& reference) {
    return Present{reference != nullptr};
}

struct Call {
    // The bare method name as __func__ gives it, without the class.
    std::string operation;
    // The inputs in declaration order. The result pointer is left out, because its address differs
    // from call to call.
    std::vector<Value> arguments;
};
// The argument lists must have the same length, and each pair must hold the same alternative with
// the same content.
inline bool operator==(const Call& a, const Call& b) {
    return a.operation == b.operation && a.arguments == b.arguments;
}
inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.operation << testing::PrintToString(call.arguments);
}

// ---- sample values ----

// Floats that only survive when carried bit for bit.
inline const float kNanWithPayload = floatOf(0x7fc12345);
// Sign bit set and a payload of 1. Code that merely preserves "some NaN" could return 0x7fc00000
// instead, which the bit comparison tells apart.
inline const float kNegativeNan = floatOf(0xffc00001);
// The value 2^-149. Arithmetic that flushes denormals would turn it into zero, while a plain copy
// keeps it.
inline const float kSmallestDenormal = floatOf(0x00000001);

// The numbers all differ, so swapped fields show. The limits of int64_t and 1 << 40 do not survive
// a cut to 32 bits: the low half of 1 << 40 is 0. In the mac, 0x00 catches handling as a
// terminated string, and 0xff and 0x80 catch sign mistakes.
inline HardwareAuthToken sampleToken() {
    HardwareAuthToken token;
    token.challenge = INT64_MIN;
    token.userId = int64_t{1} << 40;
    token.authenticatorId = -2;
    token.authenticatorType = HardwareAuthenticatorType::ANY;
    token.timestamp.milliSeconds = INT64_MAX;
    token.mac = {0x00, 0xff, 0x80, 0x7f};
    return token;
}

// The negative id shows a lost sign, and with both flags true a flag read back as zero is noticed.
inline OperationContext sampleContext() {
    OperationContext context;
    context.id = -9;
    context.reason = OperationReason::KEYGUARD;
    context.isAod = true;
    context.isCrypto = true;
    return context;
}

// Ordinary float comparison would miss a change of y from -0.0f to 0.0f, which is why the sample
// relies on bitsOf. The low 32 bits of 1 << 33 are 0, so a truncated time is noticed as well.
inline PointerContext samplePointer() {
    PointerContext pointer;
    pointer.pointerId = 3;
    pointer.x = kNanWithPayload;
    pointer.y = -0.0f;
    pointer.minor = kSmallestDenormal;
    pointer.major = -std::numeric_limits<float>::infinity();
    pointer.orientation = kNegativeNan;
    pointer.isAod = true;
    pointer.time = int64_t{1} << 33;
    pointer.gestureStart = -1;
    return pointer;
}

// What a recording object puts into a result it fills.
constexpr int32_t kIntAnswer = INT32_MIN + 1;

// An answer must differ from an empty result and from the caller's preset, because the operations
// test checks for those two before it compares with the answer.
inline std::vector<int32_t> intsAnswer() {
    return {INT32_MIN, -1, 0, INT32_MAX};
}

// The two entries are filled unevenly. The first has nested lists with one element each, the
// second leaves them as constructed, so a reader that loses its place between entries or carries
// data over yields a different list.
inline std::vector<SensorProps> sensorPropsAnswer() {
    std::vector<SensorProps> props(2);
    props[0].commonProps.sensorId = 1;
    props[0].commonProps.sensorStrength = SensorStrength::STRONG;
    props[0].commonProps.maxEnrollmentsPerUser = 5;
    props[0].commonProps.componentInfo.resize(1);
    props[0].commonProps.componentInfo[0].componentId = "matcher";
    // In UTF-8 this is 7 characters but 13 bytes, so a length counted in the wrong unit would cut
    // it short or run past its end.
    props[0].commonProps.componentInfo[0].serialNumber = "SN-指紋-✓";
    props[0].sensorType = FingerprintSensorType::UNDER_DISPLAY_OPTICAL;
    props[0].sensorLocations.resize(1);
    props[0].sensorLocations[0].sensorLocationX = 540;
    props[0].sensorLocations[0].sensorLocationY = 1800;
    props[0].sensorLocations[0].sensorRadius = 130;
    props[0].sensorLocations[0].display = "local:0";
    props[0].halControlsIllumination = true;
    props[1].commonProps.sensorId = 2;
    props[1].sensorType = FingerprintSensorType::POWER_BUTTON;
    props[1].supportsNavigationGestures = true;
    return props;
}

// ---- objects that answer OK and record nothing ----

class SignalObject : public BnCancellationSignal {
  public:
    // What matters about a signal is its identity: the local path expects this very object back,
    // the remote path a proxy for it.
    ndk::ScopedAStatus cancel() override { return ndk::ScopedAStatus::ok(); }
};

// Exists to be passed to createSession, where the journal notes only that a reference came.
class SessionCallbackObject : public BnSessionCallback {
  public:
    ndk::ScopedAStatus onChallengeGenerated(int64_t) override { return ok(); }
    ndk::ScopedAStatus onChallengeRevoked(int64_t) override { return ok(); }
    ndk::ScopedAStatus onAcquired(AcquiredInfo, int32_t) override { return ok(); }
    ndk::ScopedAStatus onError(Error, int32_t) override { return ok(); }
    ndk::ScopedAStatus onEnrollmentProgress(int32_t, int32_t) override { return ok(); }
    ndk::ScopedAStatus onAuthenticationSucceeded(int32_t, const HardwareAuthToken&) override {
        return ok();
    }
    ndk::ScopedAStatus onAuthenticationFailed() override { return ok(); }
    ndk::ScopedAStatus onLockoutTimed(int64_t) override { return ok(); }
    ndk::ScopedAStatus onLockoutPermanent() override { return ok(); }
    ndk::ScopedAStatus onLockoutCleared() override { return ok(); }
    ndk::ScopedAStatus onInteractionDetected() override { return ok(); }
    ndk::ScopedAStatus onEnrollmentsEnumerated(const std::vector<int32_t>&) override {
        return ok();
    }
    ndk::ScopedAStatus onEnrollmentsRemoved(const std::vector<int32_t>&) override { return ok(); }
    ndk::ScopedAStatus onAuthenticatorIdRetrieved(int64_t) override { return ok(); }
    ndk::ScopedAStatus onAuthenticatorIdInvalidated(int64_t) override { return ok(); }
    ndk::ScopedAStatus onSessionClosed() override { return ok(); }

  private:
    // Builds a new status on each call, since ScopedAStatus can be moved but not copied and one
    // shared instance could not be returned.
    static ndk::ScopedAStatus ok() { return ndk::ScopedAStatus::ok(); }
};

// ---- the journal the recording objects share ----

// The objects a filled result refers to.
struct Answers {
    // Both references start out null, and a result filled from them is then null too, which the
    // operations test would classify as empty.
    std::shared_ptr<ICancellationSignal> signal;  // enroll, authenticate and the like
    std::shared_ptr<ISession> session;            // createSession
};

// Calls arrive on the platform's threads; everything here is guarded.
class Journal {
  public:
    // How the objects answer from now on: with status(), after filling their result or not.
    void script(std::function<ndk::ScopedAStatus()> status, bool fillResult) {
        // Status and fill flag change under one lock, so no call sees half of a new script. A
        // one-way call uses the script in force when it arrives, not when it was sent; wait for it
        // with takeCalls(1) before scripting again.
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = std::move(status);
        fill_ = fillResult;
    }

    void setAnswers(Answers answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_ = std::move(answers);
    }

    // The value a filled result of type R holds.
    template <class R>
    R answerFor() const {
        // Uses the same helper as answerInto, so the expected value cannot drift from the one
        // sent. For references the copy points to the same object, which keeps pointer comparison
        // meaningful.
        std::lock_guard<std::mutex> lock(mutex_);
        return answerLocked<R>();
    }

    // Waits until at least atLeast calls have arrived, then hands over all of them.
    std::vector<Call> takeCalls(size_t atLeast = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so a call that has already arrived is not
        // missed, and atLeast = 0 returns at once. There is no timeout: a call that never arrives
        // leaves the caller waiting here.
        arrived_.wait(lock, [&] { return calls_.size() >= atLeast; });
        // Leaves the list empty, so the next take holds only later calls. The exchange happens
        // before the lock is released, so no call can slip in between.
        return std::exchange(calls_, {});
    }

    // A snapshot that neither waits nor clears; a one-way call still on its way is not counted.
    size_t callCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

    // For operations without a result.
    template <class... A>
    ndk::ScopedAStatus answer(const char* operation, const A&... arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each argument goes through its value overload, and the braces keep them in order. An
        // operation without arguments records an empty list.
        recordLocked(operation, {value(arguments)...});
        // The factory runs with mutex_ held, so it must not call back into this journal, or it
        // would deadlock. Recording comes first, so calls answered with an error are logged too.
        return status_();
    }

    template <class R, class... A>
    ndk::ScopedAStatus answerInto(R* result, const char* operation, const A&... arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        recordLocked(operation, {value(arguments)...});
        // Filling does not depend on the status: a script may fill the result and still return an
        // error, which lets a test check that the caller's holder stays as it was. Without
        // filling, *result is left as the caller passed it.
        if (fill_) *result = answerLocked<R>();
        return status_();
    }

  private:
    // The caller must already hold mutex_, which is not recursive. The result type alone selects
    // the answer at compile time, and the branches not taken are discarded, so their return types
    // need not fit R.
    template <class R>
    R answerLocked() const {
        if constexpr (std::is_same_v<R, int32_t>) {
            return kIntAnswer;
        } else if constexpr (std::is_same_v<R, std::vector<int32_t>>) {
            return intsAnswer();
        } else if constexpr (std::is_same_v<R, std::vector<SensorProps>>) {
            return sensorPropsAnswer();
        } else if constexpr (std::is_same_v<R, std::shared_ptr<ICancellationSignal>>) {
            return answers_.signal;
        } else {
            // Stops an unsupported result type with a compile error that names the expected one. A
            // new type needs its own branch above.
            static_assert(std::is_same_v<R, std::shared_ptr<ISession>>);
            return answers_.session;
        }
    }

    // Call with mutex_ held. A thread woken by the notification must still get the mutex, so
    // takeCalls returns only after the answering method has filled its result and made its status.
    void recordLocked(const char* operation, std::vector<Value> arguments) {
        calls_.push_back({operation, std::move(arguments)});
        arrived_.notify_all();
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Call> calls_;
    // A factory rather than a stored status, because a status is move-only and each call needs its
    // own. It must not be empty: calling an empty std::function throws.
    std::function<ndk::ScopedAStatus()> status_ = &ndk::ScopedAStatus::ok;
    bool fill_ = true;
    Answers answers_;
};

// ---- the recording objects ----

class RecordingFingerprint : public BnFingerprint {
  public:
    // The journal must not be null, as the methods dereference it unchecked. Sharing one among
    // several objects puts their calls into a single list in order of arrival.
    explicit RecordingFingerprint(std::shared_ptr<Journal> journal)
        : journal_(std::move(journal)) {}

    ndk::ScopedAStatus getSensorProps(std::vector<SensorProps>* result) override {
        // __func__ has to be written in the method itself, since in a helper it would name the
        // helper. The pointer's type sets R, here the sensor list.
        return journal_->answerInto(result, __func__);
    }
    ndk::ScopedAStatus createSession(int32_t first, int32_t second,
                                     const std::shared_ptr<ISessionCallback>& callback,
                                     std::shared_ptr<ISession>* result) override {
        return journal_->answerInto(result, __func__, first, second, callback);
    }

  private:
    std::shared_ptr<Journal> journal_;
};

// Methods with a result pointer go through answerInto, the others through answer. A new override
// must pass on all its inputs in declaration order, because one left out would be missing from the
// direct and the proxied record alike and the comparison would still succeed.
class RecordingSession : public BnSession {
  public:
    explicit RecordingSession(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    ndk::ScopedAStatus generateChallenge() override { return journal_->answer(__func__); }
    ndk::ScopedAStatus revokeChallenge(int64_t challenge) override {
        return journal_->answer(__func__, challenge);
    }
    ndk::ScopedAStatus enroll(const HardwareAuthToken& hat,
                              std::shared_ptr<ICancellationSignal>* result) override {
        return journal_->answerInto(result, __func__, hat);
    }
    ndk::ScopedAStatus authenticate(int64_t operationId,
                                    std::shared_ptr<ICancellationSignal>* result) override {
        return journal_->answerInto(result, __func__, operationId);
    }
    ndk::ScopedAStatus detectInteraction(std::shared_ptr<ICancellationSignal>* result) override {
        return journal_->answerInto(result, __func__);
    }
    ndk::ScopedAStatus enumerateEnrollments() override { return journal_->answer(__func__); }
    ndk::ScopedAStatus removeEnrollments(const std::vector<int32_t>& ids) override {
        return journal_->answer(__func__, ids);
    }
    ndk::ScopedAStatus getAuthenticatorId() override { return journal_->answer(__func__); }
    ndk::ScopedAStatus invalidateAuthenticatorId() override { return journal_->answer(__func__); }
    ndk::ScopedAStatus resetLockout(const HardwareAuthToken& hat) override {
        return journal_->answer(__func__, hat);
    }
    ndk::ScopedAStatus close() override { return journal_->answer(__func__); }
    // The coordinates are integers here, unlike the floats in PointerContext. A minor of
    // kNanWithPayload and a major of -0.0f are recorded as the bits 0x7fc12345 and 0x80000000.
    ndk::ScopedAStatus onPointerDown(int32_t pointerId, int32_t x, int32_t y, float minor,
                                     float major) override {
        return journal_->answer(__func__, pointerId, x, y, minor, major);
    }
    ndk::ScopedAStatus onPointerUp(int32_t pointerId) override {
        return journal_->answer(__func__, pointerId);
    }
    ndk::ScopedAStatus onUiReady() override { return journal_->answer(__func__); }
    ndk::ScopedAStatus authenticateWithContext(
            int64_t operationId, const OperationContext& context,
            std::shared_ptr<ICancellationSignal>* result) override {
        return journal_->answerInto(result, __func__, operationId, context);
    }
    ndk::ScopedAStatus enrollWithContext(const HardwareAuthToken& hat,
                                         const OperationContext& context,
                                         std::shared_ptr<ICancellationSignal>* result) override {
        return journal_->answerInto(result, __func__, hat, context);
    }
    ndk::ScopedAStatus detectInteractionWithContext(
            const OperationContext& context,
            std::shared_ptr<ICancellationSignal>* result) override {
        return journal_->answerInto(result, __func__, context);
    }
    ndk::ScopedAStatus onPointerDownWithContext(const PointerContext& context) override {
        return journal_->answer(__func__, context);
    }
    ndk::ScopedAStatus onPointerUpWithContext(const PointerContext& context) override {
        return journal_->answer(__func__, context);
    }
    ndk::ScopedAStatus onContextChanged(const OperationContext& context) override {
        return journal_->answer(__func__, context);
    }
    // A filled int32_t result is -2147483647 whichever operation gives it, so the recorded name,
    // not the result, shows which method was reached.
    ndk::ScopedAStatus checkNeedCalibrateFingerPrint(int32_t* result) override {
        return journal_->answerInto(result, __func__);
    }
    ndk::ScopedAStatus checkNeedReEnrollFinger(int32_t* result) override {
        return journal_->answerInto(result, __func__);
    }
    ndk::ScopedAStatus getFpOldData(std::vector<int32_t>* result) override {
        return journal_->answerInto(result, __func__);
    }
    ndk::ScopedAStatus getTokenLen(int32_t* result) override {
        return journal_->answerInto(result, __func__);
    }
    ndk::ScopedAStatus removeUserData(int32_t id, const std::string& name,
                                      int32_t* result) override {
        return journal_->answerInto(result, __func__, id, name);
    }
    ndk::ScopedAStatus sendCmdToHal(int32_t cmd, int32_t* result) override {
        return journal_->answerInto(result, __func__, cmd);
    }
    ndk::ScopedAStatus sendDataToHal(int32_t cmd, const std::vector<uint8_t>& data,
                                     int32_t* result) override {
        return journal_->answerInto(result, __func__, cmd, data);
    }
    ndk::ScopedAStatus setCalibrateMode(int32_t mode, int32_t* result) override {
        return journal_->answerInto(result, __func__, mode);
    }
    ndk::ScopedAStatus setKidsFingerprint(int32_t value, int32_t* result) override {
        return journal_->answerInto(result, __func__, value);
    }
    ndk::ScopedAStatus setLivenessSwitch(int32_t value, int32_t* result) override {
        return journal_->answerInto(result, __func__, value);
    }
    ndk::ScopedAStatus updateSecurityId(int64_t securityId, int32_t* result) override {
        return journal_->answerInto(result, __func__, securityId);
    }
    // The callback is recorded as present or absent and is not called from here, so this operation
    // leaves exactly one entry in the journal.
    ndk::ScopedAStatus verifyUser(const std::shared_ptr<IFidoAuthenticationCallback>& callback,
                                  int32_t id, const std::string& name,
                                  const std::vector<uint8_t>& data, int32_t* result) override {
        return journal_->answerInto(result, __func__, callback, id, name, data);
    }

  private:
    std::shared_ptr<Journal> journal_;
};

class RecordingCallback : public BnFidoAuthenticationCallback {
  public:
    explicit RecordingCallback(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    ndk::ScopedAStatus onUserVerificationResult(int32_t result, int64_t id,
                                                const std::vector<uint8_t>& data,
                                                const std::vector<uint8_t>& extra) override {
        // Here result is an input, so it is recorded like the other arguments and nothing is
        // filled. The operation is one-way, so the status returned here does not reach a caller on
        // the other side of the binder; the journal entry is the evidence that the call arrived.
        return journal_->answer(__func__, result, id, data, extra);
    }

  private:
    std::shared_ptr<Journal> journal_;
};

}  // namespace recording
