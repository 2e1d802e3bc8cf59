// Local binders: references, user data, weak references, classes, the interface token.

#include <android/binder_ibinder.h>
#include <android/binder_stability.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "test_binders.h"

using namespace testing_binders;

// The state belongs to the test and outlives the binder, so its destroyed count can still be read
// after the last reference is gone.
TEST(LocalBinder, LastStrongReferenceDestroysUserDataOnce) {
    State state;
    AIBinder* binder = newBinder(&state);
    EXPECT_EQ(AIBinder_getUserData(binder), &state);
    // A new binder comes with one strong reference, which the test owns and has to give back.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 1);
    AIBinder_incStrong(binder);
    EXPECT_EQ(AIBinder_debugGetRefCount(binder), 2);
    AIBinder_decStrong(binder);
    EXPECT_EQ(state.destroyed, 0);
    AIBinder_decStrong(binder);
    EXPECT_EQ(state.destroyed, 1);
    AIBinder_incStrong(nullptr);  // accepted, does nothing
    AIBinder_decStrong(nullptr);
}

TEST(LocalBinder, WeakReferencePromotesOnlyWhileAlive) {
    State state;
    AIBinder* binder = newBinder(&state);
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    // A successful promotion adds a strong reference of its own. Unless it is released, the next
    // decStrong would not be the last and the user data would live on.
    AIBinder* promoted = AIBinder_Weak_promote(weak);
    EXPECT_EQ(promoted, binder);
    AIBinder_decStrong(promoted);
    AIBinder_decStrong(binder);
    EXPECT_EQ(state.destroyed, 1);
    // The weak reference outlasts the binder: it can still be asked, answers null, and is deleted
    // separately.
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    AIBinder_Weak_delete(weak);
    AIBinder_Weak_delete(nullptr);
}

TEST(LocalBinder, AssociatesOnlyItsOwnClass) {
    State state;
    AIBinder* binder = newBinder(&state);
    EXPECT_TRUE(AIBinder_associateClass(binder, testClass()));
    // A refused class leaves the binder's own in place, as the getClass check below confirms.
    EXPECT_FALSE(AIBinder_associateClass(binder, otherClass()));
    EXPECT_FALSE(AIBinder_associateClass(nullptr, testClass()));
    EXPECT_EQ(AIBinder_getClass(binder), testClass());
    EXPECT_STREQ(AIBinder_Class_getDescriptor(testClass()), "test.platform.IEcho");
    EXPECT_FALSE(AIBinder_isRemote(binder));
    EXPECT_TRUE(AIBinder_isAlive(binder));
    EXPECT_EQ(AIBinder_ping(binder), STATUS_OK);
    AIBinder_decStrong(binder);
}

TEST(LocalBinder, RecordsVintfStability) {
    State state;
    AIBinder* binder = newBinder(&state);
    EXPECT_FALSE(binder_host::isVintfStable(binder));
    AIBinder_markVintfStability(binder);
    EXPECT_TRUE(binder_host::isVintfStable(binder));
    AIBinder_decStrong(binder);
}

TEST(LocalTransaction, RunsOnCallersThreadWithRequestAfterToken) {
    State state;
    AIBinder* binder = newBinder(&state);
    int32_t answer = 0;
    // The argument 41 comes back as 42, which shows that the class reads the request from just
    // after the token and not from its start.
    EXPECT_EQ(call(binder, kAddOne, 41, &answer), STATUS_OK);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(call(binder, kRecord, 7, nullptr, nullptr, FLAG_ONEWAY), STATUS_OK);
    EXPECT_EQ(state.recorded, std::vector<int32_t>{7});  // already ran: same thread
    EXPECT_EQ(call(binder, kWhoCalls, 0, &answer), STATUS_OK);
    // With no other process involved, the caller's uid is this process's own.
    EXPECT_EQ(answer, static_cast<int32_t>(getuid()));
    AIBinder_decStrong(binder);
}

TEST(LocalTransaction, TakesRequestAndGivesNoReplyOnFailure) {
    State state;
    AIBinder* binder = newBinder(&state);
    AParcel* in = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(binder, &in), STATUS_OK);
    // A marker that is not null, so that even a null written to out on failure would show. It is
    // compared and never dereferenced.
    AParcel* out = reinterpret_cast<AParcel*>(0x1);  // must stay untouched
    EXPECT_EQ(AIBinder_transact(binder, 99, &in, &out, 0), STATUS_UNKNOWN_TRANSACTION);
    // The request is taken even when the call fails, so the test has nothing left to delete.
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, reinterpret_cast<AParcel*>(0x1));
    AIBinder_decStrong(binder);
}

