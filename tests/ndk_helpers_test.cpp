// The ndk helper classes: binder holders, shared ownership of interface objects, the stub and
// proxy bases with their class hooks, and the parcel allocators and value helpers.

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>
#include <binder_host/binder_host.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

std::atomic<int> gPlainDestroyed{0};

// Refuses every transaction code. The classes that use it exist for their lifetime and user data,
// not for calls.
binder_status_t unknownTransaction(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// Binders of this class carry no user data.
const AIBinder_Class* plainClass() {
    // The function-local static defines the class once, on first use, even with several threads.
    // The create hook returns null, so these binders have null user data, which the asInterface
    // and hook tests further down depend on.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
            "ndk.helpers.test.IPlain", [](void*) -> void* { return nullptr; },
            [](void*) { ++gPlainDestroyed; }, unknownTransaction);
    return clazz;
}

// The result carries one strong reference that the caller must adopt, usually by passing it
// straight to a SpAIBinder.
AIBinder* newPlainBinder() {
    return AIBinder_new(plainClass(), nullptr);
}

// What a pipe's read end has received so far once its write end is closed.
std::string drain(int fd) {
    // read returns 0 only when every copy of the write end is closed. Until then this loop blocks,
    // so callers must close or reset the write end first.
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

struct Pipe {
    ndk::ScopedFileDescriptor readEnd, writeEnd;
    Pipe() {
        int fds[2];
        // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(pipe(fds), 0);
        readEnd.set(fds[0]);
        writeEnd.set(fds[1]);
    }
};

// ---- SpAIBinder ----

TEST(SpAIBinder, CopiesAddReferencesAndEveryHolderReleasesItsOwn) {
    AIBinder* raw = newPlainBinder();
    // A weak reference does not count as a strong one, so the counts below show only the
    // SpAIBinder holders, while the weak one tells whether the binder is still alive.
    ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(raw));
    {
        ndk::SpAIBinder first(raw);  // takes over the reference AIBinder_new gave
        EXPECT_EQ(AIBinder_debugGetRefCount(raw), 1);
        ndk::SpAIBinder copy(first);
        ndk::SpAIBinder assigned;
        assigned = first;
        // One reference each for first, copy and assigned.
        EXPECT_EQ(AIBinder_debugGetRefCount(raw), 3);
        EXPECT_TRUE(copy == first && assigned == first && copy != ndk::SpAIBinder());

        // Self-assignment must not release the reference before taking it again. The move that
        // follows passes on copy's reference without adding one, so the count remains 3 and copy
        // ends up null.
        const ndk::SpAIBinder& itself = assigned;
        assigned = itself;  // no change
        ndk::SpAIBinder moved(std::move(copy));
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(AIBinder_debugGetRefCount(raw), 3);

        // Clearing moved and overwriting assigned with an empty holder gives back two references,
        // 3 to 1, leaving only first.
        moved.set(nullptr);
        assigned = ndk::SpAIBinder();
        EXPECT_EQ(AIBinder_debugGetRefCount(raw), 1);
        // The promoted holder is a temporary that gives its strong reference back at the end of
        // the statement, so the closing brace still performs the last release.
        EXPECT_NE(weak.promote().get(), nullptr);
    }
    EXPECT_EQ(weak.promote().get(), nullptr);
}

TEST(SpAIBinder, CopyOfEmptyStaysEmpty) {
    // Copying, assigning and promoting must each cope with a null pointer, since there is no
    // binder whose count could be raised.
    ndk::SpAIBinder empty;
    ndk::SpAIBinder copy(empty);
    EXPECT_EQ(copy.get(), nullptr);
    copy = empty;
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(ndk::ScopedAIBinder_Weak().promote().get(), nullptr);
}

TEST(SpAIBinder, GetRReceivesAReferenceTheHolderOwns) {
    AIBinder* raw = newPlainBinder();
    ndk::SpAIBinder holder;
    *holder.getR() = raw;
    EXPECT_EQ(holder.get(), raw);
    // The pointer written through getR is adopted without another increment. The count of 1 is the
    // reference from AIBinder_new, which the holder's destructor gives back.
    EXPECT_EQ(AIBinder_debugGetRefCount(raw), 1);
}

// A binder whose destruction rewrites the holder that is releasing it.
ndk::SpAIBinder* gVictim = nullptr;
// Both pointers are set only inside the death test's statement, which runs in a child process, so
// they stay null in the parent.
AIBinder* gIntruder = nullptr;

const AIBinder_Class* intrusiveClass() {
    // The destroy hook writes through the victim's getR, so the holder's pointer changes while
    // that same holder is in the middle of dropping its last reference.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
            "ndk.helpers.test.IIntrusive", [](void*) -> void* { return nullptr; },
            [](void*) { *gVictim->getR() = gIntruder; }, unknownTransaction);
    return clazz;
}

