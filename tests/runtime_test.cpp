// The interface runtime as the three interfaces share it: meta transactions and the proxies'
// caches, the fallback to a default implementation, interface references, stability marking
// and the concurrent paths. Every test that involves a transaction runs against the object's own
// (local) binder and against a remote binder for it across the host's pair of contexts.
//
// The default-implementation slots are process-wide and cannot be emptied again, so this
// executable never registers a default for IFingerprint: the tests of a missing default use it,
// the tests of a registered one use ISession and IFidoAuthenticationCallback.

#include <aidl/runtime/operation.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFidoAuthenticationCallback.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpFingerprint.h>
#include <aidl/vendor/velka/hardware/biometrics/fingerprint/BpSession.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <binder_host/binder_host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_objects.h"

namespace {

using namespace ::aidl::vendor::velka::hardware::biometrics::fingerprint;
using namespace ::test_objects;

// The tests expect this text from the three stubs and from the proxies over them. The fakes answer
// "cafe" instead, so a value that came from a fake cannot be mistaken for this one.
constexpr char kHash[] = "b75916e7825ba24efdbfdb86cecbf02a4f466185";
// The version code is the highest one binder leaves to an interface, and the hash code is one
// below it. That keeps both far from the ordinary method codes, such as 1 and 25 in the fallback
// tests.
constexpr transaction_code_t kVersionCode = 0xFFFFFF;
constexpr transaction_code_t kHashCode = 0xFFFFFE;

// ---- helpers ----

enum class Reach { kLocal, kRemote };

// gtest appends this text to the test's name, as in
// LocalAndRemote/MetaTest.EveryStubAnswersBothMetaTransactions/Local. It may hold just letters,
// digits and underscores.
std::string reachName(const testing::TestParamInfo<Reach>& info) {
    return info.param == Reach::kLocal ? "Local" : "Remote";
}

// Suites use this fixture through aliases. gtest takes the suite's name from the alias, so each
// alias is a separate suite and needs its own INSTANTIATE_TEST_SUITE_P, without which its tests
// would not run.
class OnBothSides : public testing::TestWithParam<Reach> {
  protected:
    // The local binder itself, or a remote binder for it in the client context, associated with
    // the local binder's class as fromBinder would.
    ndk::SpAIBinder reach(const ndk::SpAIBinder& local) {
        if (GetParam() == Reach::kLocal) return local;
        // The SpAIBinder constructor adopts the reference it is given and does not add one, so the
        // reference that remoteOf returns is released here when the last copy goes.
        ndk::SpAIBinder remote(pair_.remoteOf(local.get()));
        EXPECT_TRUE(AIBinder_isRemote(remote.get()));
        // AIBinder_prepareTransaction refuses a binder that has no class, so transactRaw depends
        // on this step for a remote binder. A local binder has had its class since it was created.
        EXPECT_TRUE(AIBinder_associateClass(remote.get(), AIBinder_getClass(local.get())));
        return remote;
    }

    // A proxy: over the object's own binder, or made by fromBinder for the remote binder.
    template <class I, class Bp>
    std::shared_ptr<I> proxyFor(const ndk::SpAIBinder& local) {
        ndk::SpAIBinder binder = reach(local);
        // The proxy is built by hand because fromBinder on a stub's own binder gives back the stub
        // itself, and the calls would then skip the transaction these tests are about.
        if (GetParam() == Reach::kLocal) return ndk::SharedRefBase::make<Bp>(binder);
        // For a FakeObject the binder already carries the fake's class, which is a different class
        // object from the interface's own but has the same descriptor. fromBinder still has to
        // produce a proxy for it.
        std::shared_ptr<I> proxy = I::fromBinder(binder);
        EXPECT_TRUE(proxy != nullptr && proxy->isRemote());
        return proxy;
    }

    // gtest builds a new fixture for each test, so contexts are not shared between tests. The pair
    // is destroyed after the test body's local objects, which keeps it alive for as long as their
    // proxies.
    binder_host::ContextPair pair_;
};

// The runtime's own private-vendor flag is the host platform's.
static_assert(aidl::runtime::kPrivateVendorFlag == FLAG_PRIVATE_VENDOR);

// The struct can be moved but not copied, because the parcel has a single owner. The parcel is
// worth reading only if status is STATUS_OK, so callers assert the status first.
struct RawReply {
    binder_status_t status;
    ndk::ScopedAParcel parcel;
};

// Sends a request with no arguments straight to the binder, without a proxy, so that a test sees
// the stub's reply exactly as it was written. The first step that fails supplies the status.
RawReply transactRaw(const ndk::SpAIBinder& binder, transaction_code_t code) {
    ndk::ScopedAParcel request;
    ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
    if (status == STATUS_OK) {
        // The transaction takes over the request parcel and clears the pointer behind getR(), so
        // the ScopedAParcel has nothing left to free. The reply parcel is handed over in the other
        // direction.
        status = AIBinder_transact(binder.get(), code, request.getR(), reply.getR(),
                                   FLAG_PRIVATE_VENDOR);
    }
    return {status, std::move(reply)};
}

// Has to run before the value is read, since it moves the parcel's position past the header. Both
// checks count: a header that carries an error can still be read with STATUS_OK, and then isOk()
// is what tells the difference.
bool readsOkHeader(const AParcel* parcel) {
    ndk::ScopedAStatus header;
    return AParcel_readStatusHeader(parcel, header.getR()) == STATUS_OK && header.isOk();
}

// True once the whole reply has been consumed. Called after the value is read, it catches a stub
// that writes more than the header and the one value.
bool atEnd(const AParcel* parcel) {
    return AParcel_getDataPosition(parcel) == AParcel_getDataSize(parcel);
}

// The result is meaningful only if *status is STATUS_OK. On a failed read the caller gets whatever
// value holds by then, which is an empty string if the allocator refused.
std::string readString(const AParcel* parcel, binder_status_t* status) {
    std::string value;
    *status = AParcel_readString(parcel, &value, [](void* data, int32_t length, char** buffer) {
        // The length passed in counts the terminating zero, so even an empty string arrives as 1.
        // A null string arrives as -1, and refusing it here makes the read fail.
        if (length <= 0) return false;
        auto* text = static_cast<std::string*>(data);
        // For the 40 characters of kHash the length is 41 and the string gets size 40. The
        // terminator then lands on the string's own closing zero, where writing a zero is allowed.
        text->resize(length - 1);
        *buffer = text->data();
        return true;
    });
    return value;
}

// A binder of a raw class with a package interface's descriptor, standing for an object that
// another build of the interface serves: it answers what the test scripts and counts the codes.
class FakeObject {
  public:
    using Answer = std::function<binder_status_t(transaction_code_t, const AParcel*, AParcel*)>;

