#pragma once

// What the Interpolate and Clearance kernels both read of a strand's binding:
// the header, the guide records, the falloff that gives its influence and
// the tube table.

#include "kernel_helpers.h"
#include "kernel_model.h"

#include <cmath>
#include <cstdint>

namespace quorvane::gpu::kernel {

// The count field of a header that says the count lies in its own word.
inline constexpr uint32_t kCountInWord = 31;

struct BindingHeader {
    uint32_t count = 0;
    uint32_t recordsAt = 0;
    bool twisted = false;
    float nearest2 = 0.0f;
};

inline BindingHeader bindingHeader(const KernelArgs& a, uint32_t s) {
    const uint32_t* h = a.gAux0.words + 2 * uint64_t(s);
    BindingHeader b;
    const uint32_t count = h[0] & 31u;
    const uint32_t at = h[0] >> 6;
    b.twisted = (h[0] & 32u) != 0;
    b.nearest2 = floatOf(h[1]);
    if (count == kCountInWord) {
        b.count = a.gAux0.words[at];
        b.recordsAt = at + 1;
    } else {
        b.count = count;
        b.recordsAt = at;
    }
    return b;
}

inline uint32_t recordWidth(const Look& look) { return look.gAux[0] == 2 ? 2u : 1u; }

struct GuideRecord {
    uint32_t guide;
    float weight;
};

inline GuideRecord guideRecordOf(const KernelArgs& a, const BindingHeader& b, uint32_t i) {
    const uint32_t* w = a.gAux0.words;
    uint32_t guide, code;
    if (recordWidth(*a.look) == 2) {
        guide = w[b.recordsAt + 2 * uint64_t(i)];
        code = w[b.recordsAt + 2 * uint64_t(i) + 1] & 0xFFFFu;
    } else {
        const uint32_t r = w[b.recordsAt + uint64_t(i)];
        guide = r & 0xFFFFu;
        code = r >> 16;
    }
    // Codes 0 .. 65535 stand for weights 1/65536 .. 1.
    return {guide, static_cast<float>(code + 1) * (1.0f / 65536.0f)};
}

inline float guideTwistOf(const KernelArgs& a, const BindingHeader& b, uint32_t i) {
    if (!b.twisted) return 0.0f;
    return floatOf(a.gAux0.words[b.recordsAt + uint64_t(b.count) * recordWidth(*a.look) + i]);
}

inline const uint32_t* guideWords(const KernelArgs& a, uint32_t g) { return a.gAux1.words + 8 * uint64_t(g); }

inline float guideLength(const KernelArgs& a, uint32_t g) { return floatOf(guideWords(a, g)[4]); }

// The influence of the guides over a bound strand: 1 without a limit, else
// the falloff ramp over distance / limit, faded out over the limit's last
// twentieth.
inline float bindingInfluence(const KernelArgs& a, const BindingHeader& b) {
    const float limit = a.look->gValue[0];
    if (!(limit > 0.0f)) return 1.0f;
    const float t = std::sqrt(b.nearest2) / limit;
    if (t >= 1.0f) return 0.0f;
    return clampf(rampAt(a, t), 0.0f, 1.0f) * std::min((1.0f - t) * 20.0f, 1.0f);
}

// The tube table in gAux1. A table of fewer than two rings has no segment
// to place a strand along and counts as none.
struct TubeTable {
    uint32_t at = 0;  // 0: none
    uint32_t rings = 0;
    uint32_t tubes = 0;

    bool present() const { return at != 0; }
    uint64_t tubeAt(int32_t m) const { return at + 2 + uint64_t(m) * (1 + 9 * uint64_t(rings)); }
    uint64_t strandAt(uint32_t s) const {
        return at + 2 + uint64_t(tubes) * (1 + 9 * uint64_t(rings)) + 8 * uint64_t(s);
    }
};

inline TubeTable tubeTable(const KernelArgs& a) {
    TubeTable t;
    const uint32_t at = a.look->gAux[2];
    if (at == 0) return t;
    const uint32_t rings = a.gAux1.words[at];
    if (rings < 2) return t;
    t.at = at;
    t.rings = rings;
    t.tubes = a.gAux1.words[at + 1];
    return t;
}

struct TubePlace {
    int32_t tube = -1;
    float u = 0.0f, v = 0.0f;
    int32_t edge = -1;
    float eu = 0.0f, ev = 0.0f;
    float lean = 0.0f;
};

inline TubePlace tubePlaceOf(const KernelArgs& a, const TubeTable& t, uint32_t s) {
    TubePlace p;
    if (!t.present()) return p;
    const uint32_t* w = a.gAux1.words + t.strandAt(s);
    p.tube = static_cast<int32_t>(w[0]);
    p.u = floatOf(w[1]);
    p.v = floatOf(w[2]);
    p.edge = static_cast<int32_t>(w[3]);
    p.eu = floatOf(w[4]);
    p.ev = floatOf(w[5]);
    p.lean = floatOf(w[6]);
    return p;
}

// One strand of the Interpolate kernel with every blended sample and guide
// frame recomputed on demand, or with room to store more than a kernel
// thread keeps, or with the guides' rows added four samples at a time where
// the kernel adds eight: each gives the kernel's own result.
enum class InterpolateStore { nothing, wide, fourLanes };
void interpolateStrandStoring(const KernelArgs& args, uint32_t s, InterpolateStore store);

}  // namespace quorvane::gpu::kernel