TEST(SpAIBinderDeathTest, HolderChangedWhileReleasingAborts) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // threads of the parent process cannot leave it with locks held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The victim has the only reference, so set(nullptr) destroys the binder, whose hook stores
    // gIntruder in the victim. The holder must notice that its pointer is no longer the one it was
    // releasing, and abort. The pattern accepts any line number in the header.
    EXPECT_DEATH(
            {
                ndk::SpAIBinder victim(AIBinder_new(intrusiveClass(), nullptr));
                gVictim = &victim;
                gIntruder = newPlainBinder();
                victim.set(nullptr);
            },
            "binder_auto_utils\\.h:[0-9]+: Race detected\\.");
}

// ---- scoped resources ----

static_assert(!std::is_copy_constructible_v<ndk::ScopedAStatus>);
// Two holders of one C object would both delete it, so copying has to fail at compile time.
static_assert(!std::is_copy_assignable_v<ndk::ScopedAParcel>);
static_assert(std::is_nothrow_move_constructible_v<ndk::ScopedAStatus>);

TEST(ScopedAStatus, FactoriesAndAccessors) {
    // One row per factory. The expected values also cover the accessors a factory does not set: a
    // service-specific error, for instance, still reports STATUS_OK as its transport status, and a
    // transport failure reports 0 as its service-specific code.
    struct Case {
        const char* name;
        ndk::ScopedAStatus status;
        bool ok;
        binder_exception_t exception;
        binder_status_t code;
        int32_t serviceSpecific;
        std::string message;
    };
    // A plain array builds each row in place. A container filled from an initializer list would
    // need to copy the rows, which the move-only status forbids.
    Case cases[] = {
            {"ok", ndk::ScopedAStatus::ok(), true, EX_NONE, STATUS_OK, 0, ""},
            {"fromStatus OK", ndk::ScopedAStatus::fromStatus(STATUS_OK), true, EX_NONE, STATUS_OK,
             0, ""},
            {"fromStatus", ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT), false,
             EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT, 0, ""},
            {"exception", ndk::ScopedAStatus::fromExceptionCode(EX_SECURITY), false, EX_SECURITY,
             STATUS_OK, 0, ""},
            {"exception with message",
             ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "bad id"), false,
             EX_ILLEGAL_ARGUMENT, STATUS_OK, 0, "bad id"},
            {"service specific", ndk::ScopedAStatus::fromServiceSpecificError(7), false,
             EX_SERVICE_SPECIFIC, STATUS_OK, 7, ""},
            {"service specific with message",
             ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(-3, "sensor busy"), false,
             EX_SERVICE_SPECIFIC, STATUS_OK, -3, "sensor busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status.isOk(), c.ok);
        EXPECT_EQ(c.status.getExceptionCode(), c.exception);
        EXPECT_EQ(c.status.getStatus(), c.code);
        EXPECT_EQ(c.status.getServiceSpecificError(), c.serviceSpecific);
        EXPECT_EQ(c.status.getMessage(), c.message);
        EXPECT_FALSE(c.status.getDescription().empty());
        // Searching for an empty string succeeds at position 0 in any text, so the check means
        // something only for rows with a message.
        if (!c.message.empty()) {
            EXPECT_NE(c.status.getDescription().find(c.message), std::string::npos);
        }
    }
}

TEST(ScopedAStatus, OwnershipMovesReleasesAndReplaces) {
    ndk::ScopedAStatus first = ndk::ScopedAStatus::fromServiceSpecificError(1);
    // The move leaves first without a status. The accessors must accept that state, and isOk
    // reports it as a failure instead of dereferencing null.
    ndk::ScopedAStatus second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_FALSE(first.isOk());  // a holder without a status is not OK
    EXPECT_EQ(second.getServiceSpecificError(), 1);

    second.set(AStatus_newOk());  // the old status is deleted (the sanitizers check)
    EXPECT_TRUE(second.isOk());
    second = ndk::ScopedAStatus::fromExceptionCode(EX_ILLEGAL_STATE);
    EXPECT_EQ(second.getExceptionCode(), EX_ILLEGAL_STATE);

    // After release the holder has nothing to delete, so the raw status must be deleted by hand or
    // it leaks.
    AStatus* released = second.release();
    EXPECT_EQ(second.get(), nullptr);
    AStatus_delete(released);

    // set deletes the first parcel before keeping the second, and reset deletes the second. The
    // holder is then null, so its destructor has nothing left to free.
    ndk::ScopedAParcel parcel(AParcel_create());
    parcel.set(AParcel_create());
    parcel.reset();
    EXPECT_EQ(parcel.get(), nullptr);
}

