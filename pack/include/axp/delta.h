// Deltas between two versions of one content (a pack entry's or a file's decoded bytes):
// a blob that turns the old bytes (the base) into the new ones (the result). The blob
// names the base by size, CRC and SHA-256 and the result the same way, so a delta applied
// to the wrong base is refused before decoding, and a decoded result that differs from
// what the maker had is refused after (docs/formats/delta.md).
//
// Memory: making holds base, result and the blob, plus 4 bytes per base byte for the
// suffix array of the suffix diff; applying holds base, result and a fixed working set
// (decoder windows of at most 4 MiB per stream), never more than the declared result.
//
// Errors: false, with the calling thread's last error (axp/error.h):
//   2  the blob is malformed (header, method bytes, a stream that ends early or runs past
//      the declared result, trailing bytes) or the decoded result fails its checks
//   9  no memory for the result
//   10 a content too large for the method, or no method given
//   18 a method this library does not know
//   19 the compressor failed while making a delta
//   20 the base differs from the one the delta was made against
//   21 the declared result is larger than the caller's cap
// Thread safety: the functions share nothing; call them from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace AXP {

enum class DeltaMethod : uint8_t {
    // zstd with the base as the frame's prefix and long-distance matching: fast, general.
    kZstdPrefix = 1,
    // Suffix-sorted approximate matches with byte-wise differences (control, diff and
    // extra streams, each zstd-compressed): smaller on executables whose addresses shift.
    kSuffixDiff = 2,
};

// Largest base or result the format describes (sizes are stored as u64 but capped here).
inline constexpr uint64_t kMaxDeltaContentSize = 0xFFFFFFFFull;
// Largest base the suffix diff sorts: its suffix array takes 4 bytes per base byte.
inline constexpr uint64_t kMaxSuffixDiffBaseSize = 512ull << 20;
// The zstd prefix method's window covers base and result up to this (2 GiB).
inline constexpr unsigned kMaxDeltaWindowLog = 31;

// The fixed header every blob starts with.
struct DeltaHeader {
    DeltaMethod method;
    uint64_t baseSize;
    uint32_t baseCrc;  // the library CRC (axp/crc.h), as catalogues carry for entries
    uint8_t baseSha256[32];
    uint64_t resultSize;
    uint32_t resultCrc;
    uint8_t resultSha256[32];
};

inline constexpr size_t kDeltaHeaderSize = 96;

// Reads and checks the header (magic, known method, reserved bytes zero, sizes within
// kMaxDeltaContentSize). Errors 2 and 18.
bool ReadDeltaHeader(std::span<const uint8_t> blob, DeltaHeader& header);

// Replaces `out` with a delta from `base` to `result` by `method`.
bool MakeDelta(DeltaMethod method, std::span<const uint8_t> base, std::span<const uint8_t> result,
               std::vector<uint8_t>& out);

// Makes the delta by every method that accepts the sizes and keeps the smallest in `out`;
// `chosen`, when given, receives its method. Fails only when no method succeeds (the error
// of the last one).
bool MakeSmallestDelta(std::span<const uint8_t> base, std::span<const uint8_t> result,
                       std::vector<uint8_t>& out, DeltaMethod* chosen = nullptr);

// Replaces `out` with the result of `blob` applied to `base`. The base's size, CRC and
// SHA-256 are checked before decoding; a declared result above `maxResultSize` is refused
// before anything is allocated; the result's size, CRC and SHA-256 are checked after.
// On failure `out` is empty.
bool ApplyDelta(std::span<const uint8_t> blob, std::span<const uint8_t> base,
                uint64_t maxResultSize, std::vector<uint8_t>& out);

}  // namespace AXP
