// optimisations_bench: what each optimisation of the platform buys, each side measured in
// alternating hot blocks of one run against the other.
//
// - Builds of the platform: the library as built against the same sources built another way
//   (how its calls to its own functions bind, which TLS model its thread-locals use). Each
//   build is loaded with dlopen through a probe of its own (optimisations_probe.cpp) and timed
//   on small transactions on a local binder (64 per sample) and on small two-way calls between
//   two of its contexts (one per sample).
// - The page-distance copy: the platform's copy (the C library's) against the copy it once had
//   for destinations a few bytes past the source modulo a page, where string copies crawled;
//   at such a distance and at one far from it.
//
//   build/release/bin/optimisations_bench [--blocks_rounds=N] [--blocks_calls=N]
//                                         [--blocks_warmup=N]

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blocks.h"
#include "optimisations_builds.h"  // kBuilds, made by CMake

namespace {

using fingerprint_bench::BlockPlan;
using fingerprint_bench::Comparison;

BlockPlan gPlan;

constexpr int kLocalCallsPerSample = 64;

// One build of the platform, loaded in a scope of its own.
struct Build {
    const char* name = nullptr;
    const char* path = nullptr;
    void* handle = nullptr;
    void* (*open)() = nullptr;
    void (*close)(void*) = nullptr;
    bool (*localCalls)(void*, int) = nullptr;
    bool (*remoteCall)(void*) = nullptr;
    void (*copy)(void*, const void*, size_t) = nullptr;
    std::string error;

    bool load() {
        if (handle != nullptr) return true;
        if (!error.empty()) return false;
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error = dlerror();
            return false;
        }
        open = reinterpret_cast<void* (*)()>(dlsym(handle, "probe_open"));
        close = reinterpret_cast<void (*)(void*)>(dlsym(handle, "probe_close"));
        localCalls = reinterpret_cast<bool (*)(void*, int)>(dlsym(handle, "probe_local_calls"));
        remoteCall = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "probe_remote_call"));
        copy = reinterpret_cast<void (*)(void*, const void*, size_t)>(dlsym(handle, "probe_copy"));
        if (!open || !close || !localCalls || !remoteCall || !copy) error = "a probe is missing";
        return error.empty();
    }
};

// The page-distance copy as the platform had it: below 2 KiB, or at other distances, the C
// library's; else 16-byte vector moves, each block of 64 bytes loaded before the block ahead
// of it is stored, so that a load never follows a store to the same page offset.
void pageDistanceCopy(void* to, const void* from, size_t n) {
#if defined(__x86_64__)
    constexpr size_t kStringCopyFrom = 2048;
    constexpr uintptr_t kSlowDistance = 64;
    const uintptr_t distance =
            (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) & 4095;
    if (n >= kStringCopyFrom && distance - 1 < kSlowDistance) {
        struct Block {
            __m128i a, b, c, d;
        };
        const auto load = [](const uint8_t* at) {
            const auto* v = reinterpret_cast<const __m128i*>(at);
            return Block{_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2),
                         _mm_loadu_si128(v + 3)};
        };
        const auto store = [](uint8_t* at, const Block& block) {
            auto* v = reinterpret_cast<__m128i*>(at);
            _mm_storeu_si128(v, block.a);
            _mm_storeu_si128(v + 1, block.b);
            _mm_storeu_si128(v + 2, block.c);
            _mm_storeu_si128(v + 3, block.d);
        };
        auto* out = static_cast<uint8_t*>(to);
        const auto* in = static_cast<const uint8_t*>(from);
        Block held = load(in);
        size_t at = 0;
        for (; at + 2 * sizeof(Block) <= n; at += sizeof(Block)) {
            const Block next = load(in + at + sizeof(Block));
            store(out + at, held);
            held = next;
        }
        store(out + at, held);
        at += sizeof(Block);
        std::memcpy(out + at, in + at, n - at);
        return;
    }
#endif
    if (n > 0) std::memcpy(to, from, n);
}

// The library as built first, then the builds it is measured against.
std::vector<Build>& builds() {
    static auto* all = [] {
        auto* list = new std::vector<Build>;
        for (const auto& build : kBuilds) {
            list->emplace_back();
            list->back().name = build.name;
            list->back().path = build.path;
        }
        return list;
    }();
    return *all;
}