// Deleting the recipient ends its links, which is where their cookies are freed.
TEST(ScopedAIBinder_DeathRecipient, DeletesItsRecipientUnlessReleased) {
    binder_host::ContextPair pair;
    ndk::SpAIBinder local(newPlainBinder());
    ndk::SpAIBinder remote(pair.remoteOf(local.get()));
    ASSERT_NE(remote.get(), nullptr);
    // The cookie is the address of the ended counter. That variable is declared outside both inner
    // scopes, so it is still valid when a recipient's deletion calls this hook.
    const auto countEnded = [](void* cookie) { ++*static_cast<int*>(cookie); };
    int ended = 0;
    {
        ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void*) {}));
        AIBinder_DeathRecipient_setOnUnlinked(recipient.get(), countEnded);
        ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient.get(), &ended), STATUS_OK);
        // Moving the recipient must not end its link, so ended stays 0. When the scope closes,
        // moved deletes the recipient once and the emptied holder deletes nothing, which gives
        // exactly 1.
        ndk::ScopedAIBinder_DeathRecipient moved(std::move(recipient));
        EXPECT_EQ(recipient.get(), nullptr);
        EXPECT_EQ(ended, 0);
    }
    EXPECT_EQ(ended, 1);

    AIBinder_DeathRecipient* kept = nullptr;
    {
        ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void*) {}));
        AIBinder_DeathRecipient_setOnUnlinked(recipient.get(), countEnded);
        ASSERT_EQ(AIBinder_linkToDeath(remote.get(), recipient.get(), &ended), STATUS_OK);
        // Once released, the recipient survives the end of the scope and its link stays in place,
        // so ended is still 1. The explicit delete below ends the link and brings it to 2.
        kept = recipient.release();
    }
    EXPECT_EQ(ended, 1);
    AIBinder_DeathRecipient_delete(kept);
    EXPECT_EQ(ended, 2);
}

TEST(ScopedFileDescriptor, ClosesOnDestructionUnlessReleased) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ndk::ScopedFileDescriptor readEnd(fds[0]);
    { ndk::ScopedFileDescriptor writeEnd(fds[1]); }
    // An empty result proves the descriptor was closed by the scope above. If it were still open,
    // drain would block instead of failing.
    EXPECT_EQ(drain(readEnd.get()), "");  // EOF: the write end is closed

    ASSERT_EQ(pipe(fds), 0);
    ndk::ScopedFileDescriptor kept(fds[0]);
    {
        ndk::ScopedFileDescriptor writeEnd(fds[1]);
        // release returns the descriptor number and leaves it open, so the byte written after the
        // scope must still arrive. The test then owns it and closes it by hand, without which
        // drain would not see the end of the data.
        EXPECT_EQ(writeEnd.release(), fds[1]);
    }
    EXPECT_EQ(write(fds[1], "x", 1), 1);
    close(fds[1]);
    EXPECT_EQ(drain(kept.get()), "x");
}

// ---- SharedRefBase ----

struct Counted : ndk::SharedRefBase {
    // The counter lives outside the object, so a test can still read it after the destructor has
    // run.
    explicit Counted(int value, std::atomic<int>* destroyed) : value(value), destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int value;
    std::atomic<int>* destroyed;
};

// Adds nothing to the base, so the abort checks in the base destructor are all that the misuse
// tests exercise.
struct Bare : ndk::SharedRefBase {};

TEST(SharedRefBase, MakeAndRefShareOneControlBlock) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<Counted> made = ndk::SharedRefBase::make<Counted>(42, &destroyed);
    EXPECT_EQ(made->value, 42);
    EXPECT_EQ(made.use_count(), 1);

    // ref must hand out a pointer that shares ownership with the one make returned. A second,
    // independent control block would delete the object twice. The use count of 3 covers made,
    // again and constant, the last obtained through the const overload.
    std::shared_ptr<Counted> again = made->ref<Counted>();
    std::shared_ptr<const Counted> constant = static_cast<const Counted&>(*made).ref<Counted>();
    EXPECT_EQ(again, made);
    EXPECT_EQ(constant.get(), made.get());
    EXPECT_EQ(made.use_count(), 3);

    // Dropping the owner that make returned is not special: the object lives until the last
    // pointer goes, even when that one is a pointer to const.
    made.reset();
    again.reset();
    EXPECT_EQ(destroyed, 0);
    constant.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedRefBaseDeathTest, MisuseAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A plain local object never gets a shared owner, and the base destructor treats that as an
    // error.
    EXPECT_DEATH({ Bare neverOwned; },
                 "binder_interface_utils\\.h:[0-9]+: SharedRefBase: no ref created during "
                 "lifetime");
    // Here ref gives a stack object a shared owner declared in the outer scope. When the inner
    // scope ends, the destructor finds that owner still alive and aborts, before owner could later
    // delete memory that was never on the heap.
    EXPECT_DEATH(
            {
                std::shared_ptr<Bare> owner;
                {
                    Bare outlivedByOwner;
                    owner = outlivedByOwner.ref<Bare>();
                }
            },
            "binder_interface_utils\\.h:[0-9]+: SharedRefBase: destructed but still able to "
            "lock weak_ptr\\. Is this object double-owned\\?");
}

// ---- stubs, proxies and the class hooks ----

class ITest : public ndk::ICInterface {};

binder_status_t testOnTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

const AIBinder_Class* testClass() {
    // defineClass supplies the create, destroy, dump and shell hooks, so binders of this class
    // must be created with an ICInterface pointer as their argument. The static keeps it to one
    // definition per process.
    static const AIBinder_Class* clazz =
            ndk::ICInterface::defineClass("ndk.helpers.test.ITest", testOnTransact);
    return clazz;
}

