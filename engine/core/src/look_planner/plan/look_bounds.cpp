// Bounds of a planned look: the base's extent widened stage by stage by how
// far each stage can move points.

#include "quorvane/look/look_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quorvane/look/interpolate_binding.h"
#include "quorvane/look/look_stage.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using gpu::StageKind;

// Axis-aligned box with lo no greater than hi on each axis. take and join can only widen it, and
// grow does so for any distance that is not negative.
struct Box {
    Vec3f lo, hi;

    void grow(float d) {
        lo = lo - Vec3f(d, d, d);
        hi = hi + Vec3f(d, d, d);
    }
    void take(const Vec3f& p) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    void join(const Box& b) {
        take(b.lo);
        take(b.hi);
    }
    float diagonal() const { return (hi - lo).length(); }
};

// Any axis other than 1 or 2 means x, in the reader and the writer alike, so the two agree even on
// an unexpected value.
float axisOf(const Vec3f& p, int axis) { return axis == 1 ? p.y : (axis == 2 ? p.z : p.x); }
void setAxis(Vec3f& p, int axis, float v) { (axis == 1 ? p.y : (axis == 2 ? p.z : p.x)) = v; }

// Largest magnitude among the curve's keys, so a key of -2 counts as 2. A curve without keys
// counts as 1 and leaves the caller's distance unscaled, while keys that are all zero cancel the
// growth.
float peak(const Ramp& curve) {
    if (curve.keys.empty()) return 1.0f;
    float m = 0.0f;
    for (const auto& key : curve.keys) m = std::max(m, std::fabs(key.second));
    return m;
}

// Null when the stage has no mapped entry or the slot's mode is 0, so callers can take null as
// "not mapped". k is not checked against the number of slots.
const gpu::MappedValues* slot(const gpu::StagePlan& plan, std::size_t i, int k) {
    if (i >= plan.mappedValues.size()) return nullptr;
    const gpu::MappedValues& s = plan.mappedValues[i].slots[k];
    return s.mode != 0 ? &s : nullptr;
}

// v times the largest sample of the mapped slot (v alone when unmapped or
// evaluated on the device).
float mapped(const gpu::StagePlan& plan, std::size_t i, float v, int k = 0) {
    // Callers pass v as a magnitude. With v = 2 and samples 0.5 and -3 the result is 6: the sign
    // of a sample is dropped because a point may move either way.
    const gpu::MappedValues* s = slot(plan, i, k);
    if (!s || s->values.empty()) return v;
    float m = 0.0f;
    for (float x : s->values) m = std::max(m, std::fabs(x));
    return v * m;
}

Vec3f vecWord(const gpu::Stage& stage, int k) { return Vec3f(stage.floatWord(k), stage.floatWord(k + 1), stage.floatWord(k + 2)); }

// Gives 0 when any link on the way to the guide rows is missing, which adds nothing to the maxima
// it feeds.
float longestGuide(const gpu::StageInputs* inputs) {
    float m = 0.0f;
    if (inputs && inputs->interpolate && inputs->interpolate->guideRows)
        for (float l : inputs->interpolate->guideRows->lengths) m = std::max(m, l);
    return m;
}

PreviewBounds fromBox(const Box& b) {
    PreviewBounds out;
    const float lo[3] = {b.lo.x, b.lo.y, b.lo.z}, hi[3] = {b.hi.x, b.hi.y, b.hi.z};
    std::memcpy(out.minimum, lo, sizeof lo);
    std::memcpy(out.maximum, hi, sizeof hi);
    out.valid = 1;
    return out;
}

// Bounds the strands of a stage's other input by running lookBounds on that branch's own plan. On
// false, out is left as it was, so callers must skip the join: a box they never filled would
// otherwise be taken in.
bool branchBox(const gpu::StageInputs* inputs, float factor, Box& out) {
    if (!inputs || !inputs->branch || !inputs->branch->strands) return false;
    const PreviewBounds b = lookBounds(inputs->branch->plan, *inputs->branch->strands, factor);
    if (!b.valid) return false;
    out.lo = Vec3f(b.minimum[0], b.minimum[1], b.minimum[2]);
    out.hi = Vec3f(b.maximum[0], b.maximum[1], b.maximum[2]);
    return true;
}

