/*
 * Paints and smooths values stored per scalp vertex, one or four floats each. The core forms take
 * a ready list of vertex weights, check the array sizes, and move each listed vertex part of the
 * way to a target, returning how many vertices changed. The dab forms take a centre and radius
 * instead, run the same checks through a call with no weights, then gather the weights and pass
 * them on. Stamping writes as it goes, while smoothing collects its results first and writes them
 * at the end.
 */
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/scalp_vertex_neighbors.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/vertex_map_brush.h>

#include "paint/unit_value.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

float clamp01(float v) { return unitValue(v); }

// min(1, x) that keeps a NaN, so the factor test below skips it.
float factorOf(float x) { return x < 1.0f ? x : (x >= 1.0f ? 1.0f : x); }

// Stored when it differs, NaN on either side included.
bool differs(float a, float b) { return !(a == b); }

}  // namespace

// Moves each listed vertex towards the brush result by strength times weight, capped at 1. Bad
// sizes throw before anything is written. A vertex listed twice is stamped twice, the second time
// from the first result, and can count twice.
uint64_t stampVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                        const BrushWeights& weights, float strength, const std::array<float, 4>& brush, PaintMode mode,
                        const std::vector<float>* startingValues) {
    requireMapChannels(channels, "stampVertexMap");
    const std::size_t vertices = scalp.points.size();
    if (values.size() != static_cast<std::size_t>(channels) * vertices)
        throw std::invalid_argument("stampVertexMap: one value per scalp vertex and channel");
    if (startingValues && startingValues->size() != values.size())
        throw std::invalid_argument("stampVertexMap: the stroke's starting values have another size");
    const uint32_t effective = effectiveChannelMask(channels, mask);
    uint64_t changed = 0;
    for (const auto& [vertex, weight] : weights) {
        // Weights gathered on another scalp may name vertices this one lacks.
        if (vertex >= vertices) continue;
        const float f = factorOf(strength * weight);
        // Written as a negated test so that a NaN factor is skipped along with zero and negative
        // ones.
        if (!(f > 0.0f)) continue;
        bool any = false;
        for (int32_t c = 0; c < channels; ++c) {
            if (!(effective & (1u << c))) continue;
            const std::size_t i = static_cast<std::size_t>(vertex) * channels + c;
            const float cur = values[i];
            // The target comes from the stroke's start when that is given, so repeated dabs
            // approach one goal. Subtracting 0.25 from a start of 0.5 stops at 0.25, while without
            // the start a second dab reaches 0.
            const float base = startingValues ? (*startingValues)[i] : cur;
            const float target = combinePaintValue(base, brush[c], mode);
            // The step begins at the current value, not the base, so earlier dabs of the stroke
            // are kept. A NaN already in the map makes the sum NaN, which is then stored as 0.
            const float next = clamp01(cur + (target - cur) * f);
            if (differs(next, cur)) {
                values[i] = next;
                any = true;
            }
        }
        if (any) ++changed;
    }
    return changed;
}