class TestStub : public ndk::BnCInterface<ITest> {
  public:
    explicit TestStub(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    ~TestStub() override { ++*destroyed; }

    // Counts createBinder calls, which shows whether asBinder reused a live binder or made a new
    // one. It is atomic because one test calls asBinder from several threads.
    std::atomic<int> bindersCreated{0};

  protected:
    ndk::SpAIBinder createBinder() override {
        ++bindersCreated;
        // The argument crosses the C interface as void*, so it has to be exactly the ICInterface
        // pointer that the class hooks cast back to. The explicit cast fixes the address
        // regardless of how the bases are laid out.
        return ndk::SpAIBinder(AIBinder_new(testClass(), static_cast<ndk::ICInterface*>(this)));
    }

  private:
    std::atomic<int>* destroyed;
};

// Serves dump and shell requests.
class TalkativeStub : public TestStub {
  public:
    using TestStub::TestStub;
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        std::string text = "dump";
        // Arguments are appended with one space each, so {"-a", "--verbose"} gives "dump -a
        // --verbose". With numArgs 0 the loop does not touch args, which may then be null.
        for (uint32_t i = 0; i < numArgs; ++i) text += std::string(" ") + args[i];
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return STATUS_OK;
    }
    binder_status_t handleShellCommand(int, int out, int, const char**, uint32_t argc) override {
        EXPECT_EQ(write(out, "cmd", 3), 3);
        // Returns the argument count as the status, so a caller can see that both the count and
        // the hook's result pass through unchanged.
        return static_cast<binder_status_t>(argc);
    }
};

class BnCInterfaceTest : public ::testing::Test {
  protected:
    // Declared before stub so that it is destroyed after it, because the stub's destructor still
    // increments it.
    std::atomic<int> destroyed{0};
    std::shared_ptr<TestStub> stub = ndk::SharedRefBase::make<TestStub>(&destroyed);
};

TEST_F(BnCInterfaceTest, SameBinderWhileReferencedThenANewOne) {
    EXPECT_FALSE(stub->isRemote());
    ndk::SpAIBinder first = stub->asBinder();
    ASSERT_NE(first.get(), nullptr);
    // Comparing with a second asBinder call shows that the live binder is reused; the creation
    // count of 1 confirms it.
    EXPECT_EQ(stub->asBinder(), first);
    EXPECT_EQ(stub->bindersCreated, 1);
    EXPECT_EQ(stub.use_count(), 2);  // the binder's record owns the stub too
    EXPECT_EQ(ndk::ICInterface::asInterface(first.get()), stub);

    // first held the only strong reference, so the stub itself must not own its binder. If it did,
    // stub and binder would keep each other alive for ever.
    first.set(nullptr);  // the binder dies, its record lets go of the stub
    EXPECT_EQ(stub.use_count(), 1);
    EXPECT_EQ(destroyed, 0);

    // The old binder is gone for good, so asBinder has to call createBinder again and bring the
    // count to 2. The new binder leads back to the same stub.
    ndk::SpAIBinder second = stub->asBinder();
    EXPECT_NE(second.get(), nullptr);
    EXPECT_EQ(stub->bindersCreated, 2);
    EXPECT_EQ(ndk::ICInterface::asInterface(second.get()), stub);
}