// The longest move a Mirror's gather table puts on its images.
float longestMove(const std::vector<uint32_t>& table) {
    float m = 0.0f;
    // The table is read in entries of eight words. Only entries whose second word is 3 count, and
    // their words 4 to 6 hold the bits of three floats, hence the memcpy. An incomplete entry at
    // the end is ignored.
    for (std::size_t e = 0; e + 8 <= table.size(); e += 8) {
        if (table[e + 1] != 3) continue;
        Vec3f move;
        std::memcpy(&move.x, &table[e + 4], 4);
        std::memcpy(&move.y, &table[e + 5], 4);
        std::memcpy(&move.z, &table[e + 6], 4);
        m = std::max(m, move.length());
    }
    return m;
}

}  // namespace

// Stages are taken in plan order because several of them size their growth by the box or the
// guides so far. factor scales the distances grown; at 0 the joins with centres, branches and
// colliders still happen. The function calls itself for branches and for the run that makes a
// clump's centres.
PreviewBounds lookBounds(const gpu::StagePlan& plan, const StrandSet& base, float factor) {
    const StrandSet::Extent extent = base.extent();
    // An extent with min above max holds no points. Callers have to look at valid before they use
    // the result.
    if (extent.min.x > extent.max.x) return PreviewBounds{};
    Box box{extent.min, extent.max};
    float guides = 0.0f;  // the longest guide of the interpolate stages so far
    for (std::size_t i = 0; i < plan.stages.size(); ++i) {
        const gpu::Stage& stage = plan.stages[i];
        const gpu::StageInputs* inputs = i < plan.inputs.size() ? &plan.inputs[i] : nullptr;
        // The reach: stages that read no longest strand still move points
        // as far as the longest the run starts from.
        const float R = std::max({inputs ? inputs->longest : 0.0f, extent.maxLength, 2.0f * guides});
        // R is the largest of three lengths. With a stage longest of 0, a base maximum of 5 and
        // guides of 4, it is 8.
        switch (stage.kind) {
            case StageKind::Interpolate: {
                float J = 0.0f;
                const InterpolateGuideRows* rows =
                    inputs && inputs->interpolate ? inputs->interpolate->guideRows.get() : nullptr;
                if (rows) {
                    for (const Vec3f& o : rows->offsets) J = std::max(J, o.length());
                    if (inputs->interpolate->clearance) J = std::max(J, longestGuide(inputs));
                }
                box.grow(2.0f * J * factor);
                // Done after R was taken for this stage, so these guides lengthen the reach of
                // later stages only.
                guides = std::max(guides, longestGuide(inputs));
                break;
            }
            case StageKind::Clump: {
                const gpu::ClumpInputs* clump = inputs ? inputs->clump.get() : nullptr;
                // Fallback when the centres are known neither as curves nor as a run: they are
                // assumed to lie within the box so far.
                Box centres = box;
                if (clump && clump->centreCurves && clump->centreCurves->size() >= 3) {
                    const std::vector<float>& c = *clump->centreCurves;
                    // Seeded with the first centre point. A box started at zero would pull the
                    // origin into the bounds.
                    centres = Box{Vec3f(c[0], c[1], c[2]), Vec3f(c[0], c[1], c[2])};
                    for (std::size_t k = 0; k + 3 <= c.size(); k += 3) centres.take(Vec3f(c[k], c[k + 1], c[k + 2]));
                } else if (clump && clump->centresRun && clump->centresRun->strands) {
                    const PreviewBounds run = lookBounds(clump->centresRun->plan, *clump->centresRun->strands, factor);
                    if (run.valid) {
                        centres.lo = Vec3f(run.minimum[0], run.minimum[1], run.minimum[2]);
                        centres.hi = Vec3f(run.maximum[0], run.maximum[1], run.maximum[2]);
                    }
                }
                // Past the centre's tip a strand follows its extension: as far as the longest strand.
                const float E = clump && stage.intWord(5) == 1 ? R : 0.0f;
                const float lock = stage.floatWord(3);
                // With E = 0, word 9 at 0.5, a lock of 0.2 and factor 1, the centres' box grows by
                // 1.5 * 0.2 = 0.3.
                centres.grow((E + (std::fabs(stage.floatWord(9)) + 1.0f) * lock) * factor);
                box.join(centres);
                const float V = mapped(plan, i, std::fabs(stage.floatWord(1)), 1);
                const float P = stage.useRamp2 ? peak(stage.ramp2) : 1.0f;
                // Uses the diagonal after the join, so the distance from the strands to far
                // centres is part of it.
                if (P * V > 0.0f) box.grow(P * V * box.diagonal() * factor);
                float S = stage.floatWord(0);
                // Looks for the lowest strength, since only a negative one adds growth here. A
                // strength of 0.5 with samples 1 and -0.4 gives S = -0.2, so the box grows even
                // though the unmapped value is positive.
                if (const gpu::MappedValues* s = slot(plan, i, 0)) {
                    S = 0.0f;
                    for (float x : s->values) S = std::min(S, stage.floatWord(0) * x);
                }
                if (S < 0.0f) box.grow(stage.floatWord(4) * factor);
                break;
            }
            case StageKind::Noise:
                box.grow(1.5f * mapped(plan, i, std::fabs(stage.floatWord(0))) * peak(stage.ramp) * factor);
                break;
            case StageKind::Curl: {
                const float radius = std::fabs(stage.floatWord(0));
                float K = mapped(plan, i, radius);
                const gpu::MappedValues* s = slot(plan, i, 0);
                // With this flag set, the Width stages before this one also bound the radius. For
                // a radius of 2, a width of 3 and a width word 1 of 0.5, with a flat peak of 1,
                // the candidate is 1.5 * 2 * 3 = 9. K keeps the larger value, so a thin width
                // never lowers it.
                if (s && s->flags[2] && i > 0)
                    for (std::size_t j = 0; j < i; ++j) {
                        const gpu::Stage& w = plan.stages[j];
                        if (w.kind != StageKind::Width) continue;
                        const float W = mapped(plan, j, std::fabs(w.floatWord(0)));
                        K = std::max(K, (std::fabs(w.floatWord(1)) + 1.0f) * radius * W * peak(w.ramp));
                    }
                box.grow((std::fabs(stage.floatWord(2)) + 1.0f) * K * peak(stage.ramp) * factor);
                break;
            }
            case StageKind::Flyaway:
                // The clamp keeps a negative word 9 from cutting the reach below R. At 0.25 with R
                // = 8 this term is 10.
                box.grow(factor * ((std::max(stage.floatWord(9), 0.0f) + 1.0f) * R +
                                   3.598076f * mapped(plan, i, std::fabs(stage.floatWord(0)))));
                break;
            case StageKind::Collide:
                if (inputs && inputs->collide) {
                    const std::vector<Vec3f>& b = inputs->collide->bounds;
                    const float w = 2.0f * std::fabs(stage.floatWord(0));
                    // Bounds come in pairs, low corner then high corner. Comparing k + 1 with the
                    // size skips an unpaired last corner and also copes with an empty list, where
                    // size minus one would wrap around.
                    for (std::size_t k = 0; k + 1 < b.size(); k += 2) {
                        Box c{b[k], b[k + 1]};
                        c.grow(w);
                        box.join(c);
                    }
                }
                box.grow(R * factor);
                break;
            case StageKind::Flow:
                box.grow(2.0f * R * factor);
                break;
            case StageKind::Part:
            case StageKind::Gravity:
            case StageKind::Wind:
            case StageKind::SelfCollide:
            case StageKind::Static:
            case StageKind::Bend:
            case StageKind::Direction:
            case StageKind::Smooth:
            case StageKind::RestoreLength:
            case StageKind::BlendNeighbors:
            case StageKind::Tangle:
            case StageKind::Jiggle:
                // With its root inside the box and a length of at most R, a strand cannot reach
                // more than R outside it, however it is bent or turned.
                box.grow(R * factor);
                break;
            case StageKind::Transform: {
                const float s = (std::max(stage.floatWord(1), 0.0f) + 1.0f) * mapped(plan, i, std::fabs(stage.floatWord(0)));
                const float t = vecWord(stage, 8).length() + vecWord(stage, 24).length();
                // Here the whole box is scaled and turned about one pivot. The other case grows by
                // the shift plus the scaled reach: t = 1, R = 8 and s = 1.5 give 13.
                if (stage.intWord(4) == 1) {
                    const Vec3f pivot = vecWord(stage, 20);
                    float D = 0.0f;
                    // The three bits of c choose low or high on each axis. Corners are enough,
                    // because the point of a box farthest from any pivot is always a corner.
                    for (int c = 0; c < 8; ++c) {
                        const Vec3f corner((c & 1) ? box.hi.x : box.lo.x, (c & 2) ? box.hi.y : box.lo.y,
                                           (c & 4) ? box.hi.z : box.lo.z);
                        D = std::max(D, (corner - pivot).length());
                    }
                    // A turn keeps the distance to the pivot, so a cube of half side h covers
                    // every rotation. D = 10, s = 1.5 and t = 2 give h = 17 at factor 1.
                    const float h = (s * D + t) * factor;
                    box.join(Box{pivot - Vec3f(h, h, h), pivot + Vec3f(h, h, h)});
                } else {
                    const float L = R;
                    box.grow((t + L * s) * factor);
                }
                break;
            }
            case StageKind::Displace:
                box.grow(mapped(plan, i, std::fabs(stage.floatWord(0))) * peak(stage.ramp) * factor);
                break;
            case StageKind::Twist: {
                const gpu::TwistInputs* twist = inputs ? inputs->twist.get() : nullptr;
                if (twist && twist->axes) {
                    const std::vector<float>& a = *twist->axes;
                    // At most 32 axis points per clump are read, and never more than the array
                    // holds.
                    const std::size_t n = std::min<std::size_t>(a.size() / 3, 32 * twist->count);
                    for (std::size_t k = 0; k < n; ++k) box.take(Vec3f(a[3 * k], a[3 * k + 1], a[3 * k + 2]));
                }
                // The axes are taken in first, so they count in the diagonal. A turn keeps a
                // point's distance from its axis, and no two points in the box lie farther apart
                // than the diagonal.
                box.grow(box.diagonal() * factor);
                break;
            }
            case StageKind::Merge: {
                Box b;
                if (branchBox(inputs, factor, b)) box.join(b);
                break;
            }
            case StageKind::Cull:
            case StageKind::Split:
            case StageKind::Mirror: {
                Box b;
                // Without a usable branch the box stays as it is. Cull and Split join the branch's
                // whole box and never shrink the result, though they may drop strands.
                if (!branchBox(inputs, factor, b)) break;
                if (stage.kind == StageKind::Mirror && inputs->layout) {
                    const int axis = stage.intWord(4);
                    const float o = stage.floatWord(0);
                    const float w = longestMove(*inputs->layout) * factor;
                    // Read before b grows, since the reflection below adds w itself and would
                    // otherwise count it twice.
                    const float low = axisOf(b.lo, axis), high = axisOf(b.hi, axis);
                    b.grow(w);
                    // Reflection in the plane at o sends v to 2o - v, which swaps the ends. For 1
                    // to 3 with o = 0 and w = 0.5, the images span -3.5 to -0.5 and the axis ends
                    // up as -3.5 to 3, covering both originals and images.
                    setAxis(b.lo, axis, std::min(low, 2.0f * o - high - w));
                    setAxis(b.hi, axis, std::max(high, 2.0f * o - low + w));
                }
                box.join(b);
                break;
            }
            default:  // length, width, blend, meshCut
                break;
        }
    }
    // Reached whenever the base has points, so the result is then marked valid; a plan without
    // stages returns the base's own extent.
    return fromBox(box);
}

}  // namespace quorvane
