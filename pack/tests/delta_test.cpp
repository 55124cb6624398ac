#include "axp/delta.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>

#include "../fuzz/delta_fuzz_base.h"
#include "axp/crc.h"
#include "axp/error.h"
#include "testing/pack_test_util.h"

namespace AXP {
namespace {

using axp_test::RandomBytes;
using axp_test::TextBytes;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kNoCap = kMaxDeltaContentSize;
constexpr DeltaMethod kMethods[] = {DeltaMethod::kZstdPrefix, DeltaMethod::kSuffixDiff};

const char* Name(DeltaMethod m) { return m == DeltaMethod::kZstdPrefix ? "zstd" : "suffix"; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + from, b.begin() + from + n);
}

// Code-like bytes: random filler with 5-byte relative calls (0xE8, rel32 LE) to a set of
// function starts. A gap of `gap` bytes opened at `gapAt` moves every function behind it,
// so every call that crosses the gap changes its offset: the case of a rebuilt program.
Bytes CodeLike(size_t size, size_t gapAt, size_t gap) {
    Bytes code = RandomBytes(size, 7);
    std::vector<uint32_t> functions;
    for (uint32_t f = 0; f < size; f += 997) functions.push_back(f);
    auto moved = [&](uint64_t p) { return p >= gapAt ? p + gap : p; };
    Bytes out(size + gap);
    for (size_t i = 0; i < size; ++i) out[moved(i)] = code[i];
    for (size_t i = gapAt; i < gapAt + gap; ++i) out[i] = static_cast<uint8_t>(i * 31);
    for (size_t site = 13; site + 5 < size; site += 41) {
        if (site < gapAt && site + 5 > gapAt) continue;
        const uint32_t target = functions[(site * 7) % functions.size()];
        const auto rel = static_cast<uint32_t>(moved(target) - (moved(site) + 5));
        out[moved(site)] = 0xE8;
        for (int k = 0; k < 4; ++k) out[moved(site) + 1 + k] = static_cast<uint8_t>(rel >> (8 * k));
    }
    return out;
}

struct Pair {
    const char* name;
    Bytes base, result;
};

std::vector<Pair> Pairs() {
    const Bytes a = RandomBytes(64 << 10, 1);
    const Bytes text = TextBytes(96 << 10, 2);
    // A random base found only at the end of a result longer than zstd's own window at
    // level 19 (8 MiB): the prefix window must be sized from base and result together.
    const Bytes far = RandomBytes(1 << 20, 3);
    const Bytes block = RandomBytes(4096, 4);
    Bytes filler;
    while (filler.size() < (9 << 20)) filler.insert(filler.end(), block.begin(), block.end());
    return {
        {"identical", a, a},
        {"empty base", {}, a},
        {"empty result", a, {}},
        {"both empty", {}, {}},
        {"appended", a, Cat({a, RandomBytes(4096, 5)})},
        {"inserted in the middle", text,
         Cat({Slice(text, 0, 40000), RandomBytes(3000, 6),
              Slice(text, 40000, text.size() - 40000)})},
        {"block moved", a,
         Cat({Slice(a, 0, 10000), Slice(a, 50000, 10000), Slice(a, 10000, 40000),
              Slice(a, 60000, a.size() - 60000)})},
        {"random vs random", RandomBytes(32 << 10, 8), RandomBytes(40 << 10, 9)},
        {"result past the zstd default window", far, Cat({filler, far})},
        {"code with shifted calls", CodeLike(256 << 10, 30000, 1000),
         CodeLike(256 << 10, 30000, 1777)},
    };
}

TEST(Delta, RoundTripsEveryPairByBothMethods) {
    for (const Pair& p : Pairs()) {
        size_t sizes[2] = {};
        for (int m = 0; m < 2; ++m) {
            SCOPED_TRACE(std::string(p.name) + " by " + Name(kMethods[m]));
            Bytes blob, back;
            ASSERT_TRUE(MakeDelta(kMethods[m], p.base, p.result, blob)) << GetLastErrorText();
            ASSERT_TRUE(ApplyDelta(blob, p.base, p.result.size(), back)) << GetLastErrorText();
            EXPECT_TRUE(back == p.result);
            sizes[m] = blob.size();
        }
        std::printf("[ sizes    ] %-36s base %8zu result %8zu  zstd %7zu  suffix %7zu\n", p.name,
                    p.base.size(), p.result.size(), sizes[0], sizes[1]);
        const std::string name = p.name;
        if (name == "result past the zstd default window") {
            // Neither may store the far random megabyte again.
            EXPECT_LT(sizes[0], 256u << 10);
            EXPECT_LT(sizes[1], 256u << 10);
        }
        if (name == "code with shifted calls") {
            EXPECT_LT(sizes[1], sizes[0]);
        }
        if (name == "identical") {
            EXPECT_LT(sizes[0], 512u);
            EXPECT_LT(sizes[1], 512u);
        }
    }
}

// Repetitive content (one or two byte values) gives many equal suffixes and long matches
// in many places: the cases where the match search and the overlap split go wrong.
TEST(Delta, RoundTripsRandomEditsOfRepetitiveContent) {
    std::mt19937 rng(5);
    for (int round = 0; round < 90; ++round) {
        const int alphabet = round % 3 == 0 ? 1 : round % 3 == 1 ? 2 : 256;
        Bytes base(rng() % 5000);
        for (auto& b : base) b = static_cast<uint8_t>(rng() % alphabet);
        Bytes result = base;
        for (int e = static_cast<int>(rng() % 20); e > 0; --e) {
            const size_t at = rng() % (result.size() + 1), len = rng() % 300;
            switch (rng() % 3) {
                case 0:  // insert new bytes
                    result.insert(result.begin() + at, len, static_cast<uint8_t>(rng() % alphabet));
                    break;
                case 1:  // remove
                    result.erase(result.begin() + at,
                                 result.begin() + std::min(result.size(), at + len));
                    break;
                default:  // copy a piece of the base elsewhere
                    if (base.empty()) break;
                    const size_t from = rng() % base.size();
                    result.insert(result.begin() + at, base.begin() + from,
                                  base.begin() + std::min(base.size(), from + len));
            }
        }
        for (DeltaMethod m : kMethods) {
            Bytes blob, out;
            ASSERT_TRUE(MakeDelta(m, base, result, blob)) << GetLastErrorText();
            ASSERT_TRUE(ApplyDelta(blob, base, kNoCap, out)) << Name(m) << " round " << round;
            EXPECT_TRUE(out == result) << Name(m) << " round " << round;
        }
    }
}

TEST(Delta, SmallestKeepsTheSmallerAndSaysWhich) {
    for (const Pair& p : Pairs()) {
        if (p.result.size() > (1 << 20)) continue;
        SCOPED_TRACE(p.name);
        Bytes byMethod[2], smallest, back;
        for (int m = 0; m < 2; ++m)
            ASSERT_TRUE(MakeDelta(kMethods[m], p.base, p.result, byMethod[m]));
        DeltaMethod chosen{};
        ASSERT_TRUE(MakeSmallestDelta(p.base, p.result, smallest, &chosen));
        const int expected = byMethod[1].size() < byMethod[0].size() ? 1 : 0;
        EXPECT_EQ(chosen, kMethods[expected]);
        EXPECT_TRUE(smallest == byMethod[expected]);
        ASSERT_TRUE(ApplyDelta(smallest, p.base, kNoCap, back));
        EXPECT_TRUE(back == p.result);
    }
}

TEST(Delta, RefusesAnotherBaseBeforeDecoding) {
    const Bytes base = TextBytes(20000, 11);
    const Bytes result = Cat({base, RandomBytes(100, 12)});
    Bytes oneByteOff = base;  // same size, other content
    oneByteOff[12345] ^= 1;
    const Bytes shorter = Slice(base, 0, base.size() - 1);
    for (DeltaMethod m : kMethods) {
        SCOPED_TRACE(Name(m));
        Bytes blob;
        ASSERT_TRUE(MakeDelta(m, base, result, blob));
        for (const Bytes* wrong : {&std::as_const(oneByteOff), &shorter}) {
            Bytes out = {1, 2, 3};
            EXPECT_FALSE(ApplyDelta(blob, *wrong, kNoCap, out));
            EXPECT_EQ(GetLastErrorCode(), kErrDeltaBase) << GetLastErrorText();
            EXPECT_TRUE(out.empty());
        }
    }
}

// Header field offsets (docs/formats/delta.md).
constexpr size_t kMethodAt = 4, kBaseSizeAt = 8, kResultSizeAt = 52;

void PutLe(Bytes& b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes ZstdFrame(const Bytes& data, int windowLog, bool contentSize) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, contentSize ? 1 : 0);
    Bytes out(ZSTD_compressBound(data.size()));
    const size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(c);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// A zstd frame written field by field: the content in one raw block, under a window of
// 2^windowLog that the content does not need.
Bytes RawFrame(const Bytes& data, unsigned windowLog) {
    Bytes f = {0x28, 0xB5, 0x2F, 0xFD, 0x80, static_cast<uint8_t>((windowLog - 10) << 3)};
    f.resize(10);
    PutLe(f, 6, data.size(), 4);
    const uint32_t block = 1 | static_cast<uint32_t>(data.size() << 3);  // last, raw
    f.insert(f.end(), {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                       static_cast<uint8_t>(block >> 16)});
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A suffix diff body made by hand: raw control entries and the streams' contents.
Bytes SuffixBody(const Bytes& control, const Bytes& diff, const Bytes& extra, uint64_t diffRaw,
                 uint64_t extraRaw) {
    const Bytes packed[3] = {ZstdFrame(control, 10, true), ZstdFrame(diff, 10, true),
                             ZstdFrame(extra, 10, true)};
    Bytes body(48);
    PutLe(body, 0, control.size(), 8);
    PutLe(body, 8, diffRaw, 8);
    PutLe(body, 16, extraRaw, 8);
    for (int i = 0; i < 3; ++i) PutLe(body, 24 + 8 * i, packed[i].size(), 8);
    for (const Bytes& p : packed) body.insert(body.end(), p.begin(), p.end());
    return body;
}

TEST(Delta, HostileBlobsAreRefusedCleanly) {
    const Bytes base = TextBytes(3000, 21);
    const Bytes result = Cat({Slice(base, 0, 1000), RandomBytes(10, 22), Slice(base, 1000, 2000)});
    Bytes zstdBlob, suffixBlob;
    ASSERT_TRUE(MakeDelta(DeltaMethod::kZstdPrefix, base, result, zstdBlob));
    ASSERT_TRUE(MakeDelta(DeltaMethod::kSuffixDiff, base, result, suffixBlob));
    const Bytes header(suffixBlob.begin(), suffixBlob.begin() + kDeltaHeaderSize);
    auto withBody = [&](DeltaMethod m, const Bytes& body) {
        Bytes b = Cat({header, body});
        b[kMethodAt] = static_cast<uint8_t>(m);
        return b;
    };
    auto patched = [](Bytes b, size_t at, uint64_t v, int n) {
        PutLe(b, at, v, n);
        return b;
    };
    const Bytes big(5000, 0x41);
    struct Case {
        const char* name;
        Bytes blob;
        uint64_t cap;
        uint32_t code;
    };
    const Case cases[] = {
        {"empty", {}, kNoCap, kErrCorrupt},
        {"header cut", Slice(zstdBlob, 0, kDeltaHeaderSize - 1), kNoCap, kErrCorrupt},
        {"zstd body cut", Slice(zstdBlob, 0, zstdBlob.size() - 3), kNoCap, kErrCorrupt},
        {"suffix body cut", Slice(suffixBlob, 0, suffixBlob.size() - 3), kNoCap, kErrCorrupt},
        {"suffix sizes cut", Slice(suffixBlob, 0, kDeltaHeaderSize + 20), kNoCap, kErrCorrupt},
        {"trailing byte", Cat({zstdBlob, {0}}), kNoCap, kErrCorrupt},
        {"unknown method", patched(zstdBlob, kMethodAt, 3, 1), kNoCap, kErrUnknownCompress},
        {"the other method's body", patched(zstdBlob, kMethodAt, 2, 1), kNoCap, kErrCorrupt},
        {"result above the caller's cap", zstdBlob, result.size() - 1, kErrTooLarge},
        {"result past the format's limit", patched(zstdBlob, kResultSizeAt, 1ull << 32, 8), kNoCap,
         kErrCorrupt},
        {"base past the format's limit", patched(zstdBlob, kBaseSizeAt, 1ull << 40, 8), kNoCap,
         kErrCorrupt},
        // Streams holding more than the declared result.
        {"zstd frame of more bytes", withBody(DeltaMethod::kZstdPrefix, ZstdFrame(big, 20, true)),
         kNoCap, kErrCorrupt},
        {"zstd frame without its size",
         withBody(DeltaMethod::kZstdPrefix, ZstdFrame(big, 20, false)), kNoCap, kErrCorrupt},
        {"zstd frame asking a 2 GiB window",
         withBody(DeltaMethod::kZstdPrefix, RawFrame(result, 31)), kNoCap, kErrCorrupt},
        {"suffix extra entry past the result",
         withBody(DeltaMethod::kSuffixDiff, SuffixBody({0, 0x88, 0x27, 0}, {}, big, 0, 3010)),
         kNoCap, kErrCorrupt},
        {"suffix extra stream longer than its entries",
         withBody(DeltaMethod::kSuffixDiff, SuffixBody({0, 0xC2, 0x17, 0}, {}, big, 0, 3010)),
         kNoCap, kErrCorrupt},
        {"suffix add past the base",
         withBody(DeltaMethod::kSuffixDiff,
                  SuffixBody({0xC2, 0x17, 0, 0}, Bytes(3010), {}, 3010, 0)),
         kNoCap, kErrCorrupt},
        {"suffix seek before the base",
         withBody(DeltaMethod::kSuffixDiff, SuffixBody({0, 0, 1, 0, 0, 0}, {}, {}, 0, 3010)),
         kNoCap, kErrCorrupt},
        {"suffix control cut inside an entry",
         withBody(DeltaMethod::kSuffixDiff, SuffixBody({0x80}, {}, {}, 0, 3010)), kNoCap,
         kErrCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = {9};
        EXPECT_FALSE(ApplyDelta(c.blob, base, c.cap, out));
        EXPECT_EQ(GetLastErrorCode(), c.code) << GetLastErrorText();
        EXPECT_TRUE(out.empty());
    }
}

TEST(Delta, FlippedBytesNeverPassAsTheResult) {
    // Any single damaged byte of a blob either decodes to the exact result or is refused.
    const Bytes base = TextBytes(4000, 31);
    const Bytes result = Cat({Slice(base, 0, 2500), RandomBytes(50, 32), Slice(base, 2000, 2000)});
    for (DeltaMethod m : kMethods) {
        Bytes blob, out;
        ASSERT_TRUE(MakeDelta(m, base, result, blob));
        for (size_t i = 0; i < blob.size(); ++i) {
            Bytes damaged = blob;
            damaged[i] ^= 0x10;
            if (ApplyDelta(damaged, base, kNoCap, out)) {
                EXPECT_TRUE(out == result) << Name(m) << " byte " << i;
            }
        }
    }
}

// The fuzz target's seeds must stay deltas that apply, or the fuzzer starts from nothing.
// After a change of the format, write them again with QG_WRITE_DELTA_SEEDS=pack/fuzz/delta/seeds.
TEST(Delta, FuzzSeedsApplyToTheFuzzBase) {
    const Bytes base = delta_fuzz::Base();
    const char* writeTo = std::getenv("QG_WRITE_DELTA_SEEDS");
    for (const auto& [name, result] : delta_fuzz::SeedResults()) {
        for (DeltaMethod m : kMethods) {
            const std::string file = std::string(Name(m)) + "_" + name;
            SCOPED_TRACE(file);
            if (writeTo) {
                Bytes blob;
                ASSERT_TRUE(MakeDelta(m, base, result, blob));
                std::ofstream(std::string(writeTo) + "/" + file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(blob.data()),
                           static_cast<std::streamsize>(blob.size()));
            }
            std::ifstream in(std::string(AXP_DELTA_SEEDS_DIR) + "/" + file, std::ios::binary);
            ASSERT_TRUE(in.good());
            const Bytes blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            Bytes out;
            ASSERT_TRUE(ApplyDelta(blob, base, delta_fuzz::kMaxResult, out)) << GetLastErrorText();
            EXPECT_TRUE(out == result);
        }
    }
}

}  // namespace
}  // namespace AXP
