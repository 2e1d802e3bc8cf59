// Each interface's dispatcher fed with requests built field by field, on the stub's own binder and
// on a remote binder for it: the requests it refuses, with which code and without calling the
// implementation, and the layout of well-formed requests and their replies on the wire.

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording_impl.h"
#include "test_objects.h"

namespace {

using namespace ::recording;
using Bytes = std::vector<uint8_t>;

// Picks which of the fixture's three recording objects a table row is sent to. The tables are
// static and outlive any one test, so a row can't hold the object itself; send() resolves the
// value through objectOf() for the running test.
enum class Target { kFingerprint, kSession, kCallback };

// The fields of a request after the header the platform puts first, in the order written.
class Fields {
  public:
    // Also writes presence markers, size words and array counts, which is how a row builds a
    // request no proxy would send: a lone int32(0) is a token marked absent.
    Fields& int32(int32_t v) {
        return add([=](AParcel* p) { return AParcel_writeInt32(p, v); });
    }
    Fields& int64(int64_t v) {
        return add([=](AParcel* p) { return AParcel_writeInt64(p, v); });
    }
    Fields& float32(float v) {
        return add([=](AParcel* p) { return AParcel_writeFloat(p, v); });
    }
    // The length passed is in bytes, not characters: "ü✓" counts 2 + 3 = 5 in UTF-8.
    Fields& string(const std::string& v) {
        return add([=](AParcel* p) {
            return AParcel_writeString(p, v.data(), static_cast<int32_t>(v.size()));
        });
    }
    // Length -1 with a null pointer is the parcel's form of a null string, which is distinct from
    // an empty one.
    Fields& nullString() {
        return add([](AParcel* p) { return AParcel_writeString(p, nullptr, -1); });
    }
    // An empty vector goes out with length 0 and arrives as an empty array, unlike nullBytes(),
    // whose length is -1 and which the dispatcher refuses. The cast is needed because the parcel
    // API takes signed bytes.
    Fields& bytes(const Bytes& v) {
        return add([=](AParcel* p) {
            return AParcel_writeByteArray(p, reinterpret_cast<const int8_t*>(v.data()),
                                          static_cast<int32_t>(v.size()));
        });
    }
    Fields& nullBytes() {
        return add([](AParcel* p) { return AParcel_writeByteArray(p, nullptr, -1); });
    }
    Fields& nullInts() {
        return add([](AParcel* p) { return AParcel_writeInt32Array(p, nullptr, -1); });
    }
    // Still writes a binder field, one that reads back as null. Leaving the field out is a
    // different case and gives STATUS_BAD_TYPE when other data or nothing stands there.
    Fields& nullBinder() {
        return add([](AParcel* p) { return AParcel_writeStrongBinder(p, nullptr); });
    }
    // The presence marker, then the body the type itself writes.
    template <class P>
    Fields& parcelable(int32_t marker, const P& body) {
        // The marker is separate from the body so that a row can make the two disagree: marker 0
        // before a full body must be refused, while 7 before the same body must be accepted.
        int32(marker);
        // The lambda captures the body by copy, so a temporary passed in by a table row stays
        // usable for as long as the table.
        return add([=](AParcel* p) { return body.writeToParcel(p); });
    }

    // Replays the queued writes in order. It is const and leaves the queue intact, so one row can
    // fill a new request for each path. ASSERT_EQ returns from this function only: after a failed
    // write the test is marked failed, but send() goes on with the fields written so far.
    void writeTo(AParcel* parcel) const {
        for (const auto& write : writes_) ASSERT_EQ(write(parcel), STATUS_OK);
    }

  private:
    // Queues a write instead of performing it, since no parcel exists when the tables are built.
    // Returning the object lets calls chain, and the order of the chain is the order on the wire.
    Fields& add(std::function<binder_status_t(AParcel*)> write) {
        writes_.push_back(std::move(write));
        return *this;
    }

