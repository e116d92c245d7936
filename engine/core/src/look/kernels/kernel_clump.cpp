// Centers turns each clump axis into 32 arc-length samples with their arc
// lengths and rotation-minimising frames; Clump pulls strands toward them,
// into a lock, a ribbon or out of a parting.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/foundation/frame.h>

#include <algorithm>
#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

// The literals 288 (32 samples of 9 frame words) and 31.0f below depend on this value and must
// change with it.
constexpr uint32_t kSamples = 32;
constexpr uint32_t kNoCenter = 0xFFFFFFFFu;
constexpr float kTurn = 6.2831855f;

// Tangent, normal and binormal, with b = cross(t, n) wherever frames are built here.
struct CenterFrame {
    Vec3f t, n, b;
};

Vec3f unitOrPerpendicular(const Vec3f& m, const Vec3f& of, float above) {
    return len3(m) > above ? m.normalized() : anyPerpendicular(of);
}

void storeVec(float* f, const Vec3f& v) {
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
}

Vec3f vecAt(const float* f) { return Vec3f(f[0], f[1], f[2]); }

// Fills one centre's part of a shared buffer in stages: sample points, then arc lengths if
// gFlag[3] is set, then frames if gFlag[1] is set. The later stages use only pts, so they work the
// same whichever way the points were obtained.
void centersThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t c = threadIndex(L, id, 64);
    const uint32_t centers = L.gFlag[0];
    if (c >= centers) return;
    float* out = outFloats(a.gOut);
    Vec3f pts[kSamples];
    // With gFlag[2] set the samples are already in the output buffer and the axis strand is not
    // consulted.
    if (L.gFlag[2] != 0) {
        for (uint32_t i = 0; i < kSamples; ++i) pts[i] = vecAt(out + 3 * (kSamples * c + i));
    } else {
        const uint32_t s = a.gAux0.words[c];
        const uint32_t begin = strandBegin(a, s);
        const uint32_t n = strandCountOf(a, s);
        if (n < 2) {
            const Vec3f only = n == 1 ? loadPoint(a, begin) : Vec3f(0.0f, 0.0f, 0.0f);
            for (Vec3f& p : pts) p = only;
        } else {
            // 32 samples leave 31 equal steps: an axis of length 6.2 is sampled every 0.2. The
            // walk is asked for rising distances.
            const float step = strandLength(a, begin, n) / static_cast<float>(kSamples - 1);
            ArcWalk walk = arcWalkStart(a, begin);
            for (uint32_t i = 0; i < kSamples; ++i) pts[i] = arcWalkAt(a, walk, begin, n, step * static_cast<float>(i));
        }
        for (uint32_t i = 0; i < kSamples; ++i) storeVec(out + 3 * (kSamples * c + i), pts[i]);
    }
    if (L.gFlag[3] != 0) {
        // Arc lengths add up the chords between samples, so the last one can fall short of the
        // strand's own length where a chord cuts a corner.
        float arc = 0.0f;
        float* arcs = out + L.gAux[3] + kSamples * c;
        arcs[0] = 0.0f;
        for (uint32_t i = 1; i < kSamples; ++i) {
            arc = arc + len3(pts[i] - pts[i - 1]);
            arcs[i] = arc;
        }
    }
    if (L.gFlag[1] == 0) return;
    float* frames = out + L.gAux[1];
    // Root normals follow the frames of all centres, four words apart, of which three are read.
    const Vec3f n0 = vecAt(out + L.gAux[1] + 288 * uint64_t(centers) + 4 * c);
    Vec3f T = (pts[1] - pts[0]).normalized();
    const Vec3f d = pts[1] - pts[0];
    const float dd = dot(d, d);
    Vec3f seed = anyPerpendicular(d);
    if (dd > 0.0f) {
        // Removes the part of the root normal that runs along the first chord. If almost nothing
        // remains, the normal was parallel to the axis or zero, and the arbitrary perpendicular
        // stays as the seed.
        const Vec3f along = n0 - d * (dot(n0, d) / dd);
        if (dot(along, along) > 1e-8f) seed = along.normalized();
    }
    Vec3f N = unitOrPerpendicular(seed - T * dot(seed, T), T, 1e-6f);
    Vec3f B = cross(T, N);
    auto store = [&](uint32_t i) {
        float* f = frames + 9 * (kSamples * c + i);
        storeVec(f, T);
        storeVec(f + 3, N);
        storeVec(f + 6, B);
    };
    store(0);
    // Carries the frame along by double reflection, which adds no twist of its own. The first
    // reflection mirrors N and T across the step e, the second turns the mirrored tangent onto the
    // next one. On a straight axis T = (0,1,0) mirrors to (0,-1,0), f is (0,2,0), and N = (1,0,0)
    // comes back unchanged.
    for (uint32_t i = 1; i < kSamples; ++i) {
        const Vec3f next = (i < kSamples - 1 ? pts[i + 1] - pts[i - 1] : pts[i] - pts[i - 1]).normalized();
        const Vec3f e = pts[i] - pts[i - 1];
        const float ce = dot(e, e);
        // Coincident samples give no step to reflect across and ce would be a divisor near zero,
        // so the previous frame is stored again.
        if (!(ce < 1e-12f)) {
            const Vec3f rL = N - e * ((2.0f / ce) * dot(e, N));
            const Vec3f tL = T - e * ((2.0f / ce) * dot(e, T));
            const Vec3f f = next - tL;
            const float cf = dot(f, f);
            // When the mirrored tangent already matches the next one, the second reflection has no
            // axis and is left out.
            const Vec3f r = cf < 1e-12f ? rL : rL - f * ((2.0f / cf) * dot(f, rL));
            const Vec3f m = r - next * dot(r, next);
            N = len3(m) == 0.0f ? anyPerpendicular(next) : m.normalized();
            T = next;
            B = cross(T, N);
        }
        store(i);
    }
}

