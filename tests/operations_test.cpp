// Every operation of the three interfaces, one table row each, called through a proxy on an
// object that records what it receives: over a proxy made directly on the object's own binder
// and over a remote binder from another context. A row gives the operation and its arguments;
// what the object records when the row calls it directly is what it must record when the same
// call comes through the binder.

#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "recording_impl.h"
#include "test_objects.h"

namespace {

using namespace ::aidl::vendor::velka::hardware::biometrics::fingerprint;
using namespace ::recording;
using ::test_objects::CallbackObject;
using ::test_objects::SessionObject;

// One object, or one proxy, per interface.
struct Objects {
    std::shared_ptr<IFingerprint> fingerprint;
    std::shared_ptr<ISession> session;
    std::shared_ptr<IFidoAuthenticationCallback> callback;

    template <class I>
    I& get() const {
        if constexpr (std::is_same_v<I, IFingerprint>) {
            return *fingerprint;
        } else if constexpr (std::is_same_v<I, ISession>) {
            return *session;
        } else {
            return *callback;
        }
    }
};

// ---- the caller's result holder ----

// What the holder held after the call, against what it held before and what the
// implementation put into its own result.
enum class Holder { kNoResult, kAsBefore, kEmpty, kAsSent, kOther };

void PrintTo(Holder holder, std::ostream* out) {
    static const char* const names[] = {"no result", "as before", "empty", "as sent", "other"};
    *out << names[static_cast<int>(holder)];
}

// Neither empty nor the value a recording object answers with.
template <class R>
R before() {
    if constexpr (std::is_same_v<R, int32_t>) {
        return 0x5a5a5a5a;
    } else if constexpr (std::is_same_v<R, std::vector<int32_t>>) {
        return std::vector<int32_t>(6, 9);  // longer than the answer
    } else if constexpr (std::is_same_v<R, std::vector<SensorProps>>) {
        std::vector<SensorProps> props(3);
        props[0].commonProps.sensorId = 99;
        return props;
    } else if constexpr (std::is_same_v<R, std::shared_ptr<ICancellationSignal>>) {
        return ndk::SharedRefBase::make<SignalObject>();
    } else {
        static_assert(std::is_same_v<R, std::shared_ptr<ISession>>);
        return ndk::SharedRefBase::make<SessionObject>();
    }
}

template <class R>
bool arrived(const R& now, const R& sent, Path) {
    return now == sent;
}

// In the object's own context the object itself comes back; in a client context, a proxy.
template <class I>
bool arrived(const std::shared_ptr<I>& now, const std::shared_ptr<I>& sent, Path path) {
    return path == Path::kLocal ? now == sent : now != nullptr && now->isRemote();
}

template <class R>
Holder classify(const R& now, const R& preset, const R& sent, Path path) {
    if (now == preset) return Holder::kAsBefore;
    if (now == R{}) return Holder::kEmpty;
    return arrived(now, sent, path) ? Holder::kAsSent : Holder::kOther;
}

// ---- the table ----

template <class... P>
struct LastOf {
    using type = void;
};
template <class P>
struct LastOf<P> {
    using type = P;
};
template <class P, class... Rest>
struct LastOf<P, Rest...> : LastOf<Rest...> {};

// An operation's interface and its result type (void without one): the pointee of a trailing
// pointer parameter.
template <class Method>
struct Shape;
template <class I, class... P>
struct Shape<ndk::ScopedAStatus (I::*)(P...)> {
    using Interface = I;
    using Last = typename LastOf<P...>::type;
    using Result = std::conditional_t<std::is_pointer_v<Last>, std::remove_pointer_t<Last>, void>;
};

struct Outcome {
    ndk::ScopedAStatus status;
    Holder holder;
};

enum class Way { kTwoWay, kOneWay };

struct Row {
    const char* descriptor;  // of the operation's interface
    transaction_code_t code;
    Way way;
    bool hasResult;
    std::function<void(const Objects& objects)> callDirectly;
    std::function<Outcome(const Objects& proxies, const Journal& journal, Path path)> call;
};

template <auto Op, class... A>
Row operation(transaction_code_t code, Way way, A... args) {
    using I = typename Shape<decltype(Op)>::Interface;
    using R = typename Shape<decltype(Op)>::Result;
    auto invoke = [=](I& target, auto*... result) { return (target.*Op)(args..., result...); };
    Row row{I::descriptor, code, way, !std::is_void_v<R>, nullptr, nullptr};
    row.callDirectly = [=](const Objects& objects) {
        if constexpr (std::is_void_v<R>) {
            invoke(objects.get<I>());
        } else {
            R ignored{};
            invoke(objects.get<I>(), &ignored);
        }
    };
    row.call = [=](const Objects& proxies, const Journal& journal, Path path) -> Outcome {
        if constexpr (std::is_void_v<R>) {
            return {invoke(proxies.get<I>()), Holder::kNoResult};
        } else {
            const R preset = before<R>();
            R holder = preset;
            ndk::ScopedAStatus status = invoke(proxies.get<I>(), &holder);
            return {std::move(status), classify(holder, preset, journal.answerFor<R>(), path)};
        }
    };
    return row;
}

template <auto Op, class... A>
Row twoWay(transaction_code_t code, A... args) {
    return operation<Op>(code, Way::kTwoWay, args...);
}

template <auto Op, class... A>
Row oneWay(transaction_code_t code, A... args) {
    return operation<Op>(code, Way::kOneWay, args...);
}

using Bytes = std::vector<uint8_t>;
using Ints = std::vector<int32_t>;

const std::vector<Row>& rows() {
    // Objects of the client, handed to the service as arguments.
    static const std::shared_ptr<ISessionCallback> sessionCallback =
            ndk::SharedRefBase::make<SessionCallbackObject>();
    static const std::shared_ptr<IFidoAuthenticationCallback> fidoCallback =
            ndk::SharedRefBase::make<CallbackObject>();
    static const std::vector<Row> table = {
            twoWay<&IFingerprint::getSensorProps>(1),
            twoWay<&IFingerprint::createSession>(2, -1, 0x7ffffffe, sessionCallback),

            twoWay<&ISession::generateChallenge>(1),
            twoWay<&ISession::revokeChallenge>(2, int64_t{INT64_MIN}),
            twoWay<&ISession::enroll>(3, sampleToken()),
            twoWay<&ISession::authenticate>(4, int64_t{0x123456789abcdef0}),
            twoWay<&ISession::detectInteraction>(5),
            twoWay<&ISession::enumerateEnrollments>(6),
            twoWay<&ISession::removeEnrollments>(7, Ints{INT32_MIN, 0, INT32_MAX}),
            twoWay<&ISession::getAuthenticatorId>(8),
            twoWay<&ISession::invalidateAuthenticatorId>(9),
            twoWay<&ISession::resetLockout>(10, sampleToken()),
            twoWay<&ISession::close>(11),
            twoWay<&ISession::onPointerDown>(12, 7, INT32_MIN, INT32_MAX, kNanWithPayload, -0.0f),
            twoWay<&ISession::onPointerUp>(13, -42),
            twoWay<&ISession::onUiReady>(14),
            twoWay<&ISession::authenticateWithContext>(15, -(int64_t{1} << 40), sampleContext()),
            twoWay<&ISession::enrollWithContext>(16, sampleToken(), sampleContext()),
            twoWay<&ISession::detectInteractionWithContext>(17, sampleContext()),
            twoWay<&ISession::onPointerDownWithContext>(18, samplePointer()),
            twoWay<&ISession::onPointerUpWithContext>(19, samplePointer()),
            twoWay<&ISession::onContextChanged>(20, sampleContext()),
            twoWay<&ISession::checkNeedCalibrateFingerPrint>(21),
            twoWay<&ISession::checkNeedReEnrollFinger>(22),
            twoWay<&ISession::getFpOldData>(23),
            twoWay<&ISession::getTokenLen>(24),
            twoWay<&ISession::removeUserData>(25, INT32_MAX,
                                              std::string("Zeigefinger ✋ 指紋 🖐")),
            twoWay<&ISession::sendCmdToHal>(26, INT32_MIN),
            twoWay<&ISession::sendDataToHal>(27, -1, Bytes{0x00, 0xff, 0x80, 0x7f, 0x01}),
            twoWay<&ISession::setCalibrateMode>(28, 0x10000),
            twoWay<&ISession::setKidsFingerprint>(29, 1),
            twoWay<&ISession::setLivenessSwitch>(30, -3),
            twoWay<&ISession::updateSecurityId>(31, static_cast<int64_t>(0xfedcba9876543210)),
            twoWay<&ISession::verifyUser>(32, fidoCallback, -7, std::string(), Bytes{}),

            oneWay<&IFidoAuthenticationCallback::onUserVerificationResult>(
                    1, INT32_MIN, (int64_t{1} << 62) + 1, Bytes{}, Bytes{0xde, 0xad, 0x00}),
    };
    return table;
}

// ---- what the implementation answers ----

struct Scenario {
    const char* name;
    std::function<ndk::ScopedAStatus()> status;
    bool fillsResult;
};

const Scenario kScenarios[] = {
        {"OK, result filled", &ndk::ScopedAStatus::ok, true},
        {"OK, result left alone", &ndk::ScopedAStatus::ok, false},
        {"service-specific error",
         [] {
             return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(-7, "kein Finger ✋");
         },
         true},
        {"exception",
         [] { return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "busy"); },
         true},
        // Travels as the transaction's own failure rather than in a status header.
        {"transaction failure", [] { return ndk::ScopedAStatus::fromStatus(STATUS_BAD_VALUE); },
         true},
};

