#pragma once

// Guides from Maya curves: flat guides on guideCurves (ids the logical
// indices), guide poses from an Alembic guide cache and simGuides curves,
// and the guide hierarchy built from its text with its warnings shown once.

#include "node_input_cache.h"

#include <maya/MObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
class GuideHierarchy;
class GuideSet;
class ScalpMesh;
}  // namespace quorvane

namespace quorvane::maya {

using IdCurve = std::pair<uint64_t, MObject>;

// count points evenly spaced by arc length, in the data's geometry space;
// empty when the data is no curve.
std::vector<Vec3f> sampleCurve(const MObject& curveData, unsigned int count);
uint64_t hashCurve(uint64_t h, const MObject& curveData);
// Null when no curve gives a guide. Guides are turned root first on the scalp.
std::shared_ptr<const GuideSet> readGuideCurves(const MObject& node, const std::shared_ptr<const ScalpMesh>& joinedScalp,
                                                NodeInputCache* cache);
std::shared_ptr<GuideSet> guidesFromCurves(const std::vector<IdCurve>& curves,
                                           const std::shared_ptr<const ScalpMesh>& scalp);
std::shared_ptr<const GuideSet> readGuidePoses(const MObject& node, NodeInputCache* cache, std::string* note);
// The same from what a compute read through its data block, which any thread
// may: the connected simGuides curves with their id texts, the cache's path
// (resolved here) and object, and the frame in the scene's time unit.
std::shared_ptr<const GuideSet> readGuidePoses(const MObject& node,
                                               const std::vector<std::pair<std::string, MObject>>& simCurves,
                                               std::string path, const std::string& object, double frame,
                                               NodeInputCache* cache, std::string* note);
// A cache failure becomes the note ("guideCache: " + why); the simGuides
// curves then replace poses of their ids.
std::shared_ptr<const GuideSet> readGuideCache(const std::vector<IdCurve>& simCurves, const std::string& cachePath,
                                               const std::string& object, double seconds, std::string* note,
                                               std::shared_ptr<GuideCacheReader>* readerSlot);
// Null with "guideData: " + why in the note when the text does not parse.
std::shared_ptr<GuideHierarchy> buildHierarchy(const std::string& text, const std::shared_ptr<const ScalpMesh>& scalp,
                                               std::string* note, float correctiveScale);
bool findCurveByName(const std::string& name, MObject& curveData);

}  // namespace quorvane::maya