// ---- Clump -----------------------------------------------------------------

struct ClumpView {
    // Reads one centre's data from gAux1, using the same word offsets that centersThread writes
    // with. It keeps a reference to the arguments, so it must not outlive them.
    const KernelArgs& a;
    uint32_t c;
    Vec3f point(uint32_t k) const { return pointOf(a.gAux1, uint64_t(kSamples) * c + k); }
    CenterFrame frame(uint32_t k) const {
        const float* f = floats(a.gAux1) + a.look->gAux[1] + 9 * (uint64_t(kSamples) * c + k);
        return {vecAt(f), vecAt(f + 3), vecAt(f + 6)};
    }
    float arc(uint32_t k) const { return floats(a.gAux1)[a.look->gAux[3] + uint64_t(kSamples) * c + k]; }
    Vec3f rootNormal(uint32_t centers) const {
        return vecAt(floats(a.gAux1) + a.look->gAux[1] + 288 * uint64_t(centers) + 4 * uint64_t(c));
    }
    Float4 draws() const {
        const float* f = floats(a.gAux1) + a.look->gAux[2] + 4 * uint64_t(c);
        return {f[0], f[1], f[2], f[3]};
    }
};

// Blends two frames and makes the result orthonormal again. Tangents that cancel fall back to x's
// tangent, and a normal lost in the projection is replaced by a perpendicular.
CenterFrame frameBetween(const CenterFrame& x, const CenterFrame& y, float f) {
    if (f <= 0.0f) return x;
    if (f >= 1.0f) return y;
    Vec3f t = x.t * (1.0f - f) + y.t * f;
    t = dot(t, t) > 0.0f ? t.normalized() : x.t;
    Vec3f m = x.n * (1.0f - f) + y.n * f;
    m = m - t * dot(m, t);
    const Vec3f n = dot(m, m) > 1e-12f ? m.normalized() : anyPerpendicular(t);
    return {t, n, cross(t, n)};
}

// Takes away a share of the offset from the centre along one direction of the cross-section,
// turning a round lock into a ribbon. An offset of 0.2 along that direction with flat = 0.4 and w
// = 1 shrinks to 0.12.
Vec3f flattened(const Vec3f& p, const Vec3f& center, const CenterFrame& fr, float tx, float ty, float w, float flat) {
    const Vec3f o = p - center;
    const Vec3f way = fr.n * tx + fr.b * ty;
    return center + (o - way * ((dot(o, way) * flat) * w));
}