    FakeObject(const char* descriptor, Answer answer) : answer_(std::move(answer)) {
        // The binder keeps a bare pointer to this object as its user data, so the FakeObject has
        // to outlive each call made through its binder. The mutex member also rules out copying,
        // which would leave that pointer on the wrong object.
        binder_.set(AIBinder_new(classFor(descriptor), this));
    }

    const ndk::SpAIBinder& binder() const { return binder_; }

    // A code that was never received counts as 0, because operator[] inserts the missing entry;
    // that is also why the method is not const. The lock is needed since transactions may arrive
    // on other threads.
    int count(transaction_code_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_[code];
    }

  private:
    static const AIBinder_Class* classFor(const char* descriptor) {
        static std::mutex mutex;
        static auto* classes = new std::map<std::string, AIBinder_Class*>;  // classes live on
        std::lock_guard<std::mutex> lock(mutex);
        // A reference to the map's slot, null on first use, so the assignment below stores the
        // class for later fakes. Fakes with the same descriptor thus share one class, where a
        // second definition would be a different class to binder.
        AIBinder_Class*& clazz = (*classes)[descriptor];
        if (clazz == nullptr) {
            // The create callback returns its argument, which makes the pointer given to
            // AIBinder_new the user data. The destroy callback does nothing because the test owns
            // the FakeObject, not the binder.
            clazz = AIBinder_Class_define(
                    descriptor, [](void* args) { return args; }, [](void*) {}, onTransact);
        }
        return clazz;
    }

    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                      AParcel* out) {
        auto* self = static_cast<FakeObject*>(AIBinder_getUserData(binder));
        {
            // The lock covers just the counter and is released before the scripted answer runs.
            // Concurrent transactions can therefore overlap inside the answer, which the
            // concurrency test needs in order to be a real race.
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->counts_[code];
        }
        return self->answer_(code, in, out);
    }

    Answer answer_;
    std::mutex mutex_;
    std::map<transaction_code_t, int> counts_;
    // Declared last so that it is destroyed first: the fake gives up its binder reference while
    // the answer, the mutex and the counters still exist.
    ndk::SpAIBinder binder_;
};

// A reply starts with a status header and the value follows it. Written alone, as one of the
// failed queries does, it makes a reply that claims success but has no value.
binder_status_t writeOkHeader(AParcel* out) {
    ndk::ScopedAStatus ok = ndk::ScopedAStatus::ok();
    return AParcel_writeStatusHeader(out, ok.get());
}

// The value is written only if the header was, and a failed write becomes the result of the
// transaction.
binder_status_t answerVersion(AParcel* out, int32_t version) {
    binder_status_t status = writeOkHeader(out);
    return status != STATUS_OK ? status : AParcel_writeInt32(out, version);
}

// The size is passed explicitly, so the text needs no terminator of its own. "cafe" goes out with
// length 4.
binder_status_t answerHash(AParcel* out, const std::string& hash) {
    binder_status_t status = writeOkHeader(out);
    return status != STATUS_OK ? status
                               : AParcel_writeString(out, hash.data(), int32_t(hash.size()));
}

// Codes other than the two meta codes are reported as unknown, just as an object without those
// methods would report them.
binder_status_t answerMeta(transaction_code_t code, AParcel* out, int32_t version,
                           const std::string& hash) {
    if (code == kVersionCode) return answerVersion(out, version);
    if (code == kHashCode) return answerHash(out, hash);
    return STATUS_UNKNOWN_TRANSACTION;
}

// ---- meta transactions ----

struct StubCase {
    const char* name;
    // A factory and not a finished object: the table is built during static initialization, while
    // the stubs and their binders come into being inside the test, new for each use.
    std::function<std::shared_ptr<ndk::ICInterface>()> make;
};

const StubCase kStubs[] = {
        {"IFingerprint", [] { return ndk::SharedRefBase::make<FingerprintObject>(); }},
        {"ISession", [] { return ndk::SharedRefBase::make<SessionObject>(); }},
        {"IFidoAuthenticationCallback", [] { return ndk::SharedRefBase::make<CallbackObject>(); }},
};

using MetaTest = OnBothSides;

