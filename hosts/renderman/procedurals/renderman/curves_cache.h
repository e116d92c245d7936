#pragma once

// The evaluation that Bound makes, kept for the subdivision RenderMan then
// asks of the same procedural, so that the groom is evaluated once.

#include "procedural_data.h"
#include "render_curves.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quorvane::renderman {

// What names one evaluation: the settings written with 9 significant
// digits and joined by '|' (debug changes no curve, so it is left out). The
// frame is kept apart: one procedural keeps one entry whatever its frame.
struct CurvesCacheKey {
    std::string procedural;  // every field but the frame
    std::string frame;
    // Every field: file name, search paths, name, frame, fps, density, width
    // scale, length scale, motion start, motion end, motion keys.
    std::string text;
};

CurvesCacheKey curvesCacheKey(const ProceduralData& data);

// The curves of the settings: the entry kept at the same frame when there
// is one (taken out of the cache unless `keep`), otherwise a new evaluation,
// which `keep` stores in the place of the procedural's entry at another
// frame. Throws what the evaluation throws.
std::shared_ptr<const RenderCurves> loadCurves(const ProceduralData& data, bool keep);

// For tests: the entries held, the evaluations made so far, and an empty
// cache.
std::size_t curvesCacheSize();
std::size_t curvesEvaluations();
void clearCurvesCache();

}  // namespace quorvane::renderman
