#pragma once

#include <quorvane/guides/tube_shape.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The value of an evenly spaced section list at t in [0, 1], linear between
// sections; `fallback` for an empty list.
float sampleSections(const std::vector<float>& list, float t, float fallback);

// A section as the sweep uses it: half-width, height over width, and the
// turn in radians (twist plus roll).
struct TubeSection {
    float width = 0.1f;
    float aspect = 1.0f;
    float angle = 0.0f;
};

// A guide's tube: one shape, and width, aspect and twist sections spaced
// evenly from root to tip.
struct TubeProfile {
    TubeShape shape = TubeShape::Round;  // Round whenever customShape is set
    std::vector<float> width{0.1f, 0.1f};
    std::vector<float> aspect{1.0f};
    std::vector<float> twist{0.0f};
    std::shared_ptr<const CustomTubeShape> customShape;  // a library shape; replaces `shape`
    // Radians per guide point, computed when the hierarchy is evaluated on a
    // scalp; never stored.
    std::vector<float> roll;

    float widthAt(float t) const { return sampleSections(width, t, 0.1f); }
    float aspectAt(float t) const;
    float twistAt(float t) const { return sampleSections(twist, t, 0.0f); }
    float rollAt(float t) const { return sampleSections(roll, t, 0.0f); }
    TubeSection sectionAt(float t) const;
    void scaleWidth(float factor);

    bool isShaped() const;
    bool isCustomised() const;
    bool isPlainRound() const { return shape == TubeShape::Round && !customShape; }

    const TubeOutline& tubeOutline() const;
    const std::vector<Vec2f>& outline() const { return tubeOutline().outline; }
    const std::vector<uint64_t>& corners() const { return tubeOutline().corners; }

    // Section-local shape queries (u across the width, v across the height).
    float insideMeasure(float u, float v) const;
    bool containsPoint(float u, float v) const { return insideMeasure(u, v) >= 0.0f; }
    float outsideDistance(float aspect, float u, float v, float bound) const;
    Vec2f randomPoint(uint64_t seed) const;

    // Folds the profile into a running hash; roll does not count.
    uint64_t hash(uint64_t seed) const;
};

// The same queries for a built-in shape by index.
float tubeShapeInsideMeasure(int shapeIndex, float u, float v);
bool tubeShapeContainsPoint(int shapeIndex, float u, float v);
float tubeShapeOutsideDistance(int shapeIndex, float aspect, float u, float v, float bound);
Vec2f tubeShapeRandomPoint(int shapeIndex, uint64_t seed);

std::string tubeShapeName(const TubeProfile& profile);
std::string builtinTubeShapeName(int shapeIndex);
std::optional<int> builtinTubeShapeIndex(std::string_view name);

// The tube's compact JSON text with sorted keys; widths are written times
// `widthScale`.
std::string tubeProfileToJson(const TubeProfile& profile, float widthScale = 1.0f);

}  // namespace quorvane