// Reads the raw replies, so a mistake that a stub and its proxy both made in the reply's layout
// would still show up here.
TEST_P(MetaTest, EveryStubAnswersBothMetaTransactions) {
    for (const StubCase& stub : kStubs) {
        SCOPED_TRACE(stub.name);
        std::shared_ptr<ndk::ICInterface> object = stub.make();
        ndk::SpAIBinder binder = reach(object->asBinder());

        RawReply version = transactRaw(binder, kVersionCode);
        // An assertion that ends the test, because the reads below need a reply parcel and a
        // failed transaction may not have left one.
        ASSERT_EQ(version.status, STATUS_OK);
        EXPECT_TRUE(readsOkHeader(version.parcel.get()));
        int32_t value = 0;
        EXPECT_EQ(AParcel_readInt32(version.parcel.get(), &value), STATUS_OK);
        EXPECT_EQ(value, 1);
        EXPECT_TRUE(atEnd(version.parcel.get()));

        RawReply hash = transactRaw(binder, kHashCode);
        ASSERT_EQ(hash.status, STATUS_OK);
        EXPECT_TRUE(readsOkHeader(hash.parcel.get()));
        binder_status_t status = STATUS_OK;
        EXPECT_EQ(readString(hash.parcel.get(), &status), kHash);
        EXPECT_EQ(status, STATUS_OK);
        EXPECT_TRUE(atEnd(hash.parcel.get()));
    }
}

TEST_P(MetaTest, StubsAndTheirProxiesAnswerVersionOneAndThePackageHash) {
    std::shared_ptr<FingerprintObject> fingerprint = ndk::SharedRefBase::make<FingerprintObject>();
    std::shared_ptr<SessionObject> session = ndk::SharedRefBase::make<SessionObject>();
    std::shared_ptr<CallbackObject> callback = ndk::SharedRefBase::make<CallbackObject>();
    // Gives the six objects one shape. They have no common base class that declares the two
    // queries, so each query is wrapped in a function.
    struct Answerer {
        const char* name;
        std::function<ndk::ScopedAStatus(int32_t*)> version;
        std::function<ndk::ScopedAStatus(std::string*)> hash;
    };
    // The lambdas capture the shared pointer by value, so an answerer keeps its stub or proxy
    // alive after the temporary that proxyFor returned is gone.
    auto answerer = [](const char* name, auto object) {
        return Answerer{name, [object](int32_t* v) { return object->getInterfaceVersion(v); },
                        [object](std::string* h) { return object->getInterfaceHash(h); }};
    };
    const Answerer answerers[] = {
            answerer("BnFingerprint", fingerprint),
            answerer("BnSession", session),
            answerer("BnFidoAuthenticationCallback", callback),
            answerer("BpFingerprint",
                     proxyFor<IFingerprint, BpFingerprint>(fingerprint->asBinder())),
            answerer("BpSession", proxyFor<ISession, BpSession>(session->asBinder())),
            answerer("BpFidoAuthenticationCallback",
                     proxyFor<IFidoAuthenticationCallback, BpFidoAuthenticationCallback>(
                             callback->asBinder())),
    };
    for (const Answerer& object : answerers) {
        SCOPED_TRACE(object.name);
        int32_t version = 0;
        std::string hash;
        EXPECT_TRUE(object.version(&version).isOk());
        EXPECT_EQ(version, 1);
        EXPECT_TRUE(object.hash(&hash).isOk());
        EXPECT_EQ(hash, kHash);
    }
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, MetaTest, testing::Values(Reach::kLocal, Reach::kRemote),
                         reachName);

// ---- proxy caches ----

using ProxyCacheTest = OnBothSides;

// The fake answers 7 and "cafe", which no stub here does, so the values must have come from the
// object. After two rounds each code has been received once: the second round never reached the
// fake.
TEST_P(ProxyCacheTest, SecondQueryIsAnsweredFromTheCache) {
    FakeObject fake(IFingerprint::descriptor,
                    [](transaction_code_t code, const AParcel*, AParcel* out) {
                        return answerMeta(code, out, 7, "cafe");
                    });
    std::shared_ptr<IFingerprint> proxy = proxyFor<IFingerprint, BpFingerprint>(fake.binder());
    for (int i = 0; i < 2; ++i) {
        int32_t version = 0;
        std::string hash;
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
        EXPECT_EQ(version, 7);
        EXPECT_EQ(hash, "cafe");
    }
    EXPECT_EQ(fake.count(kVersionCode), 1);
    EXPECT_EQ(fake.count(kHashCode), 1);
}

// The first answer fails in the given way, later ones succeed.
struct FailedQuery {
    const char* name;
    std::function<binder_status_t(AParcel*)> fail;
    // False where the transaction and the header are fine but reading the value fails. The read
    // works on the caller's own variable, and the test claims nothing about what is left in it.
    bool resultUntouched;  // the caller's holder keeps its content
};

// One entry for each stage at which a query can fail: the transaction, the status header, the
// value, and the fallback. The last entry relies on IFingerprint having no default in this
// process.
const FailedQuery kFailedQueries[] = {
        {"transaction fails", [](AParcel*) { return STATUS_FAILED_TRANSACTION; }, true},
        {"remote error status",
         [](AParcel* out) {
             // The transaction itself succeeds here, and the error travels inside the header. A
             // proxy that looked at the transaction status alone would go on to read a value that
             // is not there.
             ndk::ScopedAStatus error = ndk::ScopedAStatus::fromServiceSpecificError(5);
             return AParcel_writeStatusHeader(out, error.get());
         },
         true},
        {"value missing after an OK header", [](AParcel* out) { return writeOkHeader(out); },
         false},
        {"code unknown, no default", [](AParcel*) { return STATUS_UNKNOWN_TRANSACTION; }, true},
};

