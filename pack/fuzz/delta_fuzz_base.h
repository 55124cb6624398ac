// The fixed base the delta fuzz target applies its inputs to, and the results its seeds
// were made for (the seeds are written by axp_delta_tests with QG_WRITE_DELTA_SEEDS=DIR).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace delta_fuzz {

// A cap far below the format's, so that a declared size never costs the fuzzer gigabytes.
inline constexpr uint64_t kMaxResult = 1 << 20;

// 4 KiB of words with some noise: enough repetition for both methods to find matches.
inline std::vector<uint8_t> Base() {
    static const char* const kWords[] = {"entry ", "block ", "pack ", "slot\r\n", "0x1F "};
    std::vector<uint8_t> base;
    uint32_t state = 12345;
    while (base.size() < 4096) {
        state = state * 1103515245u + 12345u;
        const std::string word = kWords[(state >> 16) % 5];
        base.insert(base.end(), word.begin(), word.end());
        if ((state >> 8) % 7 == 0) base.push_back(static_cast<uint8_t>(state >> 24));
    }
    base.resize(4096);
    return base;
}

// Named results for the seeds: an edit, an append with a moved block, nothing.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedResults() {
    const std::vector<uint8_t> base = Base();
    std::vector<uint8_t> edited = base;
    for (size_t i = 100; i < edited.size(); i += 512) edited[i] ^= 0x20;
    std::vector<uint8_t> appended(base.begin() + 2048, base.end());
    appended.insert(appended.end(), base.begin(), base.begin() + 2048);
    appended.insert(appended.end(), {'n', 'e', 'w', '\r', '\n'});
    return {{"edited", edited}, {"rotated_appended", appended}, {"empty", {}}};
}

}  // namespace delta_fuzz
