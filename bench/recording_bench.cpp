// recording_bench: what recording costs a small two-way call, on against off in alternating hot
// blocks of one run. The call goes between two contexts of this process over their socket (the
// transport of two processes, without a second one); the client side records its sends to a
// file, as a client process does with BINDER_HOST_RECORD, one record per call. Beside it, the
// checks every transaction pays with recording off.
//
//   build/release/bin/recording_bench [--blocks_rounds=N] [--blocks_calls=N] [--blocks_warmup=N]

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <benchmark/benchmark.h>
#include <binder_host/binder_host.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "blocks.h"
#include "recording.h"
#include "small_call.h"

namespace {

using fingerprint_bench::BlockPlan;
using fingerprint_bench::Comparison;

BlockPlan gPlan;

using bench_small_call::callSmall;
using bench_small_call::onTransact;

void BM_RecordingOnVsOff(benchmark::State& state) {
    const AIBinder_Class* cls = AIBinder_Class_define(
            "recording.bench", [](void* args) { return args; }, [](void*) {}, onTransact);
    AIBinder* local = AIBinder_new(cls, nullptr);
    binder_host::ContextPair pair;
    AIBinder* remote = pair.remoteOf(local);
    FILE* file = std::tmpfile();
    if (remote == nullptr || file == nullptr || !AIBinder_associateClass(remote, cls)) {
        state.SkipWithError("no remote binder or no file");
        return;
    }
    bool recording = false;
    // The first (untimed) call of each block switches the recording for the block.
    const auto withRecording = [&](bool on) {
        return [&, on] {
            if (recording != on) {
                recording = on;
                if (on) {
                    binder_host::Recording_start(remote, fileno(file), uint64_t{1} << 40);
                } else {
                    binder_host::Recording_stop(remote);
                }
            }
            return callSmall(remote);
        };
    };
    Comparison result;
    for (auto _ : state) {
        if (!fingerprint_bench::compareInBlocks(gPlan, withRecording(true), withRecording(false),
                                                &result)) {
            state.SkipWithError("a call failed");
        }
    }
    binder_host::Recording_stop(remote);
    const auto report = [&](const char* name, const fingerprint_bench::Spread& spread) {
        state.counters[name] = spread.median;
        state.counters[std::string(name) + "_min"] = spread.min;
        state.counters[std::string(name) + "_max"] = spread.max;
    };
    report("on_p50_us", result.aP50);
    report("off_p50_us", result.bP50);
    report("ratio_p50", result.ratioP50);
    report("on_p99_us", result.aP99);
    report("off_p99_us", result.bP99);
    std::printf(
            "recording of a small call, median of %zu rounds: p50 on %.2f us, off %.2f us "
            "(%.1f us per call, x%.3f); p99 on %.2f us, off %.2f us; %ld bytes recorded\n",
            result.rounds.size(), result.aP50.median, result.bP50.median,
            result.aP50.median - result.bP50.median, result.ratioP50.median, result.aP99.median,
            result.bP99.median, static_cast<long>(lseek(fileno(file), 0, SEEK_END)));
    std::fclose(file);
    AIBinder_decStrong(remote);
    AIBinder_decStrong(local);
}
BENCHMARK(BM_RecordingOnVsOff)->Iterations(1)->Unit(benchmark::kMillisecond);

// What each transaction pays on its send or serve path while nothing records or traces: the
// start time's check and the record's.
void BM_HooksWithRecordingOff(benchmark::State& state) {
    for (auto _ : state) {
        const binder_host::recording::Span span;
        benchmark::DoNotOptimize(span.started());
        benchmark::DoNotOptimize(binder_host::recording::active());
    }
}
BENCHMARK(BM_HooksWithRecordingOff);

}  // namespace

int main(int argc, char** argv) {
    if (!fingerprint_bench::initializeBenchmark(&argc, argv, &gPlan)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