TEST_P(ProxyCacheTest, FailedQueryIsAskedAgain) {
    for (const FailedQuery& failure : kFailedQueries) {
        SCOPED_TRACE(failure.name);
        // Declared before the fake, whose answer captures it by reference, so it is still there
        // when the fake is destroyed.
        std::atomic<bool> failed{false};
        FakeObject fake(IFingerprint::descriptor,
                        [&](transaction_code_t code, const AParcel*, AParcel* out) {
                            // exchange returns the old value: the first transaction finds false,
                            // sets true and fails, and later ones find true and get a real answer.
                            if (!failed.exchange(true)) return failure.fail(out);
                            return answerMeta(code, out, 7, "cafe");
                        });
        std::shared_ptr<IFingerprint> proxy = proxyFor<IFingerprint, BpFingerprint>(fake.binder());
        // 42 is neither the fake's answer nor a default's, so finding it again shows that the
        // failed query wrote nothing.
        int32_t version = 42;
        EXPECT_FALSE(proxy->getInterfaceVersion(&version).isOk());
        if (failure.resultUntouched) {
            EXPECT_EQ(version, 42);
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
            EXPECT_EQ(version, 7);
        }
        // Three queries give two transactions: the failed one, and the first success, which fills
        // the cache for the third. A cached failure would stop at 1, and no caching at all would
        // give 3.
        EXPECT_EQ(fake.count(kVersionCode), 2);

        // Arms the failure once more, so that the hash query goes through the same sequence on the
        // same proxy, whose version is cached by now.
        failed = false;
        std::string hash = "before";
        EXPECT_FALSE(proxy->getInterfaceHash(&hash).isOk());
        if (failure.resultUntouched) {
            EXPECT_EQ(hash, "before");
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
            EXPECT_EQ(hash, "cafe");
        }
        EXPECT_EQ(fake.count(kHashCode), 2);
    }
}

// A version of -1 and a hash of "-1" are successful answers that mean the value is not known. The
// proxy hands them on but must not treat them as cached, so three rounds make three transactions
// for each code.
TEST_P(ProxyCacheTest, AnswersMeaningUnknownAreAskedForEveryTime) {
    FakeObject fake(IFingerprint::descriptor,
                    [](transaction_code_t code, const AParcel*, AParcel* out) {
                        return answerMeta(code, out, -1, "-1");
                    });
    std::shared_ptr<IFingerprint> proxy = proxyFor<IFingerprint, BpFingerprint>(fake.binder());
    for (int i = 0; i < 3; ++i) {
        int32_t version = 0;
        std::string hash;
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
        EXPECT_EQ(version, -1);
        EXPECT_EQ(hash, "-1");
    }
    EXPECT_EQ(fake.count(kVersionCode), 3);
    EXPECT_EQ(fake.count(kHashCode), 3);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, ProxyCacheTest,
                         testing::Values(Reach::kLocal, Reach::kRemote), reachName);

// ---- fallback to the default implementation ----