// Moves each listed vertex towards the mean of itself and its neighbours. A value of 1 with three
// neighbours at 0 has mean 0.25, and a factor of 0.5 gives 1 + (0.25 - 1) * 0.5 = 0.625.
uint64_t smoothVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                         const ScalpVertexNeighbors& neighbors, const BrushWeights& weights, float strength) {
    requireMapChannels(channels, "smoothVertexMap");
    const std::size_t vertices = scalp.points.size();
    if (values.size() != static_cast<std::size_t>(channels) * vertices || neighbors.offsets.size() != vertices + 1)
        throw std::invalid_argument(
            "smoothVertexMap: one value per scalp vertex and channel, with the scalp's neighbors");
    const uint32_t effective = effectiveChannelMask(channels, mask);
    // The sign is dropped, so a negative strength smooths just as a positive one does.
    const float s = std::fabs(strength);
    // Results wait here until every mean is computed. Writing at once would let later vertices
    // read smoothed neighbours and make the outcome depend on the order of the weights.
    std::vector<std::pair<std::size_t, float>> changes;
    for (const auto& [vertex, weight] : weights) {
        if (vertex >= vertices) continue;
        const float e = factorOf(s * weight);
        if (!(e > 0.0f)) continue;
        // The vertex's neighbours occupy begin up to end in the shared list, which is why the
        // offsets need one entry more than there are vertices.
        const uint32_t begin = neighbors.offsets[vertex], end = neighbors.offsets[vertex + 1];
        if (end <= begin) continue;
        for (int32_t c = 0; c < channels; ++c) {
            if (!(effective & (1u << c))) continue;
            const std::size_t i = static_cast<std::size_t>(vertex) * channels + c;
            const float h = values[i];
            float sum = h;
            uint32_t counted = 1;
            for (uint32_t k = begin; k < end && k < neighbors.neighbors.size(); ++k) {
                const uint32_t other = neighbors.neighbors[k];
                // A skipped neighbour is left out of the divisor as well, so it does not pull the
                // mean towards 0.
                if (other >= vertices) continue;
                sum += values[static_cast<std::size_t>(other) * channels + c];
                ++counted;
            }
            const float average = sum / static_cast<float>(counted);
            changes.emplace_back(i, clamp01(h + (average - h) * e));
        }
    }
    uint64_t changed = 0;
    // One flag per vertex, so a vertex with several changed channels counts once. If a vertex was
    // listed twice, its last result wins.
    std::vector<uint8_t> counted(vertices, 0);
    for (const auto& [i, next] : changes) {
        if (!differs(next, values[i])) continue;
        values[i] = next;
        const std::size_t vertex = i / static_cast<std::size_t>(channels);
        if (!counted[vertex]) {
            counted[vertex] = 1;
            ++changed;
        }
    }
    return changed;
}

namespace {

// The list forms' checks, run before any weight is gathered.
void checkStamp(std::vector<float>& values, int32_t channels, const ScalpMesh& scalp) {
    // An empty weight list runs the checks and changes nothing.
    stampVertexMap(values, channels, 0, scalp, BrushWeights{}, 0.0f, {}, kPaintReplace);
}

}  // namespace

uint64_t stampVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                        const Vec3f& centre, float radius, float strength, const std::array<float, 4>& brush,
                        const BrushWeightFunction& weight) {
    checkStamp(values, channels, scalp);
    // No starting values are passed, so overlapping dabs of this form build on one another.
    return stampVertexMap(values, channels, mask, scalp, brushVertexWeights(scalp, centre, radius, weight), strength,
                          brush, kPaintReplace);
}

uint64_t stampVertexMap(std::vector<float>& values, const ScalpMesh& scalp, const Vec3f& centre, float radius,
                        float strength, float value, const BrushWeightFunction& weight) {
    // Only the first brush entry is read for a gray map, and the others just fill the array.
    return stampVertexMap(values, 1, 1, scalp, centre, radius, strength, {value, value, value, value}, weight);
}

uint64_t smoothVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                         const ScalpVertexNeighbors& neighbors, const Vec3f& centre, float radius, float strength,
                         const BrushWeightFunction& weight) {
    // An empty weight list runs the checks and changes nothing.
    smoothVertexMap(values, channels, mask, scalp, neighbors, BrushWeights{}, strength);
    // Weights are gathered only once the checks have passed, so a mismatched map or neighbour
    // table throws first.
    return smoothVertexMap(values, channels, mask, scalp, neighbors, brushVertexWeights(scalp, centre, radius, weight),
                           strength);
}

uint64_t smoothVertexMap(std::vector<float>& values, const ScalpMesh& scalp, const ScalpVertexNeighbors& neighbors,
                         const Vec3f& centre, float radius, float strength, const BrushWeightFunction& weight) {
    return smoothVertexMap(values, 1, 1, scalp, neighbors, centre, radius, strength, weight);
}

}  // namespace quorvane