TEST_F(BnCInterfaceTest, StubGoesWithItsLastBinder) {
    ndk::SpAIBinder binder = stub->asBinder();
    // The reverse order of the test above: the last outside pointer goes first, and the binder's
    // record alone keeps the stub alive. Releasing the binder then destroys the stub exactly once.
    stub.reset();
    EXPECT_EQ(destroyed, 0);
    binder.set(nullptr);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(BnCInterfaceTest, ConcurrentFirstCallsCreateOneBinder) {
    // Sized up front so each thread writes its own element and nothing reallocates under the
    // references the threads hold. The stored results also keep the first binder alive, so a
    // slower thread must find it instead of creating another.
    std::vector<ndk::SpAIBinder> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] { result = stub->asBinder(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(stub->bindersCreated, 1);
    for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

TEST(ICInterface, AsInterfaceNeedsALocalBinderWithAnObject) {
    EXPECT_EQ(ndk::ICInterface::asInterface(nullptr), nullptr);
    // This binder is local and valid but has null user data, so there is no interface object to
    // return.
    ndk::SpAIBinder plain(newPlainBinder());
    EXPECT_EQ(ndk::ICInterface::asInterface(plain.get()), nullptr);
}

TEST(ICInterface, DefineClassFailsQuietly) {
    // A missing transaction handler yields a null class for the caller to check, not an abort.
    EXPECT_EQ(ndk::ICInterface::defineClass("ndk.helpers.test.INone", nullptr), nullptr);
}

TEST(ICInterfaceData, HooksAnswerDeadObjectWithoutAnObject) {
    ndk::SpAIBinder plain(newPlainBinder());
    // The cast gives both list entries the type AIBinder*; a bare nullptr would stop the compiler
    // from deducing the list's element type. The hooks are called directly, so they must check for
    // themselves both a null binder and one without an object.
    for (AIBinder* binder : {static_cast<AIBinder*>(nullptr), plain.get()}) {
        SCOPED_TRACE(binder == nullptr ? "null binder" : "binder without user data");
        EXPECT_EQ(ndk::ICInterface::ICInterfaceData::onDump(binder, 1, nullptr, 0),
                  STATUS_DEAD_OBJECT);
        EXPECT_EQ(
                ndk::ICInterface::ICInterfaceData::handleShellCommand(binder, 0, 1, 2, nullptr, 0),
                STATUS_DEAD_OBJECT);
    }
}

TEST(ICInterfaceData, DumpAndShellReachTheObject) {
    std::atomic<int> destroyed{0};
    // Both pipes are declared outside the inner block so they can be read after the stubs are
    // gone. The few bytes written fit in a pipe's buffer, so writing before anyone reads does not
    // block.
    Pipe quiet, talkative;
    const char* args[] = {"-a", "--verbose"};
    {
        auto plainStub = ndk::SharedRefBase::make<TestStub>(&destroyed);
        auto talkingStub = ndk::SharedRefBase::make<TalkativeStub>(&destroyed);
        ndk::SpAIBinder plainBinder = plainStub->asBinder();
        ndk::SpAIBinder talkingBinder = talkingStub->asBinder();

        // A stub that overrides neither method answers both requests with STATUS_OK and writes
        // nothing, which the empty quiet pipe confirms later.
        EXPECT_EQ(AIBinder_dump(plainBinder.get(), quiet.writeEnd.get(), args, 2), STATUS_OK);
        EXPECT_EQ(binder_host::shellCommand(plainBinder.get(), 0, quiet.writeEnd.get(), 2, args, 2),
                  STATUS_OK);
        EXPECT_EQ(AIBinder_dump(talkingBinder.get(), talkative.writeEnd.get(), args, 2), STATUS_OK);
        // The result 2 is the argument count that TalkativeStub returns as its status.
        EXPECT_EQ(binder_host::shellCommand(talkingBinder.get(), 0, talkative.writeEnd.get(), 2,
                                            args, 2),
                  2);
        // A proxy's dump goes to its binder.
        auto proxy = ndk::SharedRefBase::make<ndk::BpCInterface<ITest>>(talkingBinder);
        EXPECT_EQ(proxy->dump(talkative.writeEnd.get(), nullptr, 0), STATUS_OK);
    }
    // The Pipe objects still hold the write ends, so both must be closed here or drain would wait
    // for ever.
    quiet.writeEnd.reset();
    talkative.writeEnd.reset();
    EXPECT_EQ(drain(quiet.readEnd.get()), "");
    // Three writes in call order, with no separators: "dump -a --verbose" from the dump, "cmd"
    // from the shell command, and "dump" from the proxy's dump without arguments.
    EXPECT_EQ(drain(talkative.readEnd.get()), "dump -a --verbosecmddump");
    // Binders and proxy also own the stubs, so both destructors have run only because the inner
    // block released all of them.
    EXPECT_EQ(destroyed, 2);
}

TEST(BpCInterface, HoldsOneReferenceAndHandsOutItsBinder) {
    std::atomic<int> destroyed{0};
    auto stub = ndk::SharedRefBase::make<TestStub>(&destroyed);
    ndk::SpAIBinder binder = stub->asBinder();
    {
        auto proxy = ndk::SharedRefBase::make<ndk::BpCInterface<ITest>>(binder);
        // One reference is the test's own and one is the proxy's. The proxy's goes away with it,
        // which brings the count back to 1.
        EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 2);
        EXPECT_EQ(proxy->asBinder(), binder);
        // Being remote is a property of the binder, not of the proxy class: a proxy around a local
        // binder reports false.
        EXPECT_FALSE(proxy->isRemote());
    }
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), 1);
}

TEST(BpCInterface, RemoteBinderIsRemote) {
    std::atomic<int> destroyed{0};
    binder_host::ContextPair pair;
    auto stub = ndk::SharedRefBase::make<TestStub>(&destroyed);
    ndk::SpAIBinder remote(pair.remoteOf(stub->asBinder().get()));
    ASSERT_NE(remote.get(), nullptr);
    // Wraps the binder as seen from the other context of the pair, so the same proxy class that
    // reported false for a local binder must now report true.
    auto proxy = ndk::SharedRefBase::make<ndk::BpCInterface<ITest>>(remote);
    EXPECT_TRUE(proxy->isRemote());
    EXPECT_EQ(ndk::ICInterface::asInterface(remote.get()), nullptr);  // no object on this side
}

// ---- allocators ----

