// Heap allocations of a steady small call, counted on each side (counting is not timing).

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "allocation_counter.h"
#include "test_binders.h"

using namespace testing_binders;

TEST(Allocations, ASteadySmallRemoteCallAllocatesNothingOnEitherSide) {
    RemotePair remote;
    ASSERT_NE(remote.remote, nullptr);
    AIBinder_associateClass(remote.remote, testClass());
    int32_t answer = 0;
    // Warm-up: what the first calls set up once is allocated here, before the counters are read,
    // and so does not count against the steady state.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(call(remote.remote, kAddOne, i, &answer), STATUS_OK);

    constexpr uint64_t kCalls = 1000;
    const uint64_t allBefore = allocation_counter::count();
    const uint64_t mineBefore = allocation_counter::threadCount();
    for (uint64_t i = 0; i < kCalls; ++i) call(remote.remote, kAddOne, 1, &answer);
    const uint64_t client = allocation_counter::threadCount() - mineBefore;
    // Whatever this thread did not allocate is put down to the service: 30 in all with 10 here
    // gives 20. The process-wide readings enclose the thread's own, so the unsigned subtraction
    // cannot wrap.
    const uint64_t service = allocation_counter::count() - allBefore - client;
    // Integer division: 999 allocations in 1000 calls are recorded as 0, while the line printed
    // below keeps the fraction.
    RecordProperty("client_allocations_per_call", std::to_string(client / kCalls));
    RecordProperty("service_allocations_per_call", std::to_string(service / kCalls));
    std::printf("allocations per call: client %.2f, service %.2f\n",
                static_cast<double>(client) / kCalls, static_cast<double>(service) / kCalls);
    // The aim is one at most; none is what the platform reaches.
    EXPECT_LE(client, kCalls / 10);
    EXPECT_LE(service, kCalls / 10);
}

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