binder_status_t unknownCode(transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// Overrides two operations; everything else answers as the default class does.
class RecordingSessionDefault : public ISessionDefault {
  public:
    ndk::ScopedAStatus removeUserData(int32_t id, const std::string& name,
                                      int32_t* result) override {
        seenId = id;
        seenName = name;
        // The address is kept, not just the value, so that a test can tell whether the proxy
        // passed on the caller's own pointer or a temporary.
        seenResult = result;
        *result = 42;
        return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus onContextChanged(const OperationContext&) override {
        // A service-specific error cannot be confused with the transaction failure a proxy reports
        // by itself, so 11 arriving at the caller proves that the default's status was passed
        // through.
        return ndk::ScopedAStatus::fromServiceSpecificError(11);
    }

    int32_t seenId = 0;
    std::string seenName;
    int32_t* seenResult = nullptr;
};

using FallbackTest = OnBothSides;

// The -74 in the name is the numeric value of STATUS_UNKNOWN_TRANSACTION on Linux. The proxy
// reports it as the status of an EX_TRANSACTION_FAILED exception.
TEST_P(FallbackTest, UnknownCodeWithoutDefaultGivesMinus74AndLeavesTheResult) {
    // Guards the precondition: with a default in the slot the proxy would take the other path, and
    // the expectations below would not apply.
    ASSERT_EQ(IFingerprint::getDefaultImpl(), nullptr);
    FakeObject fake(IFingerprint::descriptor, unknownCode);
    std::shared_ptr<IFingerprint> proxy = proxyFor<IFingerprint, BpFingerprint>(fake.binder());
    // Two elements, so that a proxy which cleared the vector before it knew the outcome would be
    // noticed.
    std::vector<SensorProps> props(2);
    ndk::ScopedAStatus status = proxy->getSensorProps(&props);
    EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
    EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(props.size(), 2u);
    // Code 1 is getSensorProps. The single count shows that the object was really asked and that
    // the proxy did not retry.
    EXPECT_EQ(fake.count(1), 1);
}

TEST_P(FallbackTest, UnknownCodeGoesToTheRegisteredDefaultWithTheCallersArguments) {
    auto fallback = ndk::SharedRefBase::make<RecordingSessionDefault>();
    // Replaces whatever default an earlier test or the other parameter left in the slot, so the
    // test does not depend on the order in which tests run.
    ASSERT_TRUE(ISession::setDefaultImpl(fallback));
    FakeObject fake(ISession::descriptor, unknownCode);
    std::shared_ptr<ISession> proxy = proxyFor<ISession, BpSession>(fake.binder());

    int32_t result = 0;
    EXPECT_TRUE(proxy->removeUserData(5, "name", &result).isOk());
    EXPECT_EQ(result, 42);
    EXPECT_EQ(fallback->seenId, 5);
    EXPECT_EQ(fallback->seenName, "name");
    EXPECT_EQ(fallback->seenResult, &result);
    // Code 25 is removeUserData. The object was asked first, and the default came in only after
    // its refusal.
    EXPECT_EQ(fake.count(25), 1);

    // The default's status comes back as it is, errors included.
    EXPECT_EQ(proxy->onContextChanged(OperationContext()).getServiceSpecificError(), 11);
    // getTokenLen is not overridden, so the answer comes from ISessionDefault itself: an
    // unknown-transaction status with the result left at 9.
    result = 9;
    ndk::ScopedAStatus status = proxy->getTokenLen(&result);
    EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(result, 9);
}

// The plain default answers 0 and an empty hash. If the proxy kept those, the counts would stay at
// 1; a count of 2 shows that the second round asked the object again before it fell back.
TEST_P(FallbackTest, DefaultsMetaAnswersAreNotCached) {
    ASSERT_TRUE(ISession::setDefaultImpl(ndk::SharedRefBase::make<ISessionDefault>()));
    FakeObject fake(ISession::descriptor, unknownCode);
    std::shared_ptr<ISession> proxy = proxyFor<ISession, BpSession>(fake.binder());
    for (int i = 0; i < 2; ++i) {
        int32_t version = 5;
        std::string hash = "before";
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
        EXPECT_EQ(version, 0);
        EXPECT_EQ(hash, "");
    }
    EXPECT_EQ(fake.count(kVersionCode), 2);
    EXPECT_EQ(fake.count(kHashCode), 2);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, FallbackTest,
                         testing::Values(Reach::kLocal, Reach::kRemote), reachName);

class RecordingCallbackDefault : public IFidoAuthenticationCallbackDefault {
  public:
    ndk::ScopedAStatus onUserVerificationResult(int32_t result, int64_t id,
                                                const std::vector<uint8_t>& data,
                                                const std::vector<uint8_t>& extra) override {
        // Copies the arguments, since the two vectors are references that may not outlast the
        // call, while the test looks at them afterwards.
        seen = {result, id, data, extra};
        return ndk::ScopedAStatus::fromServiceSpecificError(9);
    }
    VerificationResult seen{};
};

// Only a local one-way transaction can report an unknown code: a remote one is over once the
// platform has taken it.
TEST(OneWayTest, LocalUnknownCodeGoesToTheRegisteredDefault) {
    auto fallback = ndk::SharedRefBase::make<RecordingCallbackDefault>();
    ASSERT_TRUE(IFidoAuthenticationCallback::setDefaultImpl(fallback));
    FakeObject fake(IFidoAuthenticationCallback::descriptor, unknownCode);
    // Built directly on the local binder, for the same reason as in proxyFor: the call has to go
    // through a transaction.
    auto proxy = ndk::SharedRefBase::make<BpFidoAuthenticationCallback>(fake.binder());
    // The id 1LL << 40 does not fit into 32 bits, so an id narrowed on the way to the default
    // would arrive as 0.
    ndk::ScopedAStatus status = proxy->onUserVerificationResult(1, 1LL << 40, {1, 2}, {});
    EXPECT_EQ(status.getServiceSpecificError(), 9);
    EXPECT_EQ(fallback->seen.result, 1);
    EXPECT_EQ(fallback->seen.id, 1LL << 40);
    EXPECT_EQ(fallback->seen.data, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(fallback->seen.extra.empty());
}

TEST(OneWayTest, RemoteCallIsOkOnceTakenWhateverTheImplementationAnswers) {
    binder_host::ContextPair pair;
    auto callback = ndk::SharedRefBase::make<CallbackObject>();
    std::shared_ptr<IFidoAuthenticationCallback> proxy = IFidoAuthenticationCallback::fromBinder(
            ndk::SpAIBinder(pair.remoteOf(callback->asBinder().get())));
    ASSERT_NE(proxy, nullptr);
    EXPECT_TRUE(proxy->onUserVerificationResult(-3, 7, {}, {0xff}).isOk());
    // A remote one-way call may return before the implementation has run, so the test has to wait
    // for the delivery before it looks at the arguments.
    std::vector<VerificationResult> delivered = callback->waitForDeliveries(1);
    EXPECT_EQ(delivered[0].result, -3);
    EXPECT_EQ(delivered[0].id, 7);
    EXPECT_TRUE(delivered[0].data.empty());
    EXPECT_EQ(delivered[0].extra, (std::vector<uint8_t>{0xff}));
}

TEST(DefaultSlotTest, RefusesAnEmptyPointerAndReplacesAnEarlierDefault) {
    auto first = ndk::SharedRefBase::make<ISessionDefault>();
    ASSERT_TRUE(ISession::setDefaultImpl(first));
    // The refusal also has to leave the slot as it was, which the next line checks.
    EXPECT_FALSE(ISession::setDefaultImpl(nullptr));
    EXPECT_EQ(ISession::getDefaultImpl(), first);

    // Watches the first default without owning it. After the reset below the slot holds the last
    // strong reference, so the pointer expires only if replacing the default really lets go of the
    // old one.
    std::weak_ptr<ISession> released = first;
    first.reset();
    auto second = ndk::SharedRefBase::make<ISessionDefault>();
    EXPECT_TRUE(ISession::setDefaultImpl(second));
    EXPECT_EQ(ISession::getDefaultImpl(), second);
    EXPECT_TRUE(released.expired());
}

TEST(DefaultClassTest, AnswersMetaQueriesAndHasNoBinder) {
    const std::shared_ptr<ndk::ICInterface> defaults[] = {
            ndk::SharedRefBase::make<IFingerprintDefault>(),
            ndk::SharedRefBase::make<ISessionDefault>(),
            ndk::SharedRefBase::make<IFidoAuthenticationCallbackDefault>(),
    };
    for (const auto& object : defaults) {
        // A default has no binder at all, which is also why it counts as not remote and why a
        // reference to it is written as a null binder.
        EXPECT_EQ(object->asBinder().get(), nullptr);
        EXPECT_FALSE(object->isRemote());
    }
    int32_t version = 5;
    std::string hash = "before";
    auto session = ndk::SharedRefBase::make<ISessionDefault>();
    EXPECT_TRUE(session->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(session->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
}

// ---- interface references ----

TEST(ReferenceTest, EmptyReferenceTravelsAsNullBinderAndComesBackEmpty) {
    ndk::ScopedAParcel parcel(AParcel_create());
    // Two empty references are written in a row. The first is read back as a bare binder to check
    // the form in the parcel, the second through readFromParcel to check the typed result.
    ASSERT_EQ(ISession::writeToParcel(parcel.get(), nullptr), STATUS_OK);
    ASSERT_EQ(IFingerprint::writeToParcel(parcel.get(), nullptr), STATUS_OK);

    // Writing leaves the position at the end of the data, so the parcel has to be rewound before
    // it is read.
    AParcel_setDataPosition(parcel.get(), 0);
    ndk::SpAIBinder binder;
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), binder.getR()), STATUS_OK);
    EXPECT_EQ(binder.get(), nullptr);
    // Starts out holding an object, so that the null found afterwards must have been stored by the
    // read.
    std::shared_ptr<IFingerprint> fingerprint = ndk::SharedRefBase::make<FingerprintObject>();
    EXPECT_EQ(IFingerprint::readFromParcel(parcel.get(), &fingerprint), STATUS_OK);
    EXPECT_EQ(fingerprint, nullptr);
    EXPECT_EQ(IFingerprint::fromBinder(ndk::SpAIBinder()), nullptr);
}

TEST(ReferenceTest, LocalStubIsWrittenAsItsBinderAndReadBackAsItself) {
    auto session = ndk::SharedRefBase::make<SessionObject>();
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(ISession::writeToParcel(parcel.get(), session), STATUS_OK);

    AParcel_setDataPosition(parcel.get(), 0);
    std::shared_ptr<ISession> read;
    ASSERT_EQ(ISession::readFromParcel(parcel.get(), &read), STATUS_OK);
    // Comparing the addresses shows that a local binder leads back to the stub object itself, with
    // no proxy wrapped around it.
    EXPECT_EQ(read.get(), session.get());
    EXPECT_FALSE(read->isRemote());
}

TEST(ReferenceTest, DefaultImplementationIsWrittenAsNullBinder) {
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(IFidoAuthenticationCallback::writeToParcel(
                      parcel.get(), ndk::SharedRefBase::make<IFidoAuthenticationCallbackDefault>()),
              STATUS_OK);
    AParcel_setDataPosition(parcel.get(), 0);
    ndk::SpAIBinder binder;
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), binder.getR()), STATUS_OK);
    EXPECT_EQ(binder.get(), nullptr);
}

