// Heap allocations of steady calls, counted on each side (counting is not timing).

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "test_binders.h"

using namespace testing_binders;

namespace {

struct Counted {
    uint64_t client = 0;
    uint64_t service = 0;
};

// The fewest allocations of each side in any of a few windows of steady calls: a window that a
// loaded machine disturbs (a looper started or retired meanwhile) does not count, while an
// allocation that comes once in so many calls, up to a window's, shows in every one. Stops at
// a window with none on either side. settle waits for what the window's calls left running
// (one-way calls) before the window is counted.
template <class Call, class Settle = void (*)()>
Counted fewestAllocations(
        Call call, Settle settle = [] {}) {
    constexpr int kWindows = 5;
    constexpr uint64_t kWindowCalls = 400;
    Counted fewest{UINT64_MAX, UINT64_MAX};
    for (int window = 0; window < kWindows && (fewest.client > 0 || fewest.service > 0); ++window) {
        const uint64_t allBefore = allocation_counter::count();
        const uint64_t mineBefore = allocation_counter::threadCount();
        for (uint64_t i = 0; i < kWindowCalls; ++i) {
            if (!call()) {
                ADD_FAILURE() << "a call failed";
                return fewest;
            }
        }
        settle();
        const uint64_t client = allocation_counter::threadCount() - mineBefore;
        const uint64_t service = allocation_counter::count() - allBefore - client;
        fewest.client = std::min(fewest.client, client);
        fewest.service = std::min(fewest.service, service);
    }
    return fewest;
}

// Room for what the service records, which is not the platform's to count. Under the lock the
// service records with: the looper that records may have started before this thread reserves,
// and a frame on a socket is no ordering the race detector sees.
void reserveRecorded(State& state) {
    std::lock_guard lock(state.mutex);
    state.recorded.reserve(4096);
}

void expectNone(const Counted& fewest) {
    std::printf("fewest allocations in a window: client %llu, service %llu\n",
                static_cast<unsigned long long>(fewest.client),
                static_cast<unsigned long long>(fewest.service));
    EXPECT_EQ(fewest.client, 0u);
    EXPECT_EQ(fewest.service, 0u);
}

}  // namespace

TEST(Allocations, ASteadySmallRemoteCallAllocatesNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    int32_t answer = 0;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(call(remote.remote, kAddOne, i, &answer), STATUS_OK);

    const Counted fewest = fewestAllocations(
            [&] { return call(remote.remote, kAddOne, 1, &answer) == STATUS_OK; });
    RecordProperty("client_allocations", std::to_string(fewest.client));
    RecordProperty("service_allocations", std::to_string(fewest.service));
    expectNone(fewest);
}

// A null binder each way, as a reply with an optional binder out carries: the frames' object
// tables hold it without the heap.
TEST(Allocations, ASteadyCallWithANullBinderAllocatesNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    auto echo = [&] { return call(remote.remote, kEchoBinder, 0, nullptr, nullptr) == STATUS_OK; };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(echo());

    const Counted fewest = fewestAllocations(echo);
    expectNone(fewest);
}

// The same binder in each call, as a client passes its callback: to a service that holds it
// already (as a service keeps a callback), and handed back home in the reply. The import found
// again, its descriptor (longer than a string keeps inline) and the number of a frame that
// hands a binder home take no memory.
TEST(Allocations, ABinderPassedInEachCallAndHandedBackAllocatesNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    State callbackState;
    AIBinder* callback = newBinder(&callbackState);
    ASSERT_EQ(call(remote.remote, kHoldBinder, 0, nullptr, callback), STATUS_OK);
    auto echo = [&] { return call(remote.remote, kEchoBinder, 0, nullptr, callback) == STATUS_OK; };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(echo());

    const Counted fewest = fewestAllocations(echo);
    expectNone(fewest);
    AIBinder_decStrong(callback);
}

// One-way calls, counted once the service has run each window's: the frames a turn reads ahead
// of the calls it runs, on one looper or another, and the queues they wait in take no new
// memory, for calls to one binder of the service or in turn to a few.
class OnewayAllocations : public testing::TestWithParam<size_t> {};

