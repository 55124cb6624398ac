// The zstd prefix method and the zstd streams of the suffix diff.
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "axp/delta.h"
#include "axp/error.h"
#include "delta_methods.h"

namespace AXP::delta {
namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

constexpr int kLevel = 19;
constexpr unsigned kMinWindowLog = 10;  // the smallest window a zstd frame can name

// The window a frame asks for, read from its header (RFC 8878, 3.1.1.1): the window
// descriptor, or the content size of a single-segment frame. 0 when the header is not one
// of a plain frame without a dictionary.
uint64_t FrameWindow(std::span<const uint8_t> frame) {
    if (frame.size() < 6 || frame[0] != 0x28 || frame[1] != 0xB5 || frame[2] != 0x2F ||
        frame[3] != 0xFD) {
        return 0;
    }
    const uint8_t descriptor = frame[4];
    if ((descriptor & 0x08) != 0 || (descriptor & 0x03) != 0) return 0;  // reserved, dict id
    if (descriptor & 0x20) {  // single segment: the window is the content
        const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
        return size >= ZSTD_CONTENTSIZE_ERROR ? 0 : std::max<uint64_t>(size, 1);
    }
    const uint8_t window = frame[5];
    const uint64_t base = uint64_t{1} << (kMinWindowLog + (window >> 3));
    return base + (base / 8) * (window & 7);
}

// Sets every parameter, stopping at the first zstd refuses.
bool Configure(ZSTD_CCtx* c, unsigned windowLog, bool longMatches) {
    const std::pair<ZSTD_cParameter, int> settings[] = {
        {ZSTD_c_compressionLevel, kLevel},
        {ZSTD_c_windowLog, static_cast<int>(windowLog)},
        {ZSTD_c_enableLongDistanceMatching, longMatches ? 1 : 0},
        {ZSTD_c_checksumFlag, 0},  // the blob's header carries the result's checks
        {ZSTD_c_contentSizeFlag, 1},
    };
    for (const auto& [parameter, value] : settings) {
        const size_t rc = ZSTD_CCtx_setParameter(c, parameter, value);
        if (ZSTD_isError(rc)) {
            SetLastError(kErrCodec, "zstd parameter %d: %s", static_cast<int>(parameter),
                         ZSTD_getErrorName(rc));
            return false;
        }
    }
    return true;
}

// Compresses `data` into one frame appended to `out`, with the context configured.
bool CompressInto(ZSTD_CCtx* c, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    const size_t bound = ZSTD_compressBound(data.size());
    out.resize(start + bound);
    const size_t n = ZSTD_compress2(c, out.data() + start, bound, data.data(), data.size());
    if (ZSTD_isError(n)) {
        out.resize(start);
        SetLastError(kErrCodec, "zstd compress: %s", ZSTD_getErrorName(n));
        return false;
    }
    out.resize(start + n);
    return true;
}

}  // namespace

unsigned WindowLogFor(uint64_t bytes, unsigned maxLog) {
    unsigned log = kMinWindowLog;
    while (log < maxLog && (uint64_t{1} << log) < bytes) ++log;
    return log;
}

bool EncodeZstdPrefix(std::span<const uint8_t> base, std::span<const uint8_t> result,
                      std::vector<uint8_t>& out) {
    CCtxPtr c(ZSTD_createCCtx());
    if (!c) throw std::bad_alloc();
    // The window reaches back over the whole base from the end of the result, so any part
    // of the base can be matched anywhere in the result.
    const unsigned windowLog =
        WindowLogFor(uint64_t{base.size()} + result.size(), kMaxDeltaWindowLog);
    if (!Configure(c.get(), windowLog, true)) return false;
    const size_t rc = ZSTD_CCtx_refPrefix(c.get(), base.data(), base.size());
    if (ZSTD_isError(rc)) {
        SetLastError(kErrCodec, "zstd prefix: %s", ZSTD_getErrorName(rc));
        return false;
    }
    return CompressInto(c.get(), result, out);
}