TEST(Allocators, StringRefusesNullAndEmptyLengthsAndSizesExactly) {
    std::string text = "previous text";
    char* buffer = nullptr;
    // The length counts the terminating zero, so 0 leaves no room even for an empty string and is
    // refused just like -1, the null length. A refusal must change neither the string nor the
    // buffer pointer.
    for (int32_t length : {-1, 0}) {
        EXPECT_FALSE(ndk::AParcel_stdStringAllocator(&text, length, &buffer));
        EXPECT_EQ(text, "previous text");
        EXPECT_EQ(buffer, nullptr);
    }
    // Length 4 means three characters and the terminator, so "previous text" is cut to "pre".
    ASSERT_TRUE(ndk::AParcel_stdStringAllocator(&text, 4, &buffer));  // shrinks
    EXPECT_EQ(text, "pre");
    EXPECT_EQ(buffer, text.data());

    std::string grown = "ab";
    ASSERT_TRUE(ndk::AParcel_stdStringAllocator(&grown, 5, &buffer));
    // Length 5 gives four characters: "ab" and two zero bytes. The explicit size is needed because
    // a string built from the literal alone would stop at its first zero.
    EXPECT_EQ(grown, std::string("ab\0\0", 4));
    // Length 1 is the terminator alone, the smallest accepted length, and gives an empty string.
    ASSERT_TRUE(ndk::AParcel_stdStringAllocator(&grown, 1, &buffer));
    EXPECT_EQ(grown, "");
}

TEST(Allocators, VectorRefusesNullAndSizesExactly) {
    std::vector<int32_t> ints = {1, 2, 3, 4, 5};
    int32_t* intBuffer = nullptr;
    EXPECT_FALSE(ndk::AParcel_stdVectorAllocator<int32_t>(&ints, -1, &intBuffer));
    EXPECT_EQ(ints.size(), 5u);
    // Here the length is a plain element count. Shrinking keeps the leading elements, growing
    // fills with zeros, and 0 is a valid empty array, unlike the string allocator's 0.
    ASSERT_TRUE(ndk::AParcel_stdVectorAllocator<int32_t>(&ints, 2, &intBuffer));
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(intBuffer, ints.data());
    ASSERT_TRUE(ndk::AParcel_stdVectorAllocator<int32_t>(&ints, 4, &intBuffer));
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 2, 0, 0}));
    ASSERT_TRUE(ndk::AParcel_stdVectorAllocator<int32_t>(&ints, 0, &intBuffer));
    EXPECT_TRUE(ints.empty());

    // The byte instance fills the unsigned vector byte[] lives in.
    std::vector<uint8_t> bytes = {0xff, 0x80};
    int8_t* byteBuffer = nullptr;
    EXPECT_FALSE(ndk::AParcel_stdVectorAllocator<int8_t>(&bytes, -1, &byteBuffer));
    ASSERT_TRUE(ndk::AParcel_stdVectorAllocator<int8_t>(&bytes, 3, &byteBuffer));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xff, 0x80, 0x00}));
    EXPECT_EQ(static_cast<void*>(byteBuffer), static_cast<void*>(bytes.data()));
    // The signed buffer points at the unsigned vector's own bytes, so 0xff reads back as -1
    // without any copy or conversion.
    EXPECT_EQ(byteBuffer[0], -1);
}

// Null except while the allocator test runs, so Tracked objects destroyed at other times record
// nothing. The test resets it before its local list goes away.
std::vector<int>* gDestroyedIds = nullptr;

struct Tracked {
    // The value -1 marks an element that was default-constructed and not numbered by the test.
    int id = -1;
    ~Tracked() {
        if (gDestroyedIds != nullptr) gDestroyedIds->push_back(id);
    }
};

TEST(Allocators, ExternalVectorShrinksFromTheBackAndGrowsWithDefaults) {
    std::vector<int> destroyedIds;
    std::vector<Tracked> vector(4);
    for (int i = 0; i < 4; ++i) vector[i].id = i;
    gDestroyedIds = &destroyedIds;

    EXPECT_FALSE(ndk::AParcel_stdVectorExternalAllocator<Tracked>(&vector, -1));
    EXPECT_EQ(vector.size(), 4u);
    ASSERT_TRUE(ndk::AParcel_stdVectorExternalAllocator<Tracked>(&vector, 1));
    // Going from 4 elements to 1 must destroy ids 3, 2, 1 in that order. Recording ids in the
    // destructor makes the order visible, which the final size alone would not.
    EXPECT_EQ(destroyedIds, (std::vector<int>{3, 2, 1}));
    ASSERT_EQ(vector.size(), 1u);
    EXPECT_EQ(vector[0].id, 0);

    destroyedIds.clear();
    ASSERT_TRUE(ndk::AParcel_stdVectorExternalAllocator<Tracked>(&vector, 3));
    ASSERT_EQ(vector.size(), 3u);
    EXPECT_EQ(vector[0].id, 0);
    // Element 0 survives with its id, and the new elements are default-constructed, hence -1.
    EXPECT_EQ(vector[2].id, -1);
    gDestroyedIds = nullptr;
}

