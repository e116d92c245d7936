#pragma once

// The guide record form of the hierarchy JSON, shared by its reader, writer
// and tests.

#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/platform/json.h>

#include <string>
#include <vector>

namespace quorvane {

// Reads one guide record; a shape name missing from the library is stored
// through unknownShapeName (when given) and the tube stays round.
HierarchyGuide guideFromJson(const nlohmann::json& record, const TubeShapeLibrary& library,
                             std::string* unknownShapeName);
// Throws std::invalid_argument naming the guide and key of a value that is
// not finite, since JSON would store it as null and never read it back.
nlohmann::json guideToJson(const HierarchyGuide& guide);

// Throws std::runtime_error naming the guide and key of a number beyond
// float's range.
std::vector<Vec3f> pointsFromJson(const nlohmann::json& value, uint64_t guide, const char* key);
nlohmann::json pointsToJson(const std::vector<Vec3f>& points);

}  // namespace quorvane
