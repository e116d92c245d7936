#pragma once

// What the colour nodes (HairColor, Bands, FeatherColor, RenderData) share:
// the run over the strands, the per-strand draws, the profile table and the
// reading and writing of the colour channels.

#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace color_ops {

// Runs colour(i) over the listed strands of an incremental run (reporting
// them as changed), or over every strand.
template <typename Colour>
void colorStrands(const StrandSet& set, const StrandChanges* listed, StrandChanges* changes, const Colour& colour) {
    if (listed) {
        const std::vector<uint32_t>& list = listed->strands;
        parallelRange(
            std::size_t(0), list.size(), [&](std::size_t k) { colour(list[k]); }, 128);
        *changes = *listed;
    } else {
        parallelRange(std::size_t(0), set.strandCount(), colour, 256);
    }
}

// The colour nodes' draws: combine without the finaliser, so a draw is
// hash64 of a key and a purpose number, stable per strand id.
constexpr uint64_t combineKey(uint64_t h, uint64_t v) { return h ^ (v + kHashGoldenIncrement + (h << 6) + (h >> 2)); }

inline PortSpec curvesPort(const char* name) { return PortSpec{name, PortType::Curves, false, ValueKind::Any}; }

inline float clamp01(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }

inline std::shared_ptr<const ScalpMesh> evaluationScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// The signature of every colour node's run: a full run (incremental and
// changes null) or an incremental one, which returns false to decline.
using ColorRun = bool (*)(const ParamSet& params, const EvalContext& context, const std::vector<NodeValue>& inputs,
                          IncrementalInputs* incremental, NodeValue& out, StrandChanges* changes);

// A colour node: strands in, the same strands coloured out, its run behind
// both entry points.
template <ColorRun Run>
class ColorNode : public Operator {
public:
    std::vector<PortSpec> inputs() const override { return {curvesPort("strands")}; }
    PortSpec output() const override { return curvesPort("out"); }
    std::string role() const override { return "color"; }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        NodeValue out;
        Run(params(), context, inputs, nullptr, out, nullptr);
        return out;
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& inputs,
                             IncrementalInputs* incremental, NodeValue& out, StrandChanges& changes) override {
        return incremental && Run(params(), context, inputs, incremental, out, &changes);
    }
};

// A profile tabulated once per point index for the point count all strands
// share; strands of another count evaluate the ramp themselves.
struct ProfileTable {
    ProfileTable(const Ramp& ramp, std::size_t pointCount) : ramp(ramp), count(pointCount) {
        values.resize(count);
        for (std::size_t j = 0; j < count; ++j) values[j] = ramp.evaluate(relative(j, count));
    }
    static float relative(std::size_t j, std::size_t n) {
        return n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
    }
    float at(std::size_t j, std::size_t n) const { return n == count ? values[j] : ramp.evaluate(relative(j, n)); }

    const Ramp& ramp;
    std::size_t count;
    std::vector<float> values;
};

// Draws: unit in [0, 1) from the top 24 bits, signed in [-1, 1).
inline float unitOf(uint64_t h) { return unitFromHash(hash64(h)); }
inline float signedOf(uint64_t h) { return 2.0f * unitOf(h) - 1.0f; }

inline bool isDriven(const ScalarField& field) { return field.mapped || field.input; }

// HairColor's and Bands' pigment draws: one salt, so that Bands with
// HairColor's seed offsets its pigment the way HairColor does.
constexpr uint64_t kStrandSalt = 0xc0105;

// The colour a strand and its points already have: the strand colour
// channels, else its melanin, else the default hair colour; points take the
// point colour channels when all three are there.
class BaseColorReader {
public:
    explicit BaseColorReader(const StrandSet& strands);

    Vec3f strandColor(std::size_t i) const {
        if (strand_[0]) return Vec3f((*strand_[0])[i], (*strand_[1])[i], (*strand_[2])[i]);
        if (melanin_) return melaninColor((*melanin_)[i], redness_ ? (*redness_)[i] : 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
        return defaultHairColor();
    }
    // Point j of strand i starting at point offset a.
    Vec3f pointColor(std::size_t i, std::size_t a, std::size_t j) const {
        if (point_[0]) return Vec3f((*point_[0])[a + j], (*point_[1])[a + j], (*point_[2])[a + j]);
        return strandColor(i);
    }

private:
    const std::vector<float>* strand_[3] = {nullptr, nullptr, nullptr};
    const std::vector<float>* point_[3] = {nullptr, nullptr, nullptr};
    const std::vector<float>* melanin_ = nullptr;
    const std::vector<float>* redness_ = nullptr;
};

// Writable colour arrays of the output: point colorR, G, B and, when asked,
// strand colorR, G, B. From the previous output in an incremental run (null
// where it lacks one), else added with the default colour (values the input
// carried stay). Asked for by `step`'s name before any is taken.
struct ColorChannels {
    float* point[3] = {nullptr, nullptr, nullptr};
    float* strand[3] = {nullptr, nullptr, nullptr};
    bool complete = true;
};

ColorChannels prepareColorChannels(StrandSet& out, const StrandSet& input, const StrandSet* previous,
                                   bool withStrandChannels, const char* step);

}  // namespace color_ops
}  // namespace quorvane