// ---- AParcel_readData / AParcel_writeData ----

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    // Writes only the two fields. The presence marker that precedes a parcelable in the parcel
    // comes from AParcel_writeData, so calling this directly, as the marker test does, leaves the
    // marker to the caller.
    binder_status_t writeToParcel(AParcel* parcel) const {
        binder_status_t status = AParcel_writeInt32(parcel, x);
        return status != STATUS_OK ? status : AParcel_writeInt32(parcel, y);
    }
    binder_status_t readFromParcel(const AParcel* parcel) {
        // Fields are stored as they are read, so a failure on y leaves x already changed.
        binder_status_t status = AParcel_readInt32(parcel, &x);
        return status != STATUS_OK ? status : AParcel_readInt32(parcel, &y);
    }
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

class ParcelData : public ::testing::Test {
  protected:
    ndk::ScopedAParcel parcel{AParcel_create()};

    // A failed ASSERT returns only from this helper. The test records the failure but continues in
    // the caller.
    void rewind() { ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK); }

    // A caller may pass a destination with stale contents to show that reading replaces them
    // instead of appending. The final comparison of position and size shows that the read consumed
    // every byte the write produced.
    template <class T>
    void expectRoundTrip(const T& value, T destination = T()) {
        ASSERT_EQ(AParcel_reset(parcel.get()), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeData(parcel.get(), value), STATUS_OK);
        rewind();
        ASSERT_EQ(ndk::AParcel_readData(parcel.get(), &destination), STATUS_OK);
        EXPECT_TRUE(destination == value);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
    }
};

// The two ends of int8_t, to catch an enum value that loses its sign or is widened wrongly on the
// way through.
enum class Level : int8_t { kLow = -128, kHigh = 127 };

TEST_F(ParcelData, EveryTypeRoundTrips) {
    expectRoundTrip<int8_t>(-128);
    expectRoundTrip(Level::kLow);
    expectRoundTrip(Level::kHigh);
    expectRoundTrip<int32_t>(INT32_MIN);
    expectRoundTrip<int64_t>(INT64_MAX);
    expectRoundTrip(-1.5f);
    expectRoundTrip(true);
    expectRoundTrip(std::string("fingerprint \xe2\x9c\x93"), std::string("a much longer text"));
    expectRoundTrip(std::string());
    // The destination starts with nine ones and must shrink to four bytes, while the int32 case
    // two lines below starts with one element and must grow to three.
    expectRoundTrip(std::vector<uint8_t>{0x00, 0x7f, 0x80, 0xff}, std::vector<uint8_t>(9, 1));
    expectRoundTrip(std::vector<uint8_t>());
    expectRoundTrip(std::vector<int32_t>{INT32_MIN, 0, INT32_MAX}, std::vector<int32_t>{5});
    expectRoundTrip(Point{3, -4});
    expectRoundTrip(std::vector<Point>{{1, 2}, {3, 4}}, std::vector<Point>(5));
    expectRoundTrip(std::vector<Point>());
    expectRoundTrip(ndk::SpAIBinder());
    expectRoundTrip(ndk::SpAIBinder(newPlainBinder()));
}

// The platform's helper names for strings and vectors: every element type, null where the
// type can hold it and refused where it cannot.
class ParcelHelpers : public ParcelData {
  protected:
    // Writes the same vector plain, then as a present optional, then an absent optional, and reads
    // all three back. The destinations start with unrelated contents, so a correct result cannot
    // be left over from before the read.
    template <class T>
    void expectVectorRoundTrip(const std::vector<T>& value) {
        ASSERT_EQ(AParcel_reset(parcel.get()), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), value), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::optional<std::vector<T>>(value)),
                  STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeVector(parcel.get(), std::optional<std::vector<T>>()),
                  STATUS_OK);
        rewind();
        std::vector<T> plain(3);
        std::optional<std::vector<T>> present, absent(std::vector<T>(2));
        ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &plain), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &present), STATUS_OK);
        // The null is read twice: first into a plain vector, which must refuse it, then, after
        // returning to this position, into an optional, which must become empty.
        const int32_t nullAt = AParcel_getDataPosition(parcel.get());
        EXPECT_EQ(ndk::AParcel_readVector(parcel.get(), &plain), STATUS_UNEXPECTED_NULL);
        ASSERT_EQ(AParcel_setDataPosition(parcel.get(), nullAt), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_readVector(parcel.get(), &absent), STATUS_OK);
        // Compared after the refused read, so it also shows that the refusal left the earlier
        // contents alone.
        EXPECT_EQ(plain, value);
        EXPECT_EQ(present, value);
        EXPECT_EQ(absent, std::nullopt);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), AParcel_getDataSize(parcel.get()));
    }
};