void expectSameStatus(const ndk::ScopedAStatus& got, const ndk::ScopedAStatus& want) {
    EXPECT_EQ(got.getExceptionCode(), want.getExceptionCode());
    EXPECT_EQ(got.getServiceSpecificError(), want.getServiceSpecificError());
    EXPECT_EQ(got.getStatus(), want.getStatus());
    EXPECT_EQ(std::string(got.getMessage()), want.getMessage());
}

class OperationsTest : public testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        journal_->setAnswers({ndk::SharedRefBase::make<SignalObject>(),
                              ndk::SharedRefBase::make<SessionObject>()});
        impls_ = {ndk::SharedRefBase::make<RecordingFingerprint>(journal_),
                  ndk::SharedRefBase::make<RecordingSession>(journal_),
                  ndk::SharedRefBase::make<RecordingCallback>(journal_)};
        proxies_ = {link_.proxy<IFingerprint, BpFingerprint>(impls_.fingerprint->asBinder()),
                    link_.proxy<ISession, BpSession>(impls_.session->asBinder()),
                    link_.proxy<IFidoAuthenticationCallback, BpFidoAuthenticationCallback>(
                            impls_.callback->asBinder())};
    }

    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    Link link_{GetParam()};
    Objects impls_;
    Objects proxies_;
};

