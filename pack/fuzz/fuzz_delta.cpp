// Fuzz target: arbitrary bytes as a delta blob applied to a small fixed base. Nothing may
// crash or allocate past the cap; a blob that applies must give exactly the result its
// header names (size, CRC, SHA-256), and a refused one leaves no output. The base's
// identity is written over the input's so that mutations reach the decoders instead of
// stopping at the base check.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "axp/crc.h"
#include "axp/delta.h"
#include "delta_fuzz_base.h"
#include "platform/digest.h"
#include "testing/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace AXP;
    static const std::vector<uint8_t> base = delta_fuzz::Base();
    static const std::vector<uint8_t> identity = [] {
        // A delta of the base to itself carries the base's identity at offsets 8..51.
        std::vector<uint8_t> blob;
        MakeDelta(DeltaMethod::kZstdPrefix, base, {}, blob);
        return std::vector<uint8_t>(blob.begin() + 8, blob.begin() + 52);
    }();
    std::vector<uint8_t> blob(data, data + size);
    if (blob.size() >= kDeltaHeaderSize)
        std::memcpy(blob.data() + 8, identity.data(), identity.size());

    std::vector<uint8_t> out;
    if (!ApplyDelta(blob, base, delta_fuzz::kMaxResult, out)) {
        fuzz_support::Require(out.empty(), "a refused delta leaves no output");
        return 0;
    }
    DeltaHeader header;
    fuzz_support::Require(ReadDeltaHeader(blob, header), "an applied delta has a header");
    const auto sha = platform::Sha256Of({reinterpret_cast<const char*>(out.data()), out.size()});
    fuzz_support::Require(out.size() == header.resultSize &&
                              Crc(out.data(), out.size()) == header.resultCrc &&
                              std::memcmp(sha.data(), header.resultSha256, 32) == 0,
                          "an applied delta gives the result its header names");
    return 0;
}