// Pushes a point away from the axis, at most amount times R, fading to nothing at distance 2R.
// With q = r / 2R the profile (1-q)²(1+q) is 1 on the axis and 0.375 at r = R.
Vec3f repelled(const ClumpView& cv, const Vec3f& p, float length, float arc, float amount, float R,
               const Vec3f& rootOffset, float angle, const Vec3f& skin, float t) {
    // Matches the strand to the axis by fraction of the axis length and stops at its tip. What
    // runs past the tip goes into beyond, which raises r and so weakens the push.
    const float along = length > 0.0f ? std::min(arc / length, 1.0f) : 0.0f;
    const float x = clampf(along, 0.0f, 1.0f) * static_cast<float>(kSamples - 1);
    uint32_t j = 0;
    if (x > 0.0f) j = std::min(static_cast<uint32_t>(x), kSamples - 2);
    const float f = x - static_cast<float>(j);
    const Vec3f center = cv.point(j) * (1.0f - f) + cv.point(j + 1) * f;
    const uint32_t kn = static_cast<uint32_t>(std::floor(along * 31.0f + 0.5f));
    const Vec3f tangent = (cv.point(std::min(kn + 1, kSamples - 1)) - cv.point(kn > 0 ? kn - 1 : 0)).normalized();
    const Vec3f dd = p - center;
    const Vec3f across = dd - tangent * dot(dd, tangent);
    const float beyond = std::max(arc - length, 0.0f);
    const float r = std::sqrt(dot(across, across) + beyond * beyond);
    if (!(r < 2.0f * R)) return p;
    // On the axis itself across has no direction. A nudge of 1% of R toward the root's side
    // settles it, and the angle term serves when the root lies on the axis too.
    const float nearBy = 0.01f * R;
    const Vec3f side = anyPerpendicular(tangent);
    const Vec3f aside = rootOffset - tangent * dot(rootOffset, tangent) +
                        (side * cosOf(angle) + cross(tangent, side) * sinOf(angle)) * nearBy;
    const Vec3f way = (across + aside.normalized() * nearBy).normalized();
    const float up = dot(way, skin);
    // Any push into the skin is removed in full. Push out of the skin is removed at the root and
    // allowed back toward the tip as t grows.
    const float lift = up < 0.0f ? up : up * (1.0f - t);
    const float q = (0.5f * r) / R;
    return p + (way - skin * lift) * (amount * R * ((1.0f - q) * (1.0f - q) * (1.0f + q)));
}

