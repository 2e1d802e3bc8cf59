#include "blocks.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace fingerprint_bench {
namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double>* values, double q) {
    const auto at = values->begin() + static_cast<std::ptrdiff_t>(q * (values->size() - 1));
    std::nth_element(values->begin(), at, values->end());
    return *at;
}

bool runBlock(const BlockPlan& plan, const Call& call, std::vector<double>* samples,
              BlockStats* stats) {
    for (int i = 0; i < plan.warmup; ++i) {
        if (!call()) return false;
    }
    samples->clear();
    for (int i = 0; i < plan.calls; ++i) {
        const auto start = Clock::now();
        if (!call()) return false;
        samples->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stats->p50 = percentile(samples, 0.50);
    stats->p99 = percentile(samples, 0.99);
    return true;
}

Spread spreadOf(std::vector<double> values) {
    Spread spread;
    spread.min = *std::min_element(values.begin(), values.end());
    spread.max = *std::max_element(values.begin(), values.end());
    spread.median = percentile(&values, 0.5);
    return spread;
}

template <typename Pick>
Spread spreadOf(const std::vector<Round>& rounds, Pick pick) {
    std::vector<double> values;
    for (const Round& round : rounds) values.push_back(pick(round));
    return spreadOf(std::move(values));
}

}  // namespace

bool compareInBlocks(const BlockPlan& plan, const Call& a, const Call& b, Comparison* result) {
    if (plan.rounds < 1 || plan.calls < 1) return false;
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(plan.calls));
    result->rounds.clear();
    for (int i = 0; i < plan.rounds; ++i) {
        Round round;
        const bool aFirst = i % 2 == 0;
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

}  // namespace fingerprint_bench