TEST(ReferenceTest, FailedReadLeavesTheReferenceUntouched) {
    auto session = ndk::SharedRefBase::make<SessionObject>();
    ndk::ScopedAParcel parcel(AParcel_create());
    // A plain integer is not a binder object, so the read fails, in contrast to a null binder,
    // which is read successfully as an empty reference.
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_OK);  // no binder field here
    AParcel_setDataPosition(parcel.get(), 0);
    std::shared_ptr<ISession> held = session;
    EXPECT_NE(ISession::readFromParcel(parcel.get(), &held), STATUS_OK);
    EXPECT_EQ(held, session);
}

using ForeignReferenceTest = OnBothSides;

// A valid binder with the wrong descriptor is not a read error: readFromParcel succeeds and stores
// null. Callers therefore have to check the reference as well as the status.
TEST_P(ForeignReferenceTest, BinderOfAnotherInterfaceReadsAsEmpty) {
    auto session = ndk::SharedRefBase::make<SessionObject>();
    ndk::SpAIBinder binder = reach(session->asBinder());
    EXPECT_EQ(IFidoAuthenticationCallback::fromBinder(binder), nullptr);

    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), binder.get()), STATUS_OK);
    AParcel_setDataPosition(parcel.get(), 0);
    // Non-null at first, so the test can tell a reference set to null from one left untouched,
    // which is what a failed read does.
    std::shared_ptr<IFidoAuthenticationCallback> read = ndk::SharedRefBase::make<CallbackObject>();
    EXPECT_EQ(IFidoAuthenticationCallback::readFromParcel(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, nullptr);
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, ForeignReferenceTest,
                         testing::Values(Reach::kLocal, Reach::kRemote), reachName);

