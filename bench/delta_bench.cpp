// Delta making and applying per method, on two pairs of 4 MiB contents: code whose calls
// shift after an insertion (where the suffix diff should win) and text with scattered
// edits. Counters: the blob size, and the bytes of result per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "axp/delta.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Random filler with 5-byte relative calls to function starts; a gap of `gap` bytes at
// `gapAt` moves everything behind it, so calls across it change their offsets.
Bytes CodeLike(size_t size, size_t gapAt, size_t gap) {
    std::mt19937 rng(7);
    Bytes code(size);
    for (auto& b : code) b = static_cast<uint8_t>(rng());
    auto moved = [&](uint64_t p) { return p >= gapAt ? p + gap : p; };
    Bytes out(size + gap);
    for (size_t i = 0; i < size; ++i) out[moved(i)] = code[i];
    for (size_t site = 13; site + 5 < size; site += 41) {
        if (site < gapAt && site + 5 > gapAt) continue;
        const uint64_t target = (site * 7919) % size / 997 * 997;
        const auto rel = static_cast<uint32_t>(moved(target) - (moved(site) + 5));
        out[moved(site)] = 0xE8;
        for (int k = 0; k < 4; ++k) out[moved(site) + 1 + k] = static_cast<uint8_t>(rel >> (8 * k));
    }
    return out;
}

Bytes Text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"entry ", "block ", "pack ", "slot\r\n", "launcher "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        for (const char* w = kWords[rng() % 5]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
    }
    out.resize(size);
    return out;
}

struct Pair {
    Bytes base, result;
};

const Pair& PairOf(int64_t which) {
    static const Pair code{CodeLike(4 << 20, 300000, 1000), CodeLike(4 << 20, 300000, 1777)};
    static const Pair text = [] {
        Pair p{Text(4 << 20, 1), {}};
        p.result = p.base;
        for (size_t i = 1000; i < p.result.size(); i += 40000) p.result[i] ^= 0x20;
        return p;
    }();
    return which == 0 ? code : text;
}

const char* PairName(int64_t which) { return which == 0 ? "code" : "text"; }

void BM_MakeDelta(benchmark::State& state) {
    const auto method = static_cast<AXP::DeltaMethod>(state.range(0));
    const Pair& p = PairOf(state.range(1));
    Bytes blob;
    for (auto _ : state) {
        if (!AXP::MakeDelta(method, p.base, p.result, blob)) state.SkipWithError("make failed");
    }
    state.SetLabel(PairName(state.range(1)));
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.result.size()));
}

void BM_ApplyDelta(benchmark::State& state) {
    const auto method = static_cast<AXP::DeltaMethod>(state.range(0));
    const Pair& p = PairOf(state.range(1));
    Bytes blob, out;
    if (!AXP::MakeDelta(method, p.base, p.result, blob)) state.SkipWithError("make failed");
    for (auto _ : state) {
        if (!AXP::ApplyDelta(blob, p.base, p.result.size(), out)) {
            state.SkipWithError("apply failed");
        }
    }
    state.SetLabel(PairName(state.range(1)));
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.result.size()));
}

// range(0): 1 zstd prefix, 2 suffix diff; range(1): 0 code, 1 text.
BENCHMARK(BM_MakeDelta)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ApplyDelta)->ArgsProduct({{1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
