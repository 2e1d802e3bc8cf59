// Heap allocations of a steady small call, counted on each side (counting is not timing).

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "test_binders.h"

using namespace testing_binders;

TEST(Allocations, ASteadySmallRemoteCallAllocatesNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    int32_t answer = 0;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(call(remote.remote, kAddOne, i, &answer), STATUS_OK);

    constexpr uint64_t kCalls = 1000;
    const uint64_t allBefore = allocation_counter::count();
    const uint64_t mineBefore = allocation_counter::threadCount();
    for (uint64_t i = 0; i < kCalls; ++i) call(remote.remote, kAddOne, 1, &answer);
    const uint64_t client = allocation_counter::threadCount() - mineBefore;
    const uint64_t service = allocation_counter::count() - allBefore - client;
    RecordProperty("client_allocations_per_call", std::to_string(client / kCalls));
    RecordProperty("service_allocations_per_call", std::to_string(service / kCalls));
    std::printf("allocations per call: client %.2f, service %.2f\n",
                static_cast<double>(client) / kCalls, static_cast<double>(service) / kCalls);
    // The aim is one at most; none is what the platform reaches.
    EXPECT_LE(client, kCalls / 10);
    EXPECT_LE(service, kCalls / 10);
}

// Large calls too, below and above the size that goes through shared memory: each side keeps a
// block for the largest one, which every steady call takes again.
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

    constexpr uint64_t kCalls = 200;
    const uint64_t allBefore = allocation_counter::count();
    const uint64_t mineBefore = allocation_counter::threadCount();
    for (uint64_t i = 0; i < kCalls; ++i) EXPECT_TRUE(send());
    const uint64_t client = allocation_counter::threadCount() - mineBefore;
    const uint64_t service = allocation_counter::count() - allBefore - client;
    std::printf("%zu bytes: allocations per call: client %.2f, service %.2f\n", GetParam(),
                static_cast<double>(client) / kCalls, static_cast<double>(service) / kCalls);
    EXPECT_LE(client, kCalls / 10);
    EXPECT_LE(service, kCalls / 10);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeAllocations,
                         testing::Values(size_t{16 * 1024}, size_t{64 * 1024}, size_t{512 * 1024}));

TEST(Allocations, AnOkStatusIsNeverAllocated) {
    const uint64_t before = allocation_counter::threadCount();
    for (AStatus* ok :
         {AStatus_newOk(), AStatus_fromStatus(STATUS_OK), AStatus_fromExceptionCode(EX_NONE)}) {
        EXPECT_TRUE(AStatus_isOk(ok));
        EXPECT_STREQ(AStatus_getMessage(ok), "");
        AStatus_delete(ok);
    }
    EXPECT_EQ(allocation_counter::threadCount(), before);
}
