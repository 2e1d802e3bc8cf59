/*
 * Times calls one at a time in blocks, reduces each block to its median and 99th percentile, and
 * summarizes those figures over the rounds. compareInBlocks alternates two calls; Rotation does
 * the same for several sides and also reads process usage around each timed block. Both run their
 * timed calls through runBlock, which fills a sample buffer that its caller owns and reuses.
 * Ratios are formed inside a round before their spread is taken, so a drift that both sides meet
 * largely cancels. Rotation only accumulates: its accessors reduce whatever the rounds so far have
 * stored.
 */
#include "blocks.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace fingerprint_bench {
namespace {

using Clock = std::chrono::steady_clock;

// Reorders the values it is given. The index is truncated, not interpolated: for 2000 samples and
// q 0.99 it is 0.99 * 1999 = 1979, and for 10 values the median is the fifth smallest. The vector
// must not be empty, as size() - 1 would wrap around.
double percentile(std::vector<double>* values, double q) {
    const auto at = values->begin() + static_cast<std::ptrdiff_t>(q * (values->size() - 1));
    std::nth_element(values->begin(), at, values->end());
    return *at;
}

// Writes stats only when every call succeeded. plan.calls must be at least 1, or percentile has no
// sample to pick.
bool runBlock(const BlockPlan& plan, const Call& call, std::vector<double>* samples,
              BlockStats* stats) {
    for (int i = 0; i < plan.warmup; ++i) {
        if (!call()) return false;
    }
    samples->clear();
    for (int i = 0; i < plan.calls; ++i) {
        const auto start = Clock::now();
        if (!call()) return false;
        // The clock is read while the argument is evaluated, before push_back runs, so storing the
        // sample is not part of its time.
        samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // The first percentile call leaves the samples partly ordered, which does not change what the
    // second one finds.
    stats->p50 = percentile(samples, 0.50);
    stats->p99 = percentile(samples, 0.99);
    return true;
}

// Takes a copy because percentile reorders it. The values must not be empty.
Spread spreadOf(std::vector<double> values) {
    Spread spread;
    spread.min = *std::min_element(values.begin(), values.end());
    spread.max = *std::max_element(values.begin(), values.end());
    spread.median = percentile(&values, 0.5);
    return spread;
}

// Applies pick to each round and spreads the results, so a ratio is a median of ratios, not a
// ratio of medians. With a at 10, 20, 30 and b at 10, 10, 30 the ratios are 1, 2, 1 and the median
// is 1, where the medians alone would give 20 / 10 = 2.
template <typename Pick>
Spread spreadOf(const std::vector<Round>& rounds, Pick pick) {
    std::vector<double> values;
    for (const Round& round : rounds) values.push_back(pick(round));
    return spreadOf(std::move(values));
}

void reportSpread(benchmark::State& state, const std::string& name, const Spread& spread) {
    state.counters[name] = spread.median;
    state.counters[name + "_min"] = spread.min;
    state.counters[name + "_max"] = spread.max;
}

// Removes the flags it knows by moving the others down in argv, in their order. On a bad value
// *argc stays as it was, though flags read earlier have already changed the plan.
bool parseBlockFlags(int* argc, char** argv, BlockPlan* plan) {
    struct Flag {
        const char* prefix;
        int* value;
        int least;
    };
    // The last member is the least value accepted: a block needs a timed call for its percentiles,
    // but may do without a warm-up.
    const Flag flags[] = {{"--blocks_rounds=", &plan->rounds, 1},
                          {"--blocks_calls=", &plan->calls, 1},
                          {"--blocks_warmup=", &plan->warmup, 0}};
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        bool taken = false;
        for (const Flag& flag : flags) {
            const size_t length = std::strlen(flag.prefix);
            if (std::strncmp(argv[i], flag.prefix, length) != 0) continue;
            char* end = nullptr;
            const long value = std::strtol(argv[i] + length, &end, 10);
            if (*end != '\0' || value < flag.least || value > 1000000) {
                std::fprintf(stderr, "%s: --blocks_rounds=N, --blocks_calls=N, --blocks_warmup=N\n",
                             program_invocation_short_name);
                return false;
            }
            *flag.value = static_cast<int>(value);
            taken = true;
        }
        // kept never passes i, so this only overwrites a slot that has been read.
        if (!taken) argv[kept++] = argv[i];
    }
    *argc = kept;
    return true;
}

// Pairs the blocks of two sides by index, which is the round. After a round that failed halfway
// one side may have a block more, so only the common length is used; with no blocks the spread is
// all zeros.
template <typename Pick>
Spread spreadOver(const std::vector<BlockStats>& a, const std::vector<BlockStats>& b, Pick pick) {
    std::vector<double> values;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) values.push_back(pick(a[i], b[i]));
    if (values.empty()) return {};
    return spreadOf(std::move(values));
}