TEST_P(OnewayAllocations, SteadyOnewayCallsAllocateNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    std::vector<AIBinder*> locals;
    std::vector<AIBinder*> targets = {remote.remote};
    while (targets.size() < GetParam()) {
        locals.push_back(newBinder(&remote.state));
        targets.push_back(remote.pair.remoteOf(locals.back()));
        ASSERT_NE(targets.back(), nullptr);
    }
    reserveRecorded(remote.state);
    size_t sent = 0;
    auto oneway = [&] {
        AIBinder* target = targets[sent++ % targets.size()];
        return call(target, kRecord, 1, nullptr, nullptr, FLAG_ONEWAY) == STATUS_OK;
    };
    // More than a window sends: the parcels a window reaches have served a frame its size.
    for (int i = 0; i < 800; ++i) ASSERT_TRUE(oneway());
    remote.state.waitForRecorded(sent);

    const Counted fewest = fewestAllocations(oneway, [&] { remote.state.waitForRecorded(sent); });
    std::printf("%zu binders: ", GetParam());
    expectNone(fewest);
    for (size_t i = 1; i < targets.size(); ++i) AIBinder_decStrong(targets[i]);
    for (AIBinder* local : locals) AIBinder_decStrong(local);
}

INSTANTIATE_TEST_SUITE_P(Binders, OnewayAllocations, testing::Values(size_t{1}, size_t{3}));

// One-way calls that carry a byte array, up to the size that goes through shared memory: as many
// as the one-way budget lets wait each have their parcel, on whichever looper reads or runs them.
class LargeOnewayAllocations : public testing::TestWithParam<size_t> {};

TEST_P(LargeOnewayAllocations, SteadyLargeOnewayCallsAllocateNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    reserveRecorded(remote.state);
    const std::vector<int8_t> payload(GetParam(), 7);
    size_t sent = 0;
    auto oneway = [&] {
        AParcel* in = nullptr;
        if (AIBinder_prepareTransaction(remote.remote, &in) != STATUS_OK) return false;
        AParcel_writeInt32(in, 1);
        AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
        AParcel* out = nullptr;
        ++sent;
        return AIBinder_transact(remote.remote, kRecord, &in, &out, FLAG_ONEWAY) == STATUS_OK;
    };
    // More than a window sends: the parcels a window reaches have served a frame its size.
    for (int i = 0; i < 800; ++i) ASSERT_TRUE(oneway());
    remote.state.waitForRecorded(sent);

    const Counted fewest = fewestAllocations(oneway, [&] { remote.state.waitForRecorded(sent); });
    std::printf("%zu bytes: ", GetParam());
    expectNone(fewest);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeOnewayAllocations,
                         testing::Values(size_t{1024}, size_t{16 * 1024}));

// Large calls too, below and above the size that goes through shared memory: each side keeps a
// block for the largest one, which every steady call takes again, and the memory's descriptor
// that comes with each frame passes through room the socket keeps.
class LargeAllocations : public testing::TestWithParam<size_t> {};

TEST_P(LargeAllocations, ASteadyLargeRemoteCallAllocatesNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    const std::vector<int8_t> payload(GetParam(), 7);
    auto send = [&] {
        AParcel* in = nullptr;
        AParcel* out = nullptr;
        int32_t length = -1;
        if (AIBinder_prepareTransaction(remote.remote, &in) != STATUS_OK) return false;
        AParcel_writeByteArray(in, payload.data(), static_cast<int32_t>(payload.size()));
        const bool sent = AIBinder_transact(remote.remote, kByteCount, &in, &out, 0) == STATUS_OK;
        const bool counted = sent && AParcel_readInt32(out, &length) == STATUS_OK;
        AParcel_delete(out);
        return counted && length == static_cast<int32_t>(payload.size());
    };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(send());

    const Counted fewest = fewestAllocations(send);
    std::printf("%zu bytes: fewest allocations in a window: client %llu, service %llu\n",
                GetParam(), static_cast<unsigned long long>(fewest.client),
                static_cast<unsigned long long>(fewest.service));
    EXPECT_EQ(fewest.client, 0u);
    EXPECT_EQ(fewest.service, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeAllocations,
                         testing::Values(size_t{16 * 1024}, size_t{64 * 1024}, size_t{512 * 1024},
                                         size_t{1000 * 1024}));

TEST(Allocations, AnOkStatusIsNeverAllocated) {
    const uint64_t before = allocation_counter::threadCount();
    // The three statuses are created after the first reading, so creating, querying and deleting
    // them all fall inside the measured span.
    for (AStatus* ok :
         {AStatus_newOk(), AStatus_fromStatus(STATUS_OK), AStatus_fromExceptionCode(EX_NONE)}) {
        EXPECT_TRUE(AStatus_isOk(ok));
        EXPECT_STREQ(AStatus_getMessage(ok), "");
        AStatus_delete(ok);
    }
    EXPECT_EQ(allocation_counter::threadCount(), before);
}