TEST_F(ParcelHelpers, StringsAndVectorsOfEveryElementType) {
    ASSERT_EQ(ndk::AParcel_writeString(parcel.get(), std::string("caf\xc3\xa9")), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(parcel.get(), std::optional<std::string>("")), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_writeString(parcel.get(), std::optional<std::string>()), STATUS_OK);
    rewind();
    std::string text;
    // absent starts with a value, so reading a null has to clear it. A present but empty string
    // must stay distinct from a null one.
    std::optional<std::string> empty, absent("stale");
    ASSERT_EQ(ndk::AParcel_readString(parcel.get(), &text), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readString(parcel.get(), &empty), STATUS_OK);
    EXPECT_EQ(ndk::AParcel_readString(parcel.get(), &text), STATUS_UNEXPECTED_NULL);
    ASSERT_EQ(ndk::AParcel_readString(parcel.get(), &absent), STATUS_OK);
    EXPECT_EQ(text, "caf\xc3\xa9");
    EXPECT_EQ(empty, std::string());
    EXPECT_EQ(absent, std::nullopt);

    expectVectorRoundTrip<uint8_t>({0, 0x80, 0xff});
    expectVectorRoundTrip<int32_t>({INT32_MIN, 7});
    expectVectorRoundTrip<uint32_t>({UINT32_MAX});
    expectVectorRoundTrip<int64_t>({INT64_MIN, 0, INT64_MAX});
    expectVectorRoundTrip<uint64_t>({UINT64_MAX});
    expectVectorRoundTrip<float>({-1.5f, 2.0f});
    expectVectorRoundTrip<double>({1e300});
    // The second element is half of a surrogate pair, so it survives only if elements travel as
    // raw 16-bit units, without text conversion.
    expectVectorRoundTrip<char16_t>({u'a', 0xd83d});
    // std::vector<bool> packs its elements and offers no bool array to read into, so it cannot
    // share the contiguous-buffer path of the numeric types.
    expectVectorRoundTrip<bool>({true, false, true});
    expectVectorRoundTrip<std::string>({"one", "", "three"});
    expectVectorRoundTrip<std::string>({});
}

TEST_F(ParcelData, NullStringsAndArraysAreRefusedLeavingTheDestination) {
    ASSERT_EQ(AParcel_writeString(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeByteArray(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32Array(parcel.get(), nullptr, -1), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), -1), STATUS_OK);  // a null parcelable array
    rewind();
    // Each destination starts non-empty, so clearing it or resizing it before the refusal would
    // show in the comparisons at the end.
    std::string text = "kept";
    std::vector<uint8_t> bytes = {1};
    std::vector<int32_t> ints = {2};
    std::vector<Point> points = {{3, 3}};
    EXPECT_NE(ndk::AParcel_readData(parcel.get(), &text), STATUS_OK);
    EXPECT_NE(ndk::AParcel_readData(parcel.get(), &bytes), STATUS_OK);
    EXPECT_NE(ndk::AParcel_readData(parcel.get(), &ints), STATUS_OK);
    EXPECT_NE(ndk::AParcel_readData(parcel.get(), &points), STATUS_OK);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(ints, std::vector<int32_t>{2});
    EXPECT_EQ(points, (std::vector<Point>{{3, 3}}));
}

TEST_F(ParcelData, PresenceMarkerOnlyZeroIsAbsent) {
    // Only 0 means absent; 2 and -1 are as present as 1. After a 0 the read stops, so the fields
    // behind it are not loaded and the point keeps its defaults.
    for (int32_t marker : {0, 1, 2, -1}) {
        SCOPED_TRACE(marker);
        ASSERT_EQ(AParcel_reset(parcel.get()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(parcel.get(), marker), STATUS_OK);
        ASSERT_EQ((Point{5, 6}).writeToParcel(parcel.get()), STATUS_OK);
        rewind();
        Point point;
        EXPECT_EQ(ndk::AParcel_readData(parcel.get(), &point),
                  marker == 0 ? STATUS_UNEXPECTED_NULL : STATUS_OK);
        EXPECT_EQ(point, (marker == 0 ? Point{} : Point{5, 6}));
    }
}

TEST_F(ParcelData, ArrayElementMarkedAbsentFailsKeepingTheAllocatedLength) {
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 3), STATUS_OK);  // count
    ASSERT_EQ(ndk::AParcel_writeData(parcel.get(), Point{1, 1}), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 0), STATUS_OK);  // absent element
    ASSERT_EQ(ndk::AParcel_writeData(parcel.get(), Point{2, 2}), STATUS_OK);
    rewind();
    std::vector<Point> points;
    EXPECT_EQ(ndk::AParcel_readData(parcel.get(), &points), STATUS_UNEXPECTED_NULL);
    // The vector is sized to the count of 3 before its elements are read. The first is filled, the
    // second fails on its marker, and the third is not reached, so {2, 2} does not appear and the
    // length stays 3.
    EXPECT_EQ(points, (std::vector<Point>{{1, 1}, {}, {}}));
}

TEST_F(ParcelData, TruncatedParcelableFails) {
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 1), STATUS_OK);  // marker
    ASSERT_EQ(AParcel_writeInt32(parcel.get(), 7), STATUS_OK);  // x, and no y
    rewind();
    Point point;
    // The marker and x are read, then y runs past the end. That error has to reach the caller
    // unchanged instead of y silently staying 0.
    EXPECT_EQ(ndk::AParcel_readData(parcel.get(), &point), STATUS_NOT_ENOUGH_DATA);
}

}  // namespace