bool DecodeZstdPrefix(std::span<const uint8_t> body, std::span<const uint8_t> base,
                      std::span<uint8_t> out) {
    // The frame may ask for no larger window than the maker could have chosen for these
    // sizes, must declare exactly the result's size and must be the only thing in the body.
    const unsigned windowLog = WindowLogFor(uint64_t{base.size()} + out.size(), kMaxDeltaWindowLog);
    const uint64_t window = FrameWindow(body);
    if (window == 0 || window > (uint64_t{1} << windowLog) ||
        ZSTD_getFrameContentSize(body.data(), body.size()) != out.size()) {
        SetLastError(kErrCorrupt, "delta: zstd frame header does not fit the delta");
        return false;
    }
    const size_t frameSize = ZSTD_findFrameCompressedSize(body.data(), body.size());
    if (ZSTD_isError(frameSize) || frameSize != body.size()) {
        SetLastError(kErrCorrupt, "delta: zstd frame is cut or followed by other bytes");
        return false;
    }
    DCtxPtr d(ZSTD_createDCtx());
    if (!d) {
        SetLastError(kErrNoMemory, "delta: no zstd decoder");
        return false;
    }
    size_t n = ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, static_cast<int>(windowLog));
    if (!ZSTD_isError(n)) n = ZSTD_DCtx_refPrefix(d.get(), base.data(), base.size());
    if (!ZSTD_isError(n))
        n = ZSTD_decompressDCtx(d.get(), out.data(), out.size(), body.data(), body.size());
    if (ZSTD_isError(n) || n != out.size()) {
        SetLastError(kErrCorrupt, "delta: zstd decode: %s",
                     ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short result");
        return false;
    }
    return true;
}

bool CompressStream(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    CCtxPtr c(ZSTD_createCCtx());
    if (!c) throw std::bad_alloc();
    return Configure(c.get(), WindowLogFor(data.size(), kStreamWindowLog), false) &&
           CompressInto(c.get(), data, out);
}

StreamReader::~StreamReader() { ZSTD_freeDStream(stream_); }

bool StreamReader::Open(std::span<const uint8_t> frame, const char* name) {
    name_ = name;
    in_ = {frame.data(), frame.size(), 0};
    stream_ = ZSTD_createDStream();
    if (!stream_) {
        SetLastError(kErrNoMemory, "delta: no zstd decoder");
        return false;
    }
    const size_t rc = ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kStreamWindowLog);
    if (ZSTD_isError(rc)) {
        SetLastError(kErrCodec, "zstd window: %s", ZSTD_getErrorName(rc));
        return false;
    }
    return true;
}

bool StreamReader::ReadExact(uint8_t* to, size_t size) {
    ZSTD_outBuffer out{to, size, 0};
    while (out.pos < out.size) {
        // A second frame would decode without our checks of the first: the stream is one.
        const size_t inBefore = in_.pos, outBefore = out.pos;
        const size_t rc = lastResult_ == 0 ? 0 : ZSTD_decompressStream(stream_, &out, &in_);
        if (lastResult_ == 0 || ZSTD_isError(rc) || (in_.pos == inBefore && out.pos == outBefore)) {
            SetLastError(kErrCorrupt, "delta: %s stream %s", name_,
                         ZSTD_isError(rc) ? ZSTD_getErrorName(rc) : "ends early");
            return false;
        }
        lastResult_ = rc;
    }
    return true;
}

bool StreamReader::AtEnd() {
    while (lastResult_ != 0) {
        uint8_t scratch;
        ZSTD_outBuffer out{&scratch, 1, 0};
        const size_t inBefore = in_.pos;
        const size_t rc = ZSTD_decompressStream(stream_, &out, &in_);
        if (ZSTD_isError(rc) || out.pos != 0 || (in_.pos == inBefore && rc != 0)) {
            SetLastError(kErrCorrupt, "delta: %s stream does not end with its content", name_);
            return false;
        }
        lastResult_ = rc;
    }
    if (in_.pos != in_.size) {
        SetLastError(kErrCorrupt, "delta: bytes after the %s stream", name_);
        return false;
    }
    return true;
}

}  // namespace AXP::delta
