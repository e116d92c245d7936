/*
 * Reads, measures, hashes and stores tube profiles. Section lists are sampled by linear
 * interpolation from root to tip, and the readers here supply defaults and limits on top. Outline
 * questions go to shared functions, with either the custom shape's outline or a built-in one
 * chosen by index; the free functions answer the same questions for a built-in index alone. A
 * custom shape takes precedence over the built-in index in the outline, the name and the hash.
 */
#include <quorvane/guides/tube.h>

#include <quorvane/foundation/hash.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {
namespace {

int shapeIndexOf(const TubeProfile& profile) { return static_cast<int>(profile.shape); }

// Indices outside the table read the round entry.
bool isRoundIndex(int shapeIndex) { return shapeIndex < 1 || shapeIndex > 3; }

// An empty list differs from nothing, so it counts as the default.
bool anyDiffers(const std::vector<float>& list, float value) {
    // A NaN section counts as different.
    return std::any_of(list.begin(), list.end(), [value](float x) { return !(x == value); });
}

uint64_t hashList(uint64_t h, const std::vector<float>& list) {
    // The length goes in first, so that sections moving from one list to the next change the hash:
    // {1}, {2, 3} and {1, 2}, {3} would otherwise feed in the same values.
    h = hashCombine(h, list.size());
    for (float x : list) h = hashCombine(h, floatBits(x));
    return h;
}

// JSON has no NaN or infinity: such a value would be written as null and the
// tube could never be read back, so it is refused here.
nlohmann::json sectionArray(const std::vector<float>& list, float scale, const char* key) {
    nlohmann::json array = nlohmann::json::array();
    for (float x : list) {
        // The product is what gets checked, as a finite section can still overflow once scaled.
        const float value = x * scale;
        if (!std::isfinite(value))
            throw std::invalid_argument(std::string("tube: the '") + key + "' sections must be finite numbers");
        array.push_back(static_cast<double>(value));
    }
    return array;
}

}  // namespace

// With {0, 10, 20} and t = 0.75, x is 1.5, so i = 1, f = 0.5 and the result is 15. Places outside
// 0 to 1 read the nearest end.
float sampleSections(const std::vector<float>& list, float t, float fallback) {
    const size_t n = list.size();
    if (n == 0) return fallback;
    if (n == 1) return list[0];
    // Written so that a NaN place reads the root section.
    const float clamped = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    const float x = clamped * static_cast<float>(n - 1);
    // At t = 1 the floor is n - 1 and i + 1 would run past the list. The cap at n - 2 gives f = 1,
    // which reads the last section exactly.
    const size_t i = std::min(static_cast<size_t>(std::floor(x)), n - 2);
    const float f = x - static_cast<float>(i);
    return f * list[i + 1] + (1.0f - f) * list[i];
}

// The limits apply on reading only; the stored list keeps its values, and an empty one reads 1.
float TubeProfile::aspectAt(float t) const { return std::clamp(sampleSections(aspect, t, 1.0f), 0.01f, 100.0f); }

TubeSection TubeProfile::sectionAt(float t) const {
    return TubeSection{widthAt(t), aspectAt(t), twistAt(t) + rollAt(t)};
}

void TubeProfile::scaleWidth(float factor) {
    for (float& w : width) w *= factor;
}

bool TubeProfile::isShaped() const {
    return customShape != nullptr || shape != TubeShape::Round || anyDiffers(aspect, 1.0f) || anyDiffers(twist, 0.0f);
}

bool TubeProfile::isCustomised() const { return isShaped() || anyDiffers(width, 0.1f); }

// A custom outline is returned by reference into the object customShape refers to, so it must not
// be used after that object is gone.
const TubeOutline& TubeProfile::tubeOutline() const {
    if (customShape) return customShape->shapeOutline;
    return builtinTubeOutline(shapeIndexOf(*this));
}

float TubeProfile::insideMeasure(float u, float v) const {
    return outlineInsideMeasure(tubeOutline(), isPlainRound(), u, v);
}

float TubeProfile::outsideDistance(float aspectValue, float u, float v, float bound) const {
    return outlineOutsideDistance(tubeOutline().outline, isPlainRound(), aspectValue, u, v, bound);
}

Vec2f TubeProfile::randomPoint(uint64_t seed) const {
    return randomPointInSection(tubeOutline(), isPlainRound(), seed);
}

uint64_t TubeProfile::hash(uint64_t seed) const {
    uint64_t h = seed;
    if (customShape) {
        h = hashCombine(h, 0xC057);
        h = hashCombineString(h, customShape->name);
        // The content hash makes two custom shapes with the same name but different outlines hash
        // apart.
        h = hashCombine(h, customShape->contentHash);
    } else {
        h = hashCombine(h, static_cast<uint64_t>(shape) + 1);
    }
    h = hashList(h, width);
    h = hashList(h, aspect);
    return hashList(h, twist);
}

float tubeShapeInsideMeasure(int shapeIndex, float u, float v) {
    return outlineInsideMeasure(builtinTubeOutline(shapeIndex), isRoundIndex(shapeIndex), u, v);
}

bool tubeShapeContainsPoint(int shapeIndex, float u, float v) {
    // Points exactly on the outline, where the measure is 0, count as inside.
    return tubeShapeInsideMeasure(shapeIndex, u, v) >= 0.0f;
}

float tubeShapeOutsideDistance(int shapeIndex, float aspect, float u, float v, float bound) {
    return outlineOutsideDistance(builtinTubeOutline(shapeIndex).outline, isRoundIndex(shapeIndex), aspect, u, v,
                                  bound);
}

Vec2f tubeShapeRandomPoint(int shapeIndex, uint64_t seed) {
    return randomPointInSection(builtinTubeOutline(shapeIndex), isRoundIndex(shapeIndex), seed);
}

std::string tubeShapeName(const TubeProfile& profile) {
    if (profile.customShape) return profile.customShape->name;
    return builtinTubeShapeName(shapeIndexOf(profile));
}

std::string builtinTubeShapeName(int shapeIndex) {
    const auto& names = tubeShapeNames();
    // An index outside the table gives the first name instead of failing.
    if (shapeIndex < 0 || shapeIndex >= static_cast<int>(names.size())) return names[0];
    return names[static_cast<size_t>(shapeIndex)];
}

// The match is exact, including case. An empty result lets applyShape go on to the shape library.
std::optional<int> builtinTubeShapeIndex(std::string_view name) {
    const auto& names = tubeShapeNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    return std::nullopt;
}

// Only widths are multiplied by widthScale. applyTubeEdit divides by it, so the same positive
// scale must be used for both to get the stored widths back, apart from rounding. Throws
// std::invalid_argument if a section is not finite.
std::string tubeProfileToJson(const TubeProfile& profile, float widthScale) {
    nlohmann::json object;
    object["aspect"] = sectionArray(profile.aspect, 1.0f, "aspect");
    object["shape"] = tubeShapeName(profile);
    object["twist"] = sectionArray(profile.twist, 1.0f, "twist");
    object["width"] = sectionArray(profile.width, widthScale, "width");
    return object.dump();
}

}  // namespace quorvane