// Turns a sum over blocks into a mean. Without blocks the sum is returned as it is, which avoids a
// division by zero. busiestCpu is a processor number, not an amount, and is not divided.
UsagePerCall averaged(UsagePerCall sum, int blocks) {
    if (blocks == 0) return sum;
    const double n = blocks;
    sum.userUs /= n;
    sum.systemUs /= n;
    sum.voluntarySwitches /= n;
    sum.involuntarySwitches /= n;
    sum.migrations /= n;
    sum.wrappedCalls /= n;
    sum.threadsRan /= n;
    sum.halts /= n;
    sum.haltedUs /= n;
    sum.allHalts /= n;
    return sum;
}

}  // namespace

// results_ is sized from sides_, not from the parameter, which has been moved from by then. This
// relies on sides_ being declared before results_.
Rotation::Rotation(const BlockPlan& plan, std::vector<Side> sides)
    : plan_(plan), sides_(std::move(sides)), results_(sides_.size()) {}

bool Rotation::round(int index) {
    const size_t count = sides_.size();
    for (size_t k = 0; k < count; ++k) {
        // With three sides, round 1 runs them in the order 1, 2, 0.
        const size_t i = (static_cast<size_t>(index) + k) % count;
        const Side& side = sides_[i];
        BlockPlan plan = plan_;
        if (side.calls > 0) {
            // Keeps the warm-up in proportion to a side's own block size, at least one unit: 200 *
            // 250 / 2000 = 25. It must come before plan.calls is replaced, since it divides by the
            // old value.
            plan.warmup = std::max(1, plan.warmup * side.calls / std::max(1, plan.calls));
            plan.calls = side.calls;
        }
        // Warm first, then read usage, then the timed calls alone.
        BlockPlan timed = plan;
        // The warm-up runs here, ahead of the usage reading, so runBlock must not run one of its
        // own inside the measured interval.
        timed.warmup = 0;
        for (int w = 0; w < plan.warmup; ++w) {
            if (!side.call()) {
                error_ = side.name + ": a call failed";
                return false;
            }
        }
        Usage clientBefore, serverBefore, clientAfter, serverAfter;
        // A side whose usage cannot be read still has its times kept; only its usage figures go
        // without this block.
        const bool usage = side.usage && side.usage(&clientBefore, &serverBefore);
        BlockStats stats;
        if (!runBlock(timed, side.call, &samples_, &stats)) {
            error_ = side.name + ": a call failed";
            return false;
        }
        SideResult& result = results_[i];
        if (usage && side.usage(&clientAfter, &serverAfter)) {
            // Usage is per single call, not per unit: 50 batches of 256 are 12,800 calls.
            const double calls = static_cast<double>(timed.calls) * side.callsPerUnit;
            const UsagePerCall client = perCall(clientBefore, clientAfter, calls);
            const UsagePerCall server = perCall(serverBefore, serverAfter, calls);
            result.client += client;
            result.server += server;
            ++result.usageBlocks;
            // A negative number means no busiest thread was found, and two of those must not count
            // as a match.
            if (client.busiestCpu >= 0 && client.busiestCpu == server.busiestCpu) {
                ++result.sameCpuBlocks;
            }
        }
        // A batch of 256 that took 512 us becomes 2 us per call. The p99 is therefore that of the
        // units' averages, not of single calls.
        stats.p50 /= side.callsPerUnit;
        stats.p99 /= side.callsPerUnit;
        result.blocks.push_back(stats);
    }
    return true;
}