    std::vector<std::function<binder_status_t(AParcel*)>> writes_;
};

// ---- replies ----

void expectOkHeader(const AParcel* reply) {
    // Must be the first read from a reply, because reading the header moves the position to the
    // value behind it. As with any ASSERT in a helper, a failure leaves this function but not its
    // caller.
    ASSERT_NE(reply, nullptr);
    ndk::ScopedAStatus status;
    ASSERT_EQ(AParcel_readStatusHeader(reply, status.getR()), STATUS_OK);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
}

// Meaningful only after the expected fields have been read: a position short of the size means the
// reply carries something extra.
void expectAtEnd(const AParcel* reply) {
    EXPECT_EQ(AParcel_getDataPosition(reply), AParcel_getDataSize(reply));
}

// Takes a null parcel and a parcel of size 0 as the same answer, so one check serves both paths.
// The null test has to come first, as it guards the size call.
bool isEmpty(const AParcel* reply) {
    return reply == nullptr || AParcel_getDataSize(reply) == 0;
}

// For methods that return no value: an OK status and not a byte after it.
void okHeaderAlone(const AParcel* reply) {
    expectOkHeader(reply);
    expectAtEnd(reply);
}

void okHeaderThenInt(const AParcel* reply) {
    expectOkHeader(reply);
    int32_t result = 0;
    EXPECT_EQ(AParcel_readInt32(reply, &result), STATUS_OK);
    EXPECT_EQ(result, kIntAnswer);
    expectAtEnd(reply);
}

void okHeaderThenInts(const AParcel* reply) {
    expectOkHeader(reply);
    std::vector<int32_t> result;
    // The callback supplies the storage: it gets the length read from the parcel, sizes the vector
    // and hands back the buffer to fill.
    EXPECT_EQ(AParcel_readInt32Array(reply, &result,
                                     [](void* data, int32_t length, int32_t** buffer) {
                                         // A null array arrives as a negative length. Refusing it
                                         // makes the read fail, so a null reply can't pass for an
                                         // empty one.
                                         if (length < 0) return false;
                                         auto* ints = static_cast<std::vector<int32_t>*>(data);
                                         // The resize has to come before data() is taken, as it
                                         // may move the storage.
                                         ints->resize(length);
                                         *buffer = ints->data();
                                         return true;
                                     }),
              STATUS_OK);
    EXPECT_EQ(result, intsAnswer());
    expectAtEnd(reply);
}

void okHeaderThenBinder(const AParcel* reply) {
    expectOkHeader(reply);
    // The holder owns the reference that the read puts in through getR() and drops it on return.
    ndk::SpAIBinder binder;
    EXPECT_EQ(AParcel_readStrongBinder(reply, binder.getR()), STATUS_OK);
    EXPECT_NE(binder.get(), nullptr);
    expectAtEnd(reply);
}

// For a row whose transaction succeeds with no reply data, not even an OK header.
void nothing(const AParcel* reply) {
    EXPECT_TRUE(isEmpty(reply));
}

// ---- the fixture ----

struct Reply {
    // The result of the transaction itself. What the implementation returned travels in the
    // parcel's status header instead.
    binder_status_t status;
    ndk::ScopedAParcel parcel;
};

// Runs each test once per Path value. The three objects share one journal, so a request that
// landed on the wrong object would show up there as well.
class DispatchTest : public testing::TestWithParam<Path> {
  protected:
    // The answers have to be in place before the first request: the createSession row expects a
    // non-null binder in its reply, and it comes from the session object set here.
    void SetUp() override {
        journal_->setAnswers({ndk::SharedRefBase::make<SignalObject>(),
                              ndk::SharedRefBase::make<test_objects::SessionObject>()});
    }

    // Builds and sends one request by hand, bypassing the proxies, so that the fields can be
    // incomplete or wrong. The returned status is that of the transaction; a failed prepare is
    // reported as a test failure, not returned.
    Reply send(Target target, transaction_code_t code, const Fields& fields) {
        // reach() is what makes the two runs differ: it gives the binder to use for this object on
        // the path under test.
        ndk::SpAIBinder binder = link_.reach(objectOf(target).asBinder());
        ndk::ScopedAParcel request;
        ndk::ScopedAParcel reply;
        // Creates the request parcel and writes the header, so the row's own fields must be
        // written after this call.
        binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
        EXPECT_EQ(status, STATUS_OK);
        fields.writeTo(request.get());
        // The transaction takes the request over and clears the holder through getR(), so the
        // parcel must not be used afterwards.
        status = AIBinder_transact(binder.get(), code, request.getR(), reply.getR(),
                                   FLAG_PRIVATE_VENDOR);
        return {status, std::move(reply)};
    }