// Works out what is constant for the strand first, then walks from root to tip choosing for each
// point between gathering and repelling. The root is stored unchanged, and gathering alone does
// not preserve segment lengths.
void clumpThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s);
    const uint32_t n = strandCountOf(a, s);
    if (n == 0) return;
    const Vec3f p0 = loadPoint(a, begin);
    storePoint(a, begin, p0);
    const uint32_t c = a.gAux0.words[s];
    if (c == kNoCenter) {
        copyStrand(a, begin + 1, n - 1);
        return;
    }
    const ClumpView cv{a, c};
    const uint32_t centers = L.gFlag[3];
    const Float4 d = strandData(a, s);
    const Float4 cd = cv.draws();
    // Both draws can only weaken the clump when they lie in 0..1. With gValue2[0] = 0.5 and cd.x =
    // 0.4 the factor is 0.8; gValue2[3] = 0.5 and d.w = 0.3 then bring it to 0.68.
    float escape = L.gValue2[0] > 0.0f ? 1.0f - L.gValue2[0] * cd.x : 1.0f;
    if (L.gValue2[3] > 0.0f) escape = escape * (1.0f - L.gValue2[3] * d.w);
    const float base = fieldAt(a, 0, L.gValue[0], s, 0) * escape;
    const bool perPoint = fieldPerPoint(a, 0);
    auto strengthAt = [&](uint32_t i) { return perPoint ? fieldAt(a, 0, L.gValue[0], s, begin + i) * escape : base; };

    const float angle = kTurn * d.y;
    // Maps the centre's draw from 0..1 to -1..1 around the set radius: 0.2 with gValue2[1] = 0.5
    // and cd.y = 0.75 becomes 0.25. The strand's d.z then scales it, spreading strands across the
    // lock's inside.
    float lockR = L.gValue2[1] > 0.0f ? L.gValue[3] * (1.0f + L.gValue2[1] * (2.0f * cd.y - 1.0f)) : L.gValue[3];
    lockR = lockR * d.z;
    const float volume = fieldAt(a, 1, L.gValue[1], s, 0);

    const bool shaped = L.gValue[2] > 0.0f;
    const CenterFrame f0 = cv.frame(0);
    // The ribbon's thin direction in the first frame's n and b. It is reused in the frames further
    // along, so the ribbon follows the axis; (1, 0) stands when the chosen skin direction has no
    // part across the axis.
    float thinX = 1.0f, thinY = 0.0f;
    if (shaped) {
        Vec3f skin;
        if (L.gFlag[2] == 1) {
            const float ca = kTurn * cd.z;
            skin = f0.n * cosOf(ca) + f0.b * sinOf(ca);
        } else if (L.gFlag[2] == 2) {
            skin = cross(f0.t, Vec3f(floatOf(L.gFlag2[0]), floatOf(L.gFlag2[1]), floatOf(L.gFlag2[2])));
        } else {
            const Vec3f rn = cv.rootNormal(centers);
            skin = dot(rn, rn) > 0.0f ? rn : f0.n;
        }
        const float x = dot(skin, f0.n), y = dot(skin, f0.b);
        const float l = std::sqrt(x * x + y * y);
        if (l > 1e-6f) {
            thinX = x / l;
            thinY = y / l;
        }
    }

    const float R = floatOf(L.gFlag[0]);
    // Looks ahead over the whole strand, since length keeping has to start at the first segment,
    // even if the negative strength only begins further out.
    bool repelling = false;
    if (R > 0.0f)
        for (uint32_t i = 1; i < n && !repelling; ++i) repelling = strengthAt(i) * rampAlong(a, i, n) < 0.0f;
    Vec3f skinR(0.0f, 0.0f, 0.0f);
    if (repelling) {
        const Float4 root = recordAt(a, L.gTable[1] + uint64_t(s));
        if (root.w != 0.0f) skinR = Vec3f(root.x, root.y, root.z);
    }

    const float length = cv.arc(kSamples - 1);
    const Vec3f rootOffset = p0 - cv.point(0);
    // A locked strand stays on the side of the axis where its root sits. The drawn angle decides
    // only when the root is practically on the axis, with a threshold that grows with the offset's
    // size.
    float wayX = cosOf(angle), wayY = sinOf(angle);
    if (L.gValue[3] > 0.0f) {
        const float qx = dot(rootOffset, f0.n), qy = dot(rootOffset, f0.b);
        const float ql = std::sqrt(qx * qx + qy * qy);
        if (ql > 1e-6f * (1.0f + len3(rootOffset))) {
            wayX = qx / ql;
            wayY = qy / ql;
        }
    }
    const Vec3f lastDir = (cv.point(kSamples - 1) - cv.point(kSamples - 2)).normalized();

    // k only moves forward because arc never shrinks, so the search costs one pass over the
    // samples per strand. It stops at the second last sample, keeping k + 1 valid.
    uint32_t k = 0;
    Vec3f previous = p0;
    float arc = 0.0f;
    for (uint32_t i = 1; i < n; ++i) {
        const float raw = strengthAt(i) * rampAlong(a, i, n);
        const float t = paramAt(i, n);
        const Vec3f p = loadPoint(a, begin + i);
        const Vec3f seg = p - loadPoint(a, begin + i - 1);
        const float segLen = len3(seg);
        // Arc length is summed over input points, so moving earlier points doesn't change where
        // later ones aim.
        arc = arc + segLen;
        Vec3f moved;
        // Without a repel radius a negative strength goes to the other branch, where w clamps to 0
        // and only the volume can move the point.
        if (raw < 0.0f && R > 0.0f) {
            moved = repelled(cv, p, length, arc, std::min(-raw, 1.0f), R, rootOffset, angle, skinR, t);
        } else {
            const float w = clampf(raw, 0.0f, 1.0f);
            while (k + 2 < kSamples && cv.arc(k + 1) < arc) ++k;
            const float span = cv.arc(k + 1) - cv.arc(k);
            const float f = span > 0.0f ? clampf((arc - cv.arc(k)) / span, 0.0f, 1.0f) : 0.0f;
            Vec3f at = cv.point(k) * (1.0f - f) + cv.point(k + 1) * f;
            // Continues the axis straight past its tip: at arc 1.5 on an axis of length 1 the
            // target lies 0.5 beyond. With the flag clear, such points aim at the tip itself.
            if (L.gFlag[1] != 0 && arc > length) at = at + lastDir * (arc - length);
            CenterFrame fr{};
            if (L.gValue[3] > 0.0f || shaped) fr = frameBetween(cv.frame(k), cv.frame(k + 1), f);
            if (L.gValue[3] > 0.0f) {
                const Vec3f target = at + fr.n * (lockR * wayX) + fr.b * (lockR * wayY);
                moved = p + (target - p) * w;
            } else {
                moved = p + (at - p) * w;
            }
            if (shaped) moved = flattened(moved, at, fr, thinX, thinY, w, L.gValue[2]);
            if (volume != 0.0f) {
                const float v = volume * rampAlong2(a, i, n);
                if (v != 0.0f) {
                    // Volume scales only the offset across the axis, so the point doesn't slide
                    // along it.
                    const Vec3f tan = (cv.point(k + 1) - cv.point(k)).normalized();
                    const Vec3f e = moved - at;
                    moved = moved + (e - tan * dot(e, tan)) * v;
                }
            }
        }
        if (repelling) {
            const Vec3f step = moved - previous;
            const float stepLen = len3(step);
            // Restores the input segment length from the already moved previous point. A step that
            // collapsed takes the input segment instead.
            if (stepLen != segLen) moved = stepLen > 1e-12f ? previous + step * (segLen / stepLen) : previous + seg;
        }
        storePoint(a, begin + i, moved);
        previous = moved;
    }
}

