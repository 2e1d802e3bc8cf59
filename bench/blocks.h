#pragma once

// Two ways of doing one thing, measured in alternating hot blocks: a warm-up, then a block of
// timed calls of one, the same for the other, for several rounds (who goes first alternates).
// Each side is compared hot, and both meet the same drift of a shared machine.

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "usage.h"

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

// ---- several sides in one rotation ----

// The cumulative usage of a side's calling and serving process; false when it cannot be read.
using ReadUsage = std::function<bool(Usage* client, Usage* server)>;

struct Side {
    std::string name;
    Call call;
    int callsPerUnit = 1;  // calls one Call makes: a sample is per call
    int calls = 0;         // timed units per block; 0: the plan's
    ReadUsage usage;       // null: not measured
};

struct SideResult {
    std::vector<BlockStats> blocks;  // one per round, per call
    UsagePerCall client;             // summed over blocks, divided by blocks at the end
    UsagePerCall server;
    int usageBlocks = 0;
    int sameCpuBlocks = 0;  // blocks whose busiest client and server threads ended on one processor
};

// A block of every side per round; the first side moves one on each round, so each side follows
// each other side as often. Usage is read around each timed block.
class Rotation {
  public:
    Rotation(const BlockPlan& plan, std::vector<Side> sides);
    // False when a call failed; error() then names the side.
    bool round(int index);
    size_t size() const { return sides_.size(); }
    const Side& side(size_t i) const { return sides_[i]; }
    const std::vector<BlockStats>& blocks(size_t i) const { return results_[i].blocks; }
    // Usage per call over all blocks of a side.
    UsagePerCall client(size_t i) const;
    UsagePerCall server(size_t i) const;
    bool measuredUsage(size_t i) const { return results_[i].usageBlocks > 0; }
    // The share of blocks after which the client's and the server's busiest threads had last
    // run on the same processor.
    double sameCpu(size_t i) const;
    Spread p50(size_t i) const;
    Spread p99(size_t i) const;
    // Side a's figure over side b's, taken per round.
    Spread ratioP50(size_t a, size_t b) const;
    Spread ratioP99(size_t a, size_t b) const;
    const std::string& error() const { return error_; }

  private:
    BlockPlan plan_;
    std::vector<Side> sides_;
    std::vector<SideResult> results_;
    std::vector<double> samples_;
    std::string error_;
};

// Google Benchmark's flags, then --blocks_rounds=N, --blocks_calls=N and --blocks_warmup=N into
// plan; false (with a word on stderr) on a flag it does not know or a malformed value. A peer
// that died then shows as a failed write instead of a SIGPIPE.
bool initializeBenchmark(int* argc, char** argv, BlockPlan* plan);

// The comparison as counters of a benchmark, named for what a is compared with: remote_p50_us,
// raw_p50_us, ratio_p50 and the same for p99, each with _min and _max beside the median.
void reportComparison(benchmark::State& state, const Comparison& result);

}  // namespace fingerprint_bench