// Writes an int32 at a position inside a request's token, then moves back to its end.
template <int32_t kAt>
void writeOverToken(AParcel* in, AIBinder*) {
    // Only the token has been written at this point, so the size is also the position where the
    // arguments start. Without the return to it, the caller's next write would land inside the
    // token as well. The position is a template parameter so that each instance is a plain
    // function that fits Case::spoil.
    const int32_t end = AParcel_getDataSize(in);
    AParcel_setDataPosition(in, kAt);
    AParcel_writeInt32(in, 0x12345678);
    AParcel_setDataPosition(in, end);
}

// Replaces the request's bytes with a request prepared for other.
void unmarshalOtherToken(AParcel* in, AIBinder* other) {
    // The marshalled bytes are a copy, so the other parcel can be deleted before they are put into
    // this one. A failed ASSERT here leaves only this helper, and the case in the caller goes on.
    AParcel* theirs = nullptr;
    ASSERT_EQ(AIBinder_prepareTransaction(other, &theirs), STATUS_OK);
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(theirs)));
    ASSERT_EQ(AParcel_marshal(theirs, bytes.data(), 0, bytes.size()), STATUS_OK);
    AParcel_delete(theirs);
    ASSERT_EQ(AParcel_unmarshal(in, bytes.data(), bytes.size()), STATUS_OK);
    // Places the argument that the caller writes next after the new token, so the token is the
    // only thing wrong with the request.
    AParcel_setDataPosition(in, static_cast<int32_t>(bytes.size()));
}

// Each case ends in the same well-formed call of kAddOne with an argument, so the refusal can come
// only from the token. Both binders share one State, so a call that reached either of them would
// show in its count.
TEST(LocalTransaction, TokenIsChecked) {
    State state;
    AIBinder* binder = newBinder(&state);
    AIBinder* other = newBinder(&state, otherClass());
    struct Case {
        const char* name;
        AIBinder* preparedFor;                        // null: no token at all
        void (*spoil)(AParcel* in, AIBinder* other);  // applied after preparing, may be null
    };
    // A request prepared for the binder itself is refused once its token is written over.
    for (const Case& c :
         {Case{"missing token", nullptr, nullptr}, Case{"other interface", other, nullptr},
          Case{"partition word written over", binder, writeOverToken<8>},
          Case{"descriptor written over", binder, writeOverToken<20>},
          Case{"other interface's token unmarshalled in", binder, unmarshalOtherToken}}) {
        SCOPED_TRACE(c.name);
        AParcel* in = nullptr;
        if (c.preparedFor != nullptr) {
            ASSERT_EQ(AIBinder_prepareTransaction(c.preparedFor, &in), STATUS_OK);
        } else {
            in = AParcel_create();
        }
        if (c.spoil != nullptr) c.spoil(in, other);
        AParcel_writeInt32(in, 1);
        AParcel* out = nullptr;
        // The count is compared around the call to show that the request is refused before the
        // class sees it, not by the class itself.
        const int before = state.transactions;
        EXPECT_EQ(AIBinder_transact(binder, kAddOne, &in, &out, 0), STATUS_BAD_TYPE);
        EXPECT_EQ(state.transactions, before);
        EXPECT_EQ(out, nullptr);
    }
    AIBinder_decStrong(other);
    AIBinder_decStrong(binder);
}

TEST(LocalTransaction, CodesOutsideTheInterfaceRangeNeverReachTheClass) {
    State state;
    AIBinder* binder = newBinder(&state);
    // Interface codes run from 1 to 0x00ffffff, so 0 and 0x01000000 are the nearest ones outside.
    // These requests carry no token, yet the status is not STATUS_BAD_TYPE: the code is judged
    // before the token.
    for (transaction_code_t code : {0u, 0x01000000u, 0x5f000000u, 0xffffffffu}) {
        AParcel* in = AParcel_create();
        AParcel* out = nullptr;
        EXPECT_EQ(AIBinder_transact(binder, code, &in, &out, 0), STATUS_UNKNOWN_TRANSACTION)
                << code;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(state.transactions, 0);
    AIBinder_decStrong(binder);
}

TEST(DeathRecipient, LocalBindersCannotBeLinked) {
    State state;
    AIBinder* binder = newBinder(&state);
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) {});
    // A local binder lives in the process that would be told of its death, so the link is refused.
    // The recipient remains the test's to delete.
    EXPECT_EQ(AIBinder_linkToDeath(binder, recipient, nullptr), STATUS_INVALID_OPERATION);
    AIBinder_DeathRecipient_delete(recipient);
    AIBinder_decStrong(binder);
}