    // The callback is returned after the switch, so that each path through the function ends in a
    // return.
    ndk::ICInterface& objectOf(Target target) {
        switch (target) {
            case Target::kFingerprint:
                return *fingerprint_;
            case Target::kSession:
                return *session_;
            case Target::kCallback:
                break;
        }
        return *callback_;
    }

    // Declared before the three objects because their initialisers take it, and members are
    // initialised in declaration order.
    std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
    std::shared_ptr<RecordingFingerprint> fingerprint_ =
            ndk::SharedRefBase::make<RecordingFingerprint>(journal_);
    std::shared_ptr<RecordingSession> session_ =
            ndk::SharedRefBase::make<RecordingSession>(journal_);
    std::shared_ptr<RecordingCallback> callback_ =
            ndk::SharedRefBase::make<RecordingCallback>(journal_);
    // Declared last, so it is destroyed first, while the objects it gave binders for still exist.
    Link link_{GetParam()};
};

// ---- refusals ----

struct Refusal {
    // Shown through SCOPED_TRACE, as the only hint in a failure to which row of the loop caused
    // it.
    const char* name;
    Target target;
    transaction_code_t code;
    Fields fields;
    binder_status_t status;
};

// The table is built on the first call and then shared by both runs of the test, which works
// because sending a row doesn't change it.
const std::vector<Refusal>& refusals() {
    // Unknown codes are tried just outside those in use: ISession answers 32 (verifyUser), so 33
    // must fail, as must 0. The truncated rows leave off trailing fields. In the last row 1 marks
    // the token present, 2 is its size word, less than the 4 bytes that word takes, and the final
    // 0 would be the context's marker.
    static const std::vector<Refusal> table = {
            {"IFingerprint code 0", Target::kFingerprint, 0, Fields(), STATUS_UNKNOWN_TRANSACTION},
            {"IFingerprint code 3", Target::kFingerprint, 3, Fields(), STATUS_UNKNOWN_TRANSACTION},
            {"IFingerprint code 16777213", Target::kFingerprint, 16777213, Fields(),
             STATUS_UNKNOWN_TRANSACTION},
            {"ISession code 0", Target::kSession, 0, Fields(), STATUS_UNKNOWN_TRANSACTION},
            {"ISession code 33", Target::kSession, 33, Fields(), STATUS_UNKNOWN_TRANSACTION},
            {"ISession code 16777213", Target::kSession, 16777213, Fields(),
             STATUS_UNKNOWN_TRANSACTION},
            {"IFidoAuthenticationCallback code 0", Target::kCallback, 0, Fields(),
             STATUS_UNKNOWN_TRANSACTION},
            {"IFidoAuthenticationCallback code 2", Target::kCallback, 2, Fields(),
             STATUS_UNKNOWN_TRANSACTION},
            {"IFidoAuthenticationCallback code 16777213", Target::kCallback, 16777213, Fields(),
             STATUS_UNKNOWN_TRANSACTION},

            {"createSession without its second int", Target::kFingerprint, 2, Fields().int32(-1),
             STATUS_NOT_ENOUGH_DATA},
            // Where no binder object stands, a binder field reads as one of the wrong type.
            {"createSession without its callback", Target::kFingerprint, 2,
             Fields().int32(-1).int32(7), STATUS_BAD_TYPE},
            {"onPointerDown without its last float", Target::kSession, 12,
             Fields().int32(1).int32(2).int32(3).float32(1.5f), STATUS_NOT_ENOUGH_DATA},
            {"verifyUser without its byte array", Target::kSession, 32,
             Fields().nullBinder().int32(4).string("id"), STATUS_NOT_ENOUGH_DATA},
            {"onUserVerificationResult ending after the long", Target::kCallback, 1,
             Fields().int32(1).int64(2), STATUS_NOT_ENOUGH_DATA},

            {"enroll with its token marked absent", Target::kSession, 3, Fields().int32(0),
             STATUS_UNEXPECTED_NULL},
            {"onPointerDownWithContext marked absent before a body", Target::kSession, 18,
             Fields().parcelable(0, samplePointer()), STATUS_UNEXPECTED_NULL},

            {"removeEnrollments with a null int array", Target::kSession, 7, Fields().nullInts(),
             STATUS_UNEXPECTED_NULL},
            {"removeUserData with a null string", Target::kSession, 25,
             Fields().int32(1).nullString(), STATUS_UNEXPECTED_NULL},
            {"sendDataToHal with a null byte array", Target::kSession, 27,
             Fields().int32(1).nullBytes(), STATUS_UNEXPECTED_NULL},
            {"onUserVerificationResult with a null third field", Target::kCallback, 1,
             Fields().int32(1).int64(2).nullBytes().bytes({}), STATUS_UNEXPECTED_NULL},

            // The token's body claims a size too small for its own size word; had the context
            // after it been read, its 0 marker would have answered STATUS_UNEXPECTED_NULL.
            {"enrollWithContext whose token body fails", Target::kSession, 16,
             Fields().int32(1).int32(2).int32(0), STATUS_BAD_VALUE},
    };
    return table;
}

TEST_P(DispatchTest, RefusedRequestsNeverReachTheImplementation) {
    for (const Refusal& refusal : refusals()) {
        SCOPED_TRACE(refusal.name);
        Reply reply = send(refusal.target, refusal.code, refusal.fields);
        EXPECT_EQ(reply.status, refusal.status);
        // On the object's own binder a failed transaction hands out no reply at all.
        EXPECT_TRUE(isEmpty(reply.parcel.get()));
        // The count is not cleared between rows, so a request that gets through fails its own row
        // and the later ones; the first failing trace names the culprit.
        EXPECT_EQ(journal_->callCount(), 0u);
    }
}

// ---- well-formed requests ----

struct Accepted {
    const char* name;
    Target target;
    transaction_code_t code;
    Fields fields;
    Call call;  // what the implementation receives
    // Checks the whole reply, header to end. It may be given a null parcel, which nothing()
    // accepts and the other checkers report as a failure.
    void (*reply)(const AParcel*);
};

const std::vector<Accepted>& accepted() {
    // The values are picked to show damage in transit: 1 << 40 doesn't fit in 32 bits, and -1 and
    // -2 need their sign. A NaN differs from itself under == and -0.0f equals 0.0f, so those two
    // are floats for which a plain comparison says nothing about the bits.
    static const std::vector<Accepted> table = {
            {"createSession",
             Target::kFingerprint,
             2,
             Fields().int32(-1).int32(7).nullBinder(),
             {"createSession", {value(-1), value(7), Present{false}}},
             okHeaderThenBinder},
            {"onPointerDown",
             Target::kSession,
             12,
             Fields().int32(1).int32(-2).int32(3).float32(kNanWithPayload).float32(-0.0f),
             {"onPointerDown",
              {value(1), value(-2), value(3), value(kNanWithPayload), value(-0.0f)}},
             okHeaderAlone},
            // Any marker but 0 counts as present.
            {"onPointerDownWithContext marked 7",
             Target::kSession,
             18,
             Fields().parcelable(7, samplePointer()),
             {"onPointerDownWithContext", {value(samplePointer())}},
             okHeaderAlone},
            {"getFpOldData",
             Target::kSession,
             23,
             Fields(),
             {"getFpOldData", {}},
             okHeaderThenInts},
            {"verifyUser",
             Target::kSession,
             32,
             Fields().nullBinder().int32(4).string("ü✓").bytes({1, 0}),
             {"verifyUser", {Present{false}, value(4), value("ü✓"), value(Bytes{1, 0})}},
             okHeaderThenInt},
            {"onUserVerificationResult",
             Target::kCallback,
             1,
             Fields().int32(-1).int64(int64_t{1} << 40).bytes({}).bytes({7}),
             {"onUserVerificationResult",
              {value(-1), value(int64_t{1} << 40), value(Bytes{}), value(Bytes{7})}},
             nothing},
    };
    return table;
}

TEST_P(DispatchTest, WellFormedRequestsReachTheImplementationAndAreAnswered) {
    for (const Accepted& request : accepted()) {
        SCOPED_TRACE(request.name);
        Reply reply = send(request.target, request.code, request.fields);
        EXPECT_EQ(reply.status, STATUS_OK);
        // Comparing with a list of one demands exactly one call, with these arguments, since the
        // previous row. A request dispatched twice would fail here.
        EXPECT_EQ(journal_->takeCalls(), std::vector<Call>{request.call});
        request.reply(reply.parcel.get());
    }
}

// Both tables run on both paths, so a refusal or reply that differs between the object's own
// binder and a remote one fails in just one of the two named runs.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, DispatchTest, testing::Values(Path::kLocal, Path::kRemote),
                         pathName);

}  // namespace
