#pragma once

// The evaluation that Bound makes, kept for the subdivision RenderMan then
// asks of the same procedural, so that the groom is evaluated once per
// render. RenderMan says nothing of where a render begins, but asks each
// procedural's bound once before its subdivision: so a Bound always reads
// the files again, and its entry serves only its own subdivision.

#include "procedural_data.h"
#include "render_curves.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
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

// What the kept evaluations may hold together. RenderMan asks every
// procedural's bound before it subdivides the visible ones, and a culled
// procedural is never subdivided: past this the oldest entries go, and their
// subdivisions evaluate again.
constexpr std::size_t kCurvesCacheBudget = std::size_t(1) << 30;

// Thrown for a procedural whose evaluation failed in its Bound: that call
// reported the error, and the procedural's subdivision stays silent.
class ReportedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The curves of the settings. With `keep` (a Bound) always a new
// evaluation, which takes the place of the procedural's entry at any frame
// and serves the subdivision of the same render; a failure is kept too.
// Without `keep` the entry kept at the same frame is taken out of the cache
// when there is one (takeKeptCurves), otherwise a new evaluation that is
// not kept. Throws what the evaluation throws.
std::shared_ptr<const RenderCurves> loadCurves(const ProceduralData& data, bool keep);

// The entry a Bound kept at the settings' frame, taken out of the cache;
// null when there is none. A kept failure throws ReportedFailure.
std::shared_ptr<const RenderCurves> takeKeptCurves(const ProceduralData& data);

// The bytes an evaluation holds.
std::size_t curvesBytes(const RenderCurves& curves);

// For tests: the entries held and their bytes, the evaluations made so far,
// an empty cache, and another budget (the default restored by
// kCurvesCacheBudget).
std::size_t curvesCacheSize();
std::size_t curvesCacheBytes();
std::size_t curvesEvaluations();
void clearCurvesCache();
void setCurvesCacheBudget(std::size_t bytes);

}  // namespace quorvane::renderman
