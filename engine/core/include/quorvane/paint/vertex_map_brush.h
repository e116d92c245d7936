#pragma once

// One dab's weight list applied to a map of values per scalp vertex.

#include <quorvane/paint/brush_falloff.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
struct ScalpVertexNeighbors;

// Moves each weighed vertex toward combinePaintValue of its value (or of the
// stroke's starting value, so a stroke's dabs don't compound) and the brush
// value, by min(1, strength × weight). Returns the vertices changed.
uint64_t stampVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                        const BrushWeights& weights, float strength, const std::array<float, 4>& brush, PaintMode mode,
                        const std::vector<float>* startingValues = nullptr);

// Pulls each weighed vertex toward the average of itself and its neighbours
// as they were before the call, by min(1, |strength| × weight).
uint64_t smoothVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                         const ScalpVertexNeighbors& neighbors, const BrushWeights& weights, float strength);

// Forms that gather the weights with brushVertexWeights after the same
// checks: stamping replaces without starting values.
uint64_t stampVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                        const Vec3f& centre, float radius, float strength, const std::array<float, 4>& brush,
                        const BrushWeightFunction& weight);
uint64_t stampVertexMap(std::vector<float>& values, const ScalpMesh& scalp, const Vec3f& centre, float radius,
                        float strength, float value, const BrushWeightFunction& weight);
uint64_t smoothVertexMap(std::vector<float>& values, int32_t channels, uint32_t mask, const ScalpMesh& scalp,
                         const ScalpVertexNeighbors& neighbors, const Vec3f& centre, float radius, float strength,
                         const BrushWeightFunction& weight);
uint64_t smoothVertexMap(std::vector<float>& values, const ScalpMesh& scalp, const ScalpVertexNeighbors& neighbors,
                         const Vec3f& centre, float radius, float strength, const BrushWeightFunction& weight);

}  // namespace quorvane
