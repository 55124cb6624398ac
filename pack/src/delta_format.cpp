// The delta blob's header and the checks around the methods (docs/formats/delta.md).
#include <cstring>
#include <new>

#include "axp/crc.h"
#include "axp/delta.h"
#include "axp/error.h"
#include "delta_methods.h"
#include "platform/digest.h"

namespace AXP {
namespace {

using delta::GetLe;
using delta::PutLe;

constexpr uint8_t kMagic[4] = {'A', 'X', 'D', 'L'};

struct Identity {
    uint64_t size;
    uint32_t crc;
    platform::Sha256Digest sha256;
};

Identity IdentityOf(std::span<const uint8_t> bytes) {
    return {bytes.size(), Crc(bytes.data(), bytes.size()),
            platform::Sha256Of({reinterpret_cast<const char*>(bytes.data()), bytes.size()})};
}

void PutIdentity(std::vector<uint8_t>& out, const Identity& id) {
    PutLe(out, id.size, 8);
    PutLe(out, id.crc, 4);
    out.insert(out.end(), id.sha256.begin(), id.sha256.end());
}

bool Matches(const Identity& id, uint64_t size, uint32_t crc, const uint8_t* sha256) {
    return id.size == size && id.crc == crc && std::memcmp(id.sha256.data(), sha256, 32) == 0;
}

bool KnownMethod(uint8_t method) {
    return method == static_cast<uint8_t>(DeltaMethod::kZstdPrefix) ||
           method == static_cast<uint8_t>(DeltaMethod::kSuffixDiff);
}

}  // namespace

bool ReadDeltaHeader(std::span<const uint8_t> blob, DeltaHeader& header) {
    if (blob.size() < kDeltaHeaderSize || std::memcmp(blob.data(), kMagic, 4) != 0) {
        SetLastError(kErrCorrupt, "delta: no header (%zu bytes)", blob.size());
        return false;
    }
    const uint8_t* p = blob.data();
    if (!KnownMethod(p[4])) {
        SetLastError(kErrUnknownCompress, "delta: method %u", p[4]);
        return false;
    }
    if (p[5] != 0 || p[6] != 0 || p[7] != 0) {
        SetLastError(kErrCorrupt, "delta: reserved header bytes set");
        return false;
    }
    header.method = static_cast<DeltaMethod>(p[4]);
    header.baseSize = GetLe(p + 8, 8);
    header.baseCrc = static_cast<uint32_t>(GetLe(p + 16, 4));
    std::memcpy(header.baseSha256, p + 20, 32);
    header.resultSize = GetLe(p + 52, 8);
    header.resultCrc = static_cast<uint32_t>(GetLe(p + 60, 4));
    std::memcpy(header.resultSha256, p + 64, 32);
    if (header.baseSize > kMaxDeltaContentSize || header.resultSize > kMaxDeltaContentSize) {
        SetLastError(kErrCorrupt, "delta: sizes %llu and %llu past the format's limit",
                     static_cast<unsigned long long>(header.baseSize),
                     static_cast<unsigned long long>(header.resultSize));
        return false;
    }
    return true;
}

bool MakeDelta(DeltaMethod method, std::span<const uint8_t> base, std::span<const uint8_t> result,
               std::vector<uint8_t>& out) {
    out.clear();
    if (!KnownMethod(static_cast<uint8_t>(method))) {
        SetLastError(kErrUnknownCompress, "delta: method %u", static_cast<unsigned>(method));
        return false;
    }
    if (base.size() > kMaxDeltaContentSize || result.size() > kMaxDeltaContentSize) {
        SetLastError(kErrInvalidArg, "delta: sizes %zu and %zu past the format's limit",
                     base.size(), result.size());
        return false;
    }
    try {
        out.insert(out.end(), kMagic, kMagic + 4);
        PutLe(out, static_cast<uint8_t>(method), 4);
        PutIdentity(out, IdentityOf(base));
        PutIdentity(out, IdentityOf(result));
        const bool made = method == DeltaMethod::kZstdPrefix
                              ? delta::EncodeZstdPrefix(base, result, out)
                              : delta::EncodeSuffixDiff(base, result, out);
        if (!made) out.clear();
        return made;
    } catch (const std::bad_alloc&) {
        out.clear();
        SetLastError(kErrNoMemory, "delta: no memory to make (base %zu, result %zu)", base.size(),
                     result.size());
        return false;
    }
}

bool MakeSmallestDelta(std::span<const uint8_t> base, std::span<const uint8_t> result,
                       std::vector<uint8_t>& out, DeltaMethod* chosen) {
    out.clear();
    std::vector<uint8_t> candidate;
    bool any = false;
    for (DeltaMethod method : {DeltaMethod::kZstdPrefix, DeltaMethod::kSuffixDiff}) {
        if (method == DeltaMethod::kSuffixDiff && base.size() > kMaxSuffixDiffBaseSize) continue;
        if (!MakeDelta(method, base, result, candidate)) continue;
        if (!any || candidate.size() < out.size()) {
            out.swap(candidate);
            if (chosen) *chosen = method;
        }
        any = true;
    }
    return any;
}

bool ApplyDelta(std::span<const uint8_t> blob, std::span<const uint8_t> base,
                uint64_t maxResultSize, std::vector<uint8_t>& out) {
    out.clear();
    DeltaHeader header;
    if (!ReadDeltaHeader(blob, header)) return false;
    if (!Matches(IdentityOf(base), header.baseSize, header.baseCrc, header.baseSha256)) {
        SetLastError(kErrDeltaBase, "delta: made against another base (size %llu, given %zu)",
                     static_cast<unsigned long long>(header.baseSize), base.size());
        return false;
    }
    if (header.resultSize > maxResultSize) {
        SetLastError(kErrTooLarge, "delta: result of %llu bytes above the cap of %llu",
                     static_cast<unsigned long long>(header.resultSize),
                     static_cast<unsigned long long>(maxResultSize));
        return false;
    }
    try {
        out.resize(header.resultSize);
    } catch (const std::bad_alloc&) {
        SetLastError(kErrNoMemory, "delta: no memory for a result of %llu bytes",
                     static_cast<unsigned long long>(header.resultSize));
        return false;
    }
    const auto body = blob.subspan(kDeltaHeaderSize);
    const bool decoded = header.method == DeltaMethod::kZstdPrefix
                             ? delta::DecodeZstdPrefix(body, base, out)
                             : delta::DecodeSuffixDiff(body, base, out);
    if (!decoded) {
        out.clear();
        return false;
    }
    if (!Matches(IdentityOf(out), header.resultSize, header.resultCrc, header.resultSha256)) {
        out.clear();
        SetLastError(kErrCorrupt, "delta: the decoded result fails its CRC or SHA-256");
        return false;
    }
    return true;
}

}  // namespace AXP