UsagePerCall Rotation::client(size_t i) const {
    return averaged(results_[i].client, results_[i].usageBlocks);
}

UsagePerCall Rotation::server(size_t i) const {
    return averaged(results_[i].server, results_[i].usageBlocks);
}

// The divisor is the number of blocks with usage, which may be lower than the number of rounds.
double Rotation::sameCpu(size_t i) const {
    const SideResult& result = results_[i];
    return result.usageBlocks == 0 ? 0
                                   : static_cast<double>(result.sameCpuBlocks) / result.usageBlocks;
}

Spread Rotation::p50(size_t i) const {
    return spreadOver(results_[i].blocks, results_[i].blocks,
                      [](const BlockStats& a, const BlockStats&) { return a.p50; });
}

Spread Rotation::p99(size_t i) const {
    return spreadOver(results_[i].blocks, results_[i].blocks,
                      [](const BlockStats& a, const BlockStats&) { return a.p99; });
}

Spread Rotation::ratioP50(size_t a, size_t b) const {
    return spreadOver(results_[a].blocks, results_[b].blocks,
                      [](const BlockStats& x, const BlockStats& y) { return x.p50 / y.p50; });
}

Spread Rotation::ratioP99(size_t a, size_t b) const {
    return spreadOver(results_[a].blocks, results_[b].blocks,
                      [](const BlockStats& x, const BlockStats& y) { return x.p99 / y.p99; });
}

// The spreads in result are set only when it returns true; after a failed call, rounds holds the
// complete rounds before it.
bool compareInBlocks(const BlockPlan& plan, const Call& a, const Call& b, Comparison* result) {
    if (plan.rounds < 1 || plan.calls < 1) return false;
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(plan.calls));
    result->rounds.clear();
    for (int i = 0; i < plan.rounds; ++i) {
        Round round;
        const bool aFirst = i % 2 == 0;
        // The && leaves out the second block once the first has failed.
        const bool ran = aFirst ? runBlock(plan, a, &samples, &round.a) &&
                                          runBlock(plan, b, &samples, &round.b)
                                : runBlock(plan, b, &samples, &round.b) &&
                                          runBlock(plan, a, &samples, &round.a);
        if (!ran) return false;
        result->rounds.push_back(round);
    }
    const auto& rounds = result->rounds;
    result->aP50 = spreadOf(rounds, [](const Round& r) { return r.a.p50; });
    result->aP99 = spreadOf(rounds, [](const Round& r) { return r.a.p99; });
    result->bP50 = spreadOf(rounds, [](const Round& r) { return r.b.p50; });
    result->bP99 = spreadOf(rounds, [](const Round& r) { return r.b.p99; });
    result->ratioP50 = spreadOf(rounds, [](const Round& r) { return r.a.p50 / r.b.p50; });
    result->ratioP99 = spreadOf(rounds, [](const Round& r) { return r.a.p99 / r.b.p99; });
    return true;
}

// Each parser takes out the flags it knows, so what is left after both is unrecognized. The plan
// must hold its defaults on entry.
bool initializeBenchmark(int* argc, char** argv, BlockPlan* plan) {
    benchmark::Initialize(argc, argv);
    if (!parseBlockFlags(argc, argv, plan) || benchmark::ReportUnrecognizedArguments(*argc, argv)) {
        return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Side a of the comparison must be the remote call and side b the raw one, as the names are fixed
// here.
void reportComparison(benchmark::State& state, const Comparison& result) {
    reportSpread(state, "remote_p50_us", result.aP50);
    reportSpread(state, "raw_p50_us", result.bP50);
    reportSpread(state, "ratio_p50", result.ratioP50);
    reportSpread(state, "remote_p99_us", result.aP99);
    reportSpread(state, "raw_p99_us", result.bP99);
    reportSpread(state, "ratio_p99", result.ratioP99);
}

}  // namespace fingerprint_bench