TEST(ReferenceTest, EachFromBinderOnARemoteBinderMakesANewProxy) {
    binder_host::ContextPair pair;
    auto fingerprint = ndk::SharedRefBase::make<FingerprintObject>();
    ndk::SpAIBinder remote(pair.remoteOf(fingerprint->asBinder().get()));
    std::shared_ptr<IFingerprint> first = IFingerprint::fromBinder(remote);
    std::shared_ptr<IFingerprint> second = IFingerprint::fromBinder(remote);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The proxies are separate objects over one and the same binder, so comparing interface
    // pointers does not tell whether two references mean the same remote object. The check on
    // asBinder() below does.
    EXPECT_NE(first, second);
    for (const auto& proxy : {first, second}) {
        EXPECT_TRUE(proxy->isRemote());
        EXPECT_EQ(proxy->asBinder().get(), remote.get());
        int32_t version = 0;
        EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
        EXPECT_EQ(version, 1);
    }
}

// ---- stability ----

TEST(StabilityTest, EveryBinderAStubCreatesIsVintf) {
    for (const StubCase& stub : kStubs) {
        SCOPED_TRACE(stub.name);
        std::shared_ptr<ndk::ICInterface> object = stub.make();
        EXPECT_TRUE(binder_host::isVintfStable(object->asBinder().get()));
        // That binder died with its last reference; the next one is new and marked as well.
        ndk::SpAIBinder binder = object->asBinder();
        ASSERT_NE(binder.get(), nullptr);
        // A stub that marked just the first binder it made would pass the check above and fail
        // here.
        EXPECT_TRUE(binder_host::isVintfStable(binder.get()));
    }
}

// ---- concurrency (meant for ThreadSanitizer as much as for the counts) ----

constexpr int kThreads = 8;

