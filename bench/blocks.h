#pragma once

// Two ways of doing one thing, measured in alternating hot blocks: a warm-up, then a block of
// timed calls of one, the same for the other, for several rounds (who goes first alternates).
// Each side is compared hot, and both meet the same drift of a shared machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

namespace fingerprint_bench {

struct BlockPlan {
    int rounds = 10;
    int calls = 2000;  // timed per block
    int warmup = 200;  // untimed, before each block
};

// Percentiles of one block, in microseconds.
struct BlockStats {
    double p50 = 0;
    double p99 = 0;
};

struct Round {
    BlockStats a;
    BlockStats b;
};

// The median of per-round figures and their range.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

struct Comparison {
    std::vector<Round> rounds;
    Spread aP50, aP99, bP50, bP99;
    Spread ratioP50, ratioP99;  // a / b, taken per round
};

// One call; false stops the measurement.
using Call = std::function<bool()>;

// False when a call failed.
bool compareInBlocks(const BlockPlan& plan, const Call& a, const Call& b, Comparison* result);

// Google Benchmark's flags, then --blocks_rounds=N, --blocks_calls=N and --blocks_warmup=N into
// plan; false (with a word on stderr) on a flag it does not know or a malformed value. A peer
// that died then shows as a failed write instead of a SIGPIPE.
bool initializeBenchmark(int* argc, char** argv, BlockPlan* plan);

// The comparison as counters of a benchmark, named for what a is compared with: remote_p50_us,
// raw_p50_us, ratio_p50 and the same for p99, each with _min and _max beside the median.
void reportComparison(benchmark::State& state, const Comparison& result);

}  // namespace fingerprint_bench
