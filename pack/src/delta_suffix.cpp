// The suffix diff: the base's suffixes are sorted once; the result is then walked and cut
// into regions that are "approximately" a region of the base (stored as byte-wise
// differences, mostly zeros where code only moved and its addresses shifted) and regions
// that are new (stored as they are). Three streams: control entries, differences, new
// bytes, each compressed on its own because each has its own statistics.
#include <divsufsort.h>

#include <algorithm>

#include "axp/delta.h"
#include "axp/error.h"
#include "delta_methods.h"

namespace AXP::delta {
namespace {

// Body: six u64 LE (raw sizes of control, diff, extra; packed sizes of the same), then the
// three zstd frames in that order.
constexpr size_t kBodyHeaderSize = 48;
// A control entry is three varints of at most 10 bytes.
constexpr uint64_t kMaxEntryBytes = 30;

struct Entry {
    uint64_t add;    // bytes of base + difference
    uint64_t extra;  // new bytes
    int64_t seek;    // moves the base position after both
};

void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

int64_t MatchLength(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize) {
    const int64_t limit = std::min(aSize, bSize);
    int64_t i = 0;
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// The longest prefix of `wanted` found in the base, by binary search over the sorted
// suffixes; its base position goes to `pos`.
int64_t LongestMatch(const std::vector<saidx_t>& sa, const uint8_t* base, int64_t baseSize,
                     const uint8_t* wanted, int64_t wantedSize, int64_t& pos) {
    int64_t lo = 0, hi = baseSize - 1;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int64_t at = sa[mid];
        // Compared up to the first difference, as memcmp would, but without handing it
        // the whole span: a checked build scans every byte of a span given to memcmp.
        const int64_t same = MatchLength(base + at, baseSize - at, wanted, wantedSize);
        const bool below =
            same < std::min(baseSize - at, wantedSize) && base[at + same] < wanted[same];
        if (below) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const int64_t x = MatchLength(base + sa[lo], baseSize - sa[lo], wanted, wantedSize);
    const int64_t y = MatchLength(base + sa[hi], baseSize - sa[hi], wanted, wantedSize);
    pos = x >= y ? sa[lo] : sa[hi];
    return std::max(x, y);
}

// Cuts the result into entries and fills the diff and extra streams.
void Diff(const uint8_t* base, int64_t baseSize, const uint8_t* result, int64_t resultSize,
          const std::vector<saidx_t>& sa, std::vector<Entry>& entries, std::vector<uint8_t>& diff,
          std::vector<uint8_t>& extra) {
    auto agrees = [&](int64_t at, int64_t offset) {
        return at + offset >= 0 && at + offset < baseSize && base[at + offset] == result[at];
    };
    auto emit = [&](Entry e) {
        // An entry that moves nothing only seeks: fold it into the one before.
        if (e.add == 0 && e.extra == 0 && !entries.empty()) {
            entries.back().seek += e.seek;
        } else if (e.add != 0 || e.extra != 0 || e.seek != 0) {
            entries.push_back(e);
        }
    };
    int64_t scan = 0, len = 0, pos = 0, lastScan = 0, lastPos = 0, lastOffset = 0;
    while (scan < resultSize) {
        // Look for the next place where an exact match beats, by more than a few bytes,
        // what simply continuing the current alignment would give.
        int64_t oldScore = 0;
        scan += len;
        int64_t counted = scan;
        for (; scan < resultSize; ++scan) {
            len = LongestMatch(sa, base, baseSize, result + scan, resultSize - scan, pos);
            for (; counted < scan + len; ++counted) {
                if (agrees(counted, lastOffset)) ++oldScore;
            }
            if ((len == oldScore && len != 0) || len > oldScore + 8) break;
            if (agrees(scan, lastOffset)) --oldScore;
        }
        if (len == oldScore && scan != resultSize) continue;

        // Extend the previous alignment forwards and the new match backwards as far as
        // more than half of the bytes agree, then split any overlap where it scores best.
        int64_t lenF = 0;
        for (int64_t i = 0, s = 0, best = 0; lastScan + i < scan && lastPos + i < baseSize;) {
            if (base[lastPos + i] == result[lastScan + i]) ++s;
            ++i;
            if (s * 2 - i > best * 2 - lenF) {
                best = s;
                lenF = i;
            }
        }
        int64_t lenB = 0;
        if (scan < resultSize) {
            for (int64_t i = 1, s = 0, best = 0; scan >= lastScan + i && pos >= i; ++i) {
                if (base[pos - i] == result[scan - i]) ++s;
                if (s * 2 - i > best * 2 - lenB) {
                    best = s;
                    lenB = i;
                }
            }
        }
        if (lastScan + lenF > scan - lenB) {
            const int64_t overlap = (lastScan + lenF) - (scan - lenB);
            int64_t s = 0, best = 0, lenS = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (result[lastScan + lenF - overlap + i] == base[lastPos + lenF - overlap + i])
                    ++s;
                if (result[scan - lenB + i] == base[pos - lenB + i]) --s;
                if (s > best) {
                    best = s;
                    lenS = i + 1;
                }
            }
            lenF += lenS - overlap;
            lenB -= lenS;
        }
        for (int64_t i = 0; i < lenF; ++i) {
            diff.push_back(static_cast<uint8_t>(result[lastScan + i] - base[lastPos + i]));
        }
        const int64_t extraSize = (scan - lenB) - (lastScan + lenF);
        extra.insert(extra.end(), result + lastScan + lenF, result + lastScan + lenF + extraSize);
        emit({static_cast<uint64_t>(lenF), static_cast<uint64_t>(extraSize),
              (pos - lenB) - (lastPos + lenF)});
        lastScan = scan - lenB;
        lastPos = pos - lenB;
        lastOffset = pos - scan;
    }
}

// The control stream, read entry by entry through a small buffer.
class ControlReader {
  public:
    ControlReader(StreamReader& stream, uint64_t size) : stream_(stream), left_(size) {}
    bool Done() const { return at_ == filled_ && left_ == 0; }
    bool Read(Entry& e) {
        uint64_t seek = 0;
        if (!Varint(e.add) || !Varint(e.extra) || !Varint(seek)) return false;
        e.seek = static_cast<int64_t>(seek >> 1) ^ -static_cast<int64_t>(seek & 1);
        return true;
    }