TEST(ConcurrencyTest, ThreadsAskingOneStubForItsBinderGetOneBinder) {
    auto session = ndk::SharedRefBase::make<SessionObject>();
    // Sized before the threads start, so each thread writes to its own element and needs no lock.
    // The stored references also keep the binder alive: if a thread dropped its reference, a later
    // asBinder() could rightly create a new binder.
    std::vector<ndk::SpAIBinder> binders(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] { binders[i] = session->asBinder(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const ndk::SpAIBinder& binder : binders) {
        ASSERT_NE(binder.get(), nullptr);
        EXPECT_EQ(binder.get(), binders[0].get());
    }
}

TEST(ConcurrencyTest, ConcurrentFirstQueriesOfOneProxy) {
    binder_host::ContextPair pair(kThreads);
    FakeObject fake(IFingerprint::descriptor,
                    [](transaction_code_t code, const AParcel*, AParcel* out) {
                        return answerMeta(code, out, 3, "cafe");
                    });
    std::shared_ptr<IFingerprint> proxy =
            IFingerprint::fromBinder(ndk::SpAIBinder(pair.remoteOf(fake.binder().get())));
    ASSERT_NE(proxy, nullptr);

    // The threads just count their successes, and the expectations run after the join, on the
    // test's own thread.
    std::atomic<int> hashesOk{0};
    std::atomic<int> versionsOk{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            std::string hash;
            int32_t version = 0;
            if (proxy->getInterfaceHash(&hash).isOk() && hash == "cafe") ++hashesOk;
            if (proxy->getInterfaceVersion(&version).isOk() && version == 3) ++versionsOk;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(hashesOk, kThreads);
    EXPECT_EQ(versionsOk, kThreads);
    // The hash query holds its lock across the transaction; version queries may overlap.
    EXPECT_EQ(fake.count(kHashCode), 1);
    // Each of the 8 threads asks for the version once, so there are between 1 transaction, if the
    // first answer is cached in time, and 8, if all the queries overlap.
    EXPECT_GE(fake.count(kVersionCode), 1);
    EXPECT_LE(fake.count(kVersionCode), kThreads);
}

// ---- lifetime within a call ----

// A session whose getTokenLen first lets go of the owners it was handed (the test's only pointer
// to the session, and maybe the only pointer to the proxy the call came through), then reads its
// own field: under AddressSanitizer, a call that freed the session meanwhile fails there.
class LettingGoSession : public SessionObject {
  public:
    void handOver(std::shared_ptr<ISession> self, std::shared_ptr<ISession> proxy) {
        std::lock_guard lock(mutex_);
        self_ = std::move(self);
        proxy_ = std::move(proxy);
    }
    ndk::ScopedAStatus getTokenLen(int32_t* length) override {
        std::shared_ptr<ISession> self;
        std::shared_ptr<ISession> proxy;
        {
            std::lock_guard lock(mutex_);
            self = std::move(self_);
            proxy = std::move(proxy_);
        }
        proxy.reset();
        self.reset();
        *length = length_;
        return ndk::ScopedAStatus::ok();
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<ISession> self_;
    std::shared_ptr<ISession> proxy_;
    const int32_t length_ = 23;
};

using CallLifetimeTest = OnBothSides;

// The object stays alive to the end of a call that drops every other owner of it meanwhile; once
// the call is over and nothing holds its binder, the object goes.
TEST_P(CallLifetimeTest, ObjectOutlivesEveryOtherOwnerDroppedDuringTheCall) {
    std::shared_ptr<LettingGoSession> session = ndk::SharedRefBase::make<LettingGoSession>();
    const std::weak_ptr<LettingGoSession> watch = session;
    std::shared_ptr<ISession> proxy = proxyFor<ISession, BpSession>(session->asBinder());
    ISession& through = *proxy;
    // A local call also loses the proxy it came through, and with it that proxy's binder
    // reference; a remote proxy belongs to the client, which keeps it.
    session->handOver(session, GetParam() == Reach::kLocal ? std::move(proxy) : nullptr);
    session.reset();

    int32_t length = 0;
    EXPECT_TRUE(through.getTokenLen(&length).isOk());
    EXPECT_EQ(length, 23);
    // A remote call's binder is let go of through the connection, some time after the call.
    if (GetParam() == Reach::kLocal) {
        EXPECT_TRUE(watch.expired());
    }
}
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, CallLifetimeTest,
                         testing::Values(Reach::kLocal, Reach::kRemote), reachName);

// ---- byte arguments ----

// A session that checks each byte argument against what its caller sent, and for cmd 1 first
// makes a call of its own on the same thread with other bytes.
class BytesSession : public SessionObject {
  public:
    // A proxy on its own binder, for the nested call (the service's threads read it).
    void setSelf(std::shared_ptr<ISession> proxy) {
        std::lock_guard lock(mutex_);
        self_ = std::move(proxy);
    }
    ndk::ScopedAStatus sendDataToHal(int32_t cmd, const std::vector<uint8_t>& data,
                                     int32_t* result) override {
        // Worked out from cmd alone and held apart from data, so a nested call that disturbs the
        // received bytes cannot change what they are compared with.
        const std::vector<uint8_t> expected = bytesFor(cmd);
        if (cmd == 1) {
            std::shared_ptr<ISession> self;
            {
                std::lock_guard lock(mutex_);
                // Copied out so that the lock is not held during the nested call, which enters
                // this same method again. The copy also keeps the proxy alive until that call is
                // over.
                self = self_;
            }
            int32_t nested = 0;
            // The nested call sends the 4096 bytes for cmd 2 while the outer call's 300000 bytes
            // are still in use. Trouble is reported as a result of -1 with an OK status, so the
            // test sees it as a wrong result.
            if (self == nullptr || !self->sendDataToHal(2, bytesFor(2), &nested).isOk() ||
                nested != 2) {
                *result = -1;
                return ndk::ScopedAStatus::ok();
            }
        }
        *result = data == expected ? cmd : -1;
        return ndk::ScopedAStatus::ok();
    }
    // Sizes that grow, shrink to nothing and grow again, each with its own bytes.
    static std::vector<uint8_t> bytesFor(int32_t cmd) {
        // The size depends on cmd modulo 7, so cmd must not be negative. For example, cmd 3 gives
        // 524288 bytes and cmd 4 gives none.
        static const size_t kSizes[] = {0, 300000, 4096, 524288, 0, 17, 65536};
        std::vector<uint8_t> bytes(kSizes[cmd % 7]);
        // Byte i is i * 7 + cmd modulo 256: for cmd 3 byte 0 is 3 and byte 100 is 703 modulo 256,
        // or 191. Two of the commands used here differ at each position, so bytes left over from
        // another call are noticed.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + cmd);
        return bytes;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<ISession> self_;
};

using ByteArgumentTest = OnBothSides;

// The dispatcher keeps a byte argument's room from call to call: each call still sees exactly
// its own bytes, and a call nested on the same thread leaves the outer call's alone.
TEST_P(ByteArgumentTest, EachCallSeesExactlyItsOwnBytes) {
    auto session = ndk::SharedRefBase::make<BytesSession>();
    std::shared_ptr<ISession> proxy = proxyFor<ISession, BpSession>(session->asBinder());
    // This proxy sits on the local binder for both parameters, so the nested call runs on the very
    // thread that is serving the outer one.
    session->setSelf(ndk::SharedRefBase::make<BpSession>(session->asBinder()));
    // The sizes run 524288, 300000, 0, 17, 65536, 4096, 524288, 0, 300000. The buffer has to
    // shrink, empty and grow again, and cmd 1 nests once near the start and once at the end.
    for (int32_t cmd : {3, 1, 0, 5, 6, 2, 3, 4, 1}) {
        SCOPED_TRACE(cmd);
        int32_t result = 0;
        ASSERT_TRUE(proxy->sendDataToHal(cmd, BytesSession::bytesFor(cmd), &result).isOk());
        EXPECT_EQ(result, cmd);
    }
    session->setSelf(nullptr);  // the proxy holds the session: the cycle is broken here
}
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, ByteArgumentTest,
                         testing::Values(Reach::kLocal, Reach::kRemote), reachName);

// A serving thread keeps room for each byte array of a call (a one-way result carries two), each
// given back to the same argument next time; what it keeps stays within a transaction's largest,
// the larger room kept first.
TEST(ServedBytesTest, AThreadKeepsRoomForEachByteArrayWithinATransactionsLargest) {
    std::thread([] {
        using aidl::runtime::ServedBytes;
        const uint8_t* firstRoom = nullptr;
        const uint8_t* secondRoom = nullptr;
        {
            ServedBytes first;
            ServedBytes second;
            first.get().resize(100);
            second.get().resize(4000);
            firstRoom = first.get().data();
            secondRoom = second.get().data();
        }
        {
            ServedBytes first;
            ServedBytes second;
            EXPECT_EQ(first.get().data(), firstRoom);
            EXPECT_EQ(second.get().data(), secondRoom);
            first.get().resize(600 * 1024);
            second.get().resize(700 * 1024);
        }
        ServedBytes first;
        ServedBytes second;
        EXPECT_GE(first.get().capacity(), size_t{700 * 1024});
        EXPECT_EQ(second.get().capacity(), 0u);
    }).join();
}

}  // namespace