TEST_P(OperationsTest, EveryOperationCarriesItsArgumentsItsResultAndItsStatus) {
    ASSERT_EQ(rows().size(), 35u);
    for (const Row& row : rows()) {
        row.callDirectly(impls_);
        const std::vector<Call> sent = journal_->takeCalls();
        ASSERT_EQ(sent.size(), 1u);
        SCOPED_TRACE(sent[0].operation);

        for (const Scenario& scenario : kScenarios) {
            SCOPED_TRACE(scenario.name);
            journal_->script(scenario.status, scenario.fillsResult);
            Outcome outcome = row.call(proxies_, *journal_, GetParam());
            // A one-way call may still be on its way when the caller gets its status.
            EXPECT_EQ(journal_->takeCalls(row.way == Way::kOneWay ? 1 : 0), sent);

            if (row.way == Way::kOneWay) {
                // Only the platform's taking the call is reported, never the object's answer.
                EXPECT_TRUE(outcome.status.isOk()) << outcome.status.getDescription();
                continue;
            }
            const ndk::ScopedAStatus expected = scenario.status();
            expectSameStatus(outcome.status, expected);
            if (!row.hasResult) {
                EXPECT_EQ(outcome.holder, Holder::kNoResult);
            } else if (!expected.isOk()) {
                EXPECT_EQ(outcome.holder, Holder::kAsBefore);
            } else {
                EXPECT_EQ(outcome.holder, scenario.fillsResult ? Holder::kAsSent : Holder::kEmpty);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OperationsTest,
                         testing::Values(Path::kLocal, Path::kRemote), pathName);

// ---- a service that does not know the vendor operations ----

bool handsOutSignal(transaction_code_t code) {
    return code == 3 || code == 4 || code == 5 || code == 15 || code == 16 || code == 17;
}

constexpr transaction_code_t kLastStandardCode = 20;

// A session service of an older build: a raw binder class with ISession's descriptor that knows
// the standard operations and answers each with an OK status (those due to hand out a
// cancellation signal hand out none); the vendor codes after them it does not know.
class OlderSession {
  public:
    OlderSession() : binder_(AIBinder_new(sessionClass(), this)) {}

    const ndk::SpAIBinder& binder() const { return binder_; }

    std::vector<transaction_code_t> takeReceived() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(received_, {});
    }

  private:
    static const AIBinder_Class* sessionClass() {
        static AIBinder_Class* const clazz = AIBinder_Class_define(
                ISession::descriptor, [](void* args) { return args; }, [](void*) {}, onTransact);
        return clazz;
    }

    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel*,
                                      AParcel* out) {
        auto* self = static_cast<OlderSession*>(AIBinder_getUserData(binder));
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->received_.push_back(code);
        }
        if (code < FIRST_CALL_TRANSACTION || code > kLastStandardCode) {
            return STATUS_UNKNOWN_TRANSACTION;
        }
        const ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
        binder_status_t status = AParcel_writeStatusHeader(out, ok.get());
        if (status == STATUS_OK && handsOutSignal(code)) {
            status = AParcel_writeStrongBinder(out, nullptr);
        }
        return status;
    }

    std::mutex mutex_;
    std::vector<transaction_code_t> received_;
    ndk::SpAIBinder binder_;
};