// Each centre keeps its root and takes part of its neighbours' root-relative
// shapes, weights as given.
void shareThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t c = threadIndex(L, id, 64);
    if (c >= L.gFlag[0]) return;
    const uint64_t first = kSamples * c;
    const Vec3f r0 = loadPoint(a, first);
    storePoint(a, first, r0);
    // Nine words per centre: a count, four centre indices, then four weights as float bits. The
    // cap at 4 keeps the loop from reading weights as indices.
    const uint32_t* record = a.gAux0.words + 9 * c;
    const uint32_t k = std::min(record[0], 4u);
    if (k == 0) {
        copyStrand(a, static_cast<uint32_t>(first + 1), kSamples - 1);
        return;
    }
    const float amount = L.gValue2[2];
    for (uint32_t i = 1; i < kSamples; ++i) {
        Vec3f shape(0.0f, 0.0f, 0.0f);
        for (uint32_t j = 0; j < k; ++j) {
            const uint64_t other = kSamples * uint64_t(record[1 + j]);
            // Neighbours are read from the input while results go to the output, so one centre's
            // result does not feed into another's.
            shape = shape + (loadPoint(a, other + i) - loadPoint(a, other)) * floatOf(record[5 + j]);
        }
        const Vec3f offset = loadPoint(a, first + i) - r0;
        // The weights are not normalised. With amount = 0.5, an offset of 1 and a summed shape of
        // 0.4 give 0.7.
        storePoint(a, first + i, r0 + offset + (shape - offset) * amount);
    }
}

}  // namespace

void centersRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, centersThread>(args, range); }

void clumpRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, clumpThread>(args, range); }

void shareRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, shareThread>(args, range); }

}  // namespace quorvane::gpu::kernel