  private:
    bool Varint(uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == filled_ && !Fill()) return false;
            const uint8_t b = buffer_[at_++];
            value |= uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) return true;
        }
        SetLastError(kErrCorrupt, "delta: control number too long");
        return false;
    }
    bool Fill() {
        if (left_ == 0) {
            SetLastError(kErrCorrupt, "delta: control stream ends inside an entry");
            return false;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, sizeof buffer_));
        if (!stream_.ReadExact(buffer_, n)) return false;
        at_ = 0;
        filled_ = n;
        left_ -= n;
        return true;
    }

    StreamReader& stream_;
    uint64_t left_;
    uint8_t buffer_[4096];
    size_t at_ = 0, filled_ = 0;
};

}  // namespace

bool EncodeSuffixDiff(std::span<const uint8_t> base, std::span<const uint8_t> result,
                      std::vector<uint8_t>& out) {
    if (base.size() > kMaxSuffixDiffBaseSize) {
        SetLastError(kErrInvalidArg, "delta: base of %zu bytes too large to sort", base.size());
        return false;
    }
    const auto baseSize = static_cast<int64_t>(base.size());
    const auto resultSize = static_cast<int64_t>(result.size());
    std::vector<Entry> entries;
    std::vector<uint8_t> diff, extra;
    if (baseSize == 0) {
        if (resultSize != 0) entries.push_back({0, result.size(), 0});
        extra.assign(result.begin(), result.end());
    } else {
        std::vector<saidx_t> sa(base.size());
        if (divsufsort(base.data(), sa.data(), static_cast<saidx_t>(baseSize)) != 0) {
            SetLastError(kErrCodec, "delta: suffix sort failed");
            return false;
        }
        diff.reserve(result.size());
        Diff(base.data(), baseSize, result.data(), resultSize, sa, entries, diff, extra);
    }
    std::vector<uint8_t> control;
    for (const Entry& e : entries) {
        PutVarint(control, e.add);
        PutVarint(control, e.extra);
        PutVarint(control,
                  (static_cast<uint64_t>(e.seek) << 1) ^ static_cast<uint64_t>(e.seek >> 63));
    }
    std::vector<uint8_t> packed[3];
    const std::vector<uint8_t>* raw[3] = {&control, &diff, &extra};
    for (int i = 0; i < 3; ++i) {
        if (!CompressStream(*raw[i], packed[i])) return false;
    }
    for (int i = 0; i < 3; ++i) PutLe(out, raw[i]->size(), 8);
    for (int i = 0; i < 3; ++i) PutLe(out, packed[i].size(), 8);
    for (int i = 0; i < 3; ++i) out.insert(out.end(), packed[i].begin(), packed[i].end());
    return true;
}