// Registers a session default for one test. setDefaultImpl refuses an empty pointer, so the slot
// is emptied again through the reference getDefaultImpl hands out, which is the slot itself:
// every other test of this executable runs, as it expects, with no default registered.
class ScopedSessionDefault {
  public:
    explicit ScopedSessionDefault(const std::shared_ptr<ISession>& fallback) {
        EXPECT_TRUE(ISession::setDefaultImpl(fallback));
    }
    ~ScopedSessionDefault() {
        const_cast<std::shared_ptr<ISession>&>(ISession::getDefaultImpl()).reset();
    }
    ScopedSessionDefault(const ScopedSessionDefault&) = delete;
    ScopedSessionDefault& operator=(const ScopedSessionDefault&) = delete;
};

class KnowsTheTokenLength : public ISessionDefault {
  public:
    ndk::ScopedAStatus getTokenLen(int32_t* length) override {
        *length = 7;
        return ndk::ScopedAStatus::ok();
    }
};

class VendorCodesUnknownTest : public testing::TestWithParam<Path> {
  protected:
    void SetUp() override { ASSERT_EQ(ISession::getDefaultImpl(), nullptr); }

    // Every session row: the transaction carries the row's code; a vendor code comes back as
    // -74 (from the platform or from a default that does not know it either) and leaves the
    // caller's result as it was, while the standard operations are served as before.
    void expectVendorCodesUnknown() {
        for (const Row& row : rows()) {
            if (std::string(row.descriptor) != ISession::descriptor) continue;
            SCOPED_TRACE(testing::Message() << "code " << row.code);
            Outcome outcome = row.call(proxies_, unusedJournal_, GetParam());
            EXPECT_EQ(service_.takeReceived(), std::vector<transaction_code_t>{row.code});
            if (row.code <= kLastStandardCode) {
                EXPECT_TRUE(outcome.status.isOk()) << outcome.status.getDescription();
                continue;
            }
            EXPECT_EQ(outcome.status.getExceptionCode(), EX_TRANSACTION_FAILED);
            EXPECT_EQ(outcome.status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
            EXPECT_EQ(outcome.holder, Holder::kAsBefore);
        }
    }

    OlderSession service_;
    Journal unusedJournal_;
    Link link_{GetParam()};
    Objects proxies_{nullptr, link_.proxy<ISession, BpSession>(service_.binder()), nullptr};
};

TEST_P(VendorCodesUnknownTest, WithoutADefaultEveryVendorOperationFailsWithMinus74) {
    expectVendorCodesUnknown();
}

TEST_P(VendorCodesUnknownTest, PlainSessionDefaultAlsoAnswersMinus74) {
    ScopedSessionDefault fallback(ndk::SharedRefBase::make<ISessionDefault>());
    expectVendorCodesUnknown();
}

TEST_P(VendorCodesUnknownTest, DefaultThatKnowsAnOperationAnswersForTheService) {
    ScopedSessionDefault fallback(ndk::SharedRefBase::make<KnowsTheTokenLength>());
    int32_t length = 0;
    ndk::ScopedAStatus status = proxies_.session->getTokenLen(&length);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    EXPECT_EQ(length, 7);
    int32_t untouched = 5;
    EXPECT_EQ(proxies_.session->checkNeedReEnrollFinger(&untouched).getStatus(),
              STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(untouched, 5);
    EXPECT_EQ(service_.takeReceived(), (std::vector<transaction_code_t>{24, 22}));
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, VendorCodesUnknownTest,
                         testing::Values(Path::kLocal, Path::kRemote), pathName);

}  // namespace
