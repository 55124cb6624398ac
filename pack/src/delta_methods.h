// Private: the two delta methods behind axp/delta.h and the zstd pieces they share. The
// encoders append a method's bytes to a blob whose header is already written; the decoders
// fill `out`, already sized to the declared result, and never write past it. Failures set
// the library's last error.
#pragma once

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace AXP::delta {

// Little-endian fields of `bytes` bytes (at most 8).
inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline uint64_t GetLe(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Smallest log2 window (at least zstd's minimum, at most `maxLog`) holding `bytes`.
unsigned WindowLogFor(uint64_t bytes, unsigned maxLog);

bool EncodeZstdPrefix(std::span<const uint8_t> base, std::span<const uint8_t> result,
                      std::vector<uint8_t>& out);
bool DecodeZstdPrefix(std::span<const uint8_t> body, std::span<const uint8_t> base,
                      std::span<uint8_t> out);

bool EncodeSuffixDiff(std::span<const uint8_t> base, std::span<const uint8_t> result,
                      std::vector<uint8_t>& out);
bool DecodeSuffixDiff(std::span<const uint8_t> body, std::span<const uint8_t> base,
                      std::span<uint8_t> out);

// The window of the suffix diff's streams: a fixed decoder working set however large the
// content.
inline constexpr unsigned kStreamWindowLog = 22;

// Appends one zstd frame of `data` (level 19, window at most kStreamWindowLog).
bool CompressStream(std::span<const uint8_t> data, std::vector<uint8_t>& out);

// Reads one zstd frame piece by piece with a window of at most kStreamWindowLog.
class StreamReader {
  public:
    StreamReader() = default;
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // `name` is used in error texts.
    bool Open(std::span<const uint8_t> frame, const char* name);
    // Fills `to` exactly; false (error 2) when the frame ends first or is malformed.
    bool ReadExact(uint8_t* to, size_t size);
    // True when the frame is complete, nothing of it is left undecoded and no byte follows.
    bool AtEnd();

  private:
    ZSTD_DStream* stream_ = nullptr;
    ZSTD_inBuffer in_{};
    const char* name_ = "";
    size_t lastResult_ = 1;  // 0 once a frame has ended
};

}  // namespace AXP::delta
