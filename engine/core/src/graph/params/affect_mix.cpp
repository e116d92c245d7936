/*
 * Blends an operator's output back toward its input by a field of affect values, where 0 gives the
 * input and 1 the output. The result starts as a copy of the output, and only arrays that no
 * longer share storage with the input are rewritten in place. The arrays to mix are gathered
 * first; one pass over the strands then mixes them, in parallel for larger sets.
 */
#include <quorvane/graph/operator.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

namespace {

// One channel to be mixed in place: out already holds the operator's values and is overwritten
// with the mix.
struct ChannelMix {
    std::vector<float>* out;
    const std::vector<float>* in;  // null: the input lacks it, or has another length
    float defaultValue;
    bool id;
};

float clamp01(float x) { return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f; }  // NaN gives 0
// At t = 1 rounding can miss b slightly, so callers skip whole values instead of running them
// through here.
float lerp(float a, float b, float t) { return (b - a) * t + a; }

// Ids switch at one half, since a number between two ids means nothing: from 1 to 5, 0.4 gives 1
// and 0.5 gives 5. At t = 0 the source is copied, as blending with a non-finite value would give
// NaN.
void mixChannel(const ChannelMix& c, std::size_t k, float t) {
    const float src = c.in ? (*c.in)[k] : c.defaultValue;
    float& dst = (*c.out)[k];
    if (t < 0.5f) {
        if (c.id)
            dst = src;
        else
            dst = t > 0.0f ? lerp(src, dst, t) : src;
    } else if (!c.id) {
        dst = lerp(src, dst, t);
    }
}

}  // namespace

// Returns null when a set is missing or the two differ in shape; otherwise a new set, with both
// arguments unchanged.
std::shared_ptr<StrandSet> applyAffect(const std::shared_ptr<const StrandSet>& inputSet,
                                       const std::shared_ptr<const StrandSet>& outputSet, ScalarField& field) {
    if (!outputSet || !inputSet) return nullptr;
    const StrandSet& I = *inputSet;
    const StrandSet& O = *outputSet;
    // Equal counts are not enough: ids and offsets must agree too, so that one index means the
    // same strand and the same point in both sets.
    if (I.strandCount() != O.strandCount() || I.pointCount() != O.pointCount() || I.ids() != O.ids() ||
        I.offsets() != O.offsets())
        return nullptr;
    field.prepare(I);
    const bool perPoint = field.variesAlongStrand();
    auto R = std::make_shared<StrandSet>(O);

    // The same storage means the operator left the positions alone, so they can stay shared and
    // need no mixing.
    const bool mixPositions = O.positions().data() != I.positions().data();
    Vec3f* positions = nullptr;
    if (mixPositions) {
        positions = R->mutablePositions().data();
        R->invalidateCaches();
    }
    // Widths are read by point index below, so both sets must have one for each point.
    const bool mixWidths = O.widths().data() != I.widths().data() && I.widths().size() == I.pointCount() &&
                           O.widths().size() == O.pointCount() && !O.widths().empty();
    float* widths = mixWidths ? R->mutableWidths().data() : nullptr;

    std::vector<ChannelMix> pointMixes;
    for (const std::string& name : O.pointChannelNames()) {
        const std::vector<float>* o = O.pointChannel(name);
        const std::vector<float>* i = I.pointChannel(name);
        if (i && o->data() == i->data()) continue;
        std::vector<float>* out = R->mutablePointChannel(name);
        if (!out || out->size() != O.pointCount()) continue;  // a channel short of the points is left alone
        // A channel the operator added has no input values and fades toward its default instead.
        pointMixes.push_back(
            {out, i && i->size() == I.pointCount() ? i : nullptr, *O.pointChannelDefault(name), isIdChannel(name)});
    }
    std::vector<ChannelMix> strandMixes;
    for (const std::string& name : O.strandChannelNames()) {
        const std::vector<float>* o = O.strandChannel(name);
        const std::vector<float>* i = I.strandChannel(name);
        if (i && o->data() == i->data()) continue;
        std::vector<float>* out = R->mutableStrandChannel(name);
        if (!out || out->size() != O.strandCount()) continue;
        strandMixes.push_back(
            {out, i && i->size() == I.strandCount() ? i : nullptr, *O.strandChannelDefault(name), isIdChannel(name)});
    }

    const std::vector<uint64_t>& offsets = I.offsets();
    const Vec3f* inPositions = I.positions().data();
    const float* inWidths = mixWidths ? I.widths().data() : nullptr;
    // Touches only the entries of strand s and its points, which lets strands run at the same time
    // without a lock.
    const auto step = [&](std::size_t s) {
        const float a = clamp01(field.at(I, s));
        if (a < 1.0f) {
            for (const ChannelMix& c : strandMixes) mixChannel(c, s, a);
        }
        // A whole strand can be skipped only if the field is constant along it; otherwise single
        // points may still need the input.
        if (!perPoint && a >= 1.0f) return;
        const std::size_t first = static_cast<std::size_t>(offsets[s]);
        const std::size_t last = static_cast<std::size_t>(offsets[s + 1]);
        for (std::size_t p = first; p < last; ++p) {
            const float d = perPoint ? clamp01(field.atPoint(I, s, p - first)) : a;
            if (d >= 1.0f) continue;
            if (d <= 0.0f) {
                if (positions) positions[p] = inPositions[p];
                if (widths) widths[p] = inWidths[p];
                for (const ChannelMix& c : pointMixes) (*c.out)[p] = c.in ? (*c.in)[p] : c.defaultValue;
                continue;
            }
            if (positions) {
                const Vec3f& x = inPositions[p];
                Vec3f& y = positions[p];
                y = Vec3f{lerp(x.x, y.x, d), lerp(x.y, y.y, d), lerp(x.z, y.z, d)};
            }
            if (widths) widths[p] = lerp(inWidths[p], widths[p], d);
            for (const ChannelMix& c : pointMixes) mixChannel(c, p, d);
        }
    };
    const std::size_t strands = I.strandCount();
    // 256 strands still run in the plain loop; 257 go parallel.
    if (strands > 256) {
        parallelRange(0, strands, step, 256);
    } else {
        for (std::size_t s = 0; s < strands; ++s) step(s);
    }
    return R;
}

}  // namespace quorvane