bool DecodeSuffixDiff(std::span<const uint8_t> body, std::span<const uint8_t> base,
                      std::span<uint8_t> out) {
    if (body.size() < kBodyHeaderSize) {
        SetLastError(kErrCorrupt, "delta: suffix diff header cut");
        return false;
    }
    uint64_t raw[3], packed[3];
    for (int i = 0; i < 3; ++i) {
        raw[i] = GetLe(body.data() + 8 * i, 8);
        packed[i] = GetLe(body.data() + 24 + 8 * i, 8);
    }
    const uint64_t size = out.size();
    const uint64_t frames = body.size() - kBodyHeaderSize;
    // Each entry moves at least one byte (but the first may only seek), so the control
    // stream is bounded by the result; diff and extra make up the result exactly.
    if (raw[0] > kMaxEntryBytes * (size + 1) || raw[1] > size || raw[2] != size - raw[1] ||
        packed[0] > frames || packed[1] > frames - packed[0] ||
        packed[2] != frames - packed[0] - packed[1]) {
        SetLastError(kErrCorrupt, "delta: suffix diff stream sizes do not fit the delta");
        return false;
    }
    const uint8_t* at = body.data() + kBodyHeaderSize;
    StreamReader streams[3];
    const char* names[3] = {"control", "diff", "extra"};
    for (int i = 0; i < 3; ++i) {
        if (!streams[i].Open({at, static_cast<size_t>(packed[i])}, names[i])) return false;
        at += packed[i];
    }
    ControlReader control(streams[0], raw[0]);
    const uint64_t baseSize = base.size();
    uint64_t written = 0, basePos = 0, entries = 0;
    while (!control.Done()) {
        Entry e;
        if (!control.Read(e)) return false;
        if (++entries > size + 1 || e.add > size - written || e.add > baseSize - basePos ||
            e.extra > size - written - e.add) {
            SetLastError(kErrCorrupt, "delta: entry %llu runs past the result or the base",
                         static_cast<unsigned long long>(entries));
            return false;
        }
        uint8_t* to = out.data() + written;
        if (!streams[1].ReadExact(to, e.add)) return false;
        for (uint64_t i = 0; i < e.add; ++i)
            to[i] = static_cast<uint8_t>(to[i] + base[basePos + i]);
        written += e.add;
        basePos += e.add;
        if (!streams[2].ReadExact(out.data() + written, e.extra)) return false;
        written += e.extra;
        // The position stays inside the base (its end included) after every seek.
        const uint64_t back = e.seek < 0 ? static_cast<uint64_t>(-(e.seek + 1)) + 1 : 0;
        const uint64_t forward = e.seek > 0 ? static_cast<uint64_t>(e.seek) : 0;
        if (back > basePos || forward > baseSize - basePos) {
            SetLastError(kErrCorrupt, "delta: entry %llu seeks outside the base",
                         static_cast<unsigned long long>(entries));
            return false;
        }
        basePos = basePos - back + forward;
    }
    if (written != size) {
        SetLastError(kErrCorrupt, "delta: entries give %llu of %llu bytes",
                     static_cast<unsigned long long>(written),
                     static_cast<unsigned long long>(size));
        return false;
    }
    return streams[0].AtEnd() && streams[1].AtEnd() && streams[2].AtEnd();
}

}  // namespace AXP::delta