void report(benchmark::State& state, const char* name, const fingerprint_bench::Spread& spread) {
    state.counters[name] = spread.median;
    state.counters[std::string(name) + "_min"] = spread.min;
    state.counters[std::string(name) + "_max"] = spread.max;
}

void reportPair(benchmark::State& state, const Comparison& result, const std::string& what) {
    report(state, "other_p50_us", result.aP50);
    report(state, "built_p50_us", result.bP50);
    report(state, "ratio_p50", result.ratioP50);
    report(state, "other_p99_us", result.aP99);
    report(state, "built_p99_us", result.bP99);
    std::printf(
            "%s, median of %zu rounds: p50 %.3f us against %.3f us as built (x%.3f, rounds "
            "x%.3f-x%.3f); p99 %.3f us against %.3f us\n",
            what.c_str(), result.rounds.size(), result.aP50.median, result.bP50.median,
            result.ratioP50.median, result.ratioP50.min, result.ratioP50.max, result.aP99.median,
            result.bP99.median);
}

// The build against the library as built, on local transactions or on two-way calls.
void compareBuilds(benchmark::State& state, Build* other, bool remote) {
    Build& built = builds().front();
    if (!built.load() || !other->load()) {
        state.SkipWithError((built.error.empty() ? other->error : built.error).c_str());
        return;
    }
    void* a = other->open();
    void* b = built.open();
    if (a == nullptr || b == nullptr) {
        state.SkipWithError("no binder to call");
        if (a != nullptr) other->close(a);
        if (b != nullptr) built.close(b);
        return;
    }
    const auto calls = [remote](Build* build, void* probe) -> fingerprint_bench::Call {
        if (remote) return [build, probe] { return build->remoteCall(probe); };
        return [build, probe] { return build->localCalls(probe, kLocalCallsPerSample); };
    };
    Comparison result;
    for (auto _ : state) {
        if (!fingerprint_bench::compareInBlocks(gPlan, calls(other, a), calls(&built, b),
                                                &result)) {
            state.SkipWithError("a call failed");
        }
    }
    other->close(a);
    built.close(b);
    if (!result.rounds.empty()) {
        reportPair(state, result,
                   std::string(other->name) +
                           (remote ? ", a two-way call" : ", 64 local transactions"));
    }
}

// Copies of size bytes at distance (modulo a page) from their source: the page-distance copy
// against the platform's.
void compareCopies(benchmark::State& state, size_t size, size_t distance) {
    Build& built = builds().front();
    if (!built.load()) {
        state.SkipWithError(built.error.c_str());
        return;
    }
    constexpr size_t kPage = 4096;
    const size_t span = (size / kPage + 2) * kPage;
    std::unique_ptr<uint8_t[]> memory(new uint8_t[2 * span + kPage]);
    auto* from = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(memory.get()) + kPage - 1) / kPage * kPage);
    uint8_t* to = from + span + distance;
    std::memset(from, 0x5a, size);
    std::memset(to, 0, size);
    const auto copyWith = [&](void (*copy)(void*, const void*, size_t)) {
        return [&, copy] {
            copy(to, from, size);
            benchmark::ClobberMemory();
            return true;
        };
    };
    Comparison result;
    for (auto _ : state) {
        if (!fingerprint_bench::compareInBlocks(gPlan, copyWith(pageDistanceCopy),
                                                copyWith(built.copy), &result)) {
            state.SkipWithError("a copy failed");
        }
    }
    reportPair(state, result,
               "page-distance copy of " + std::to_string(size) + " bytes at distance " +
                       std::to_string(distance));
}

}  // namespace

int main(int argc, char** argv) {
    if (!fingerprint_bench::initializeBenchmark(&argc, argv, &gPlan)) return 1;
    auto& all = builds();
    for (size_t i = 1; i < all.size(); ++i) {
        Build* other = &all[i];
        for (const bool remote : {false, true}) {
            const std::string name = std::string("Build/") + other->name +
                                     (remote ? "/two_way_call" : "/local_transactions");
            benchmark::RegisterBenchmark(name.c_str(), compareBuilds, other, remote)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    for (const size_t size : {size_t{4096}, size_t{65536}, size_t{524288}}) {
        for (const size_t distance : {size_t{16}, size_t{2048}}) {
            const std::string name = "Copy/page_distance_copy/" + std::to_string(size) + "/" +
                                     std::to_string(distance);
            benchmark::RegisterBenchmark(name.c_str(), compareCopies, size, distance)
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
