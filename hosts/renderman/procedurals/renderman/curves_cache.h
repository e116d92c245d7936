#pragma once

// The evaluations of each render, shared by every procedural of the same
// settings in it: a groom placed many times is evaluated once, and a Bound
// hands its evaluation to the subdivisions RenderMan then asks, whatever
// another render of the process (an interactive one beside a batch or
// preview one) does meanwhile. A render is told by its Ri context
// (RiGetContext). Its entries go when the renderer tells that it ended, so
// that the next render reads its files again; renders whose end is never
// told are bounded by a number of bytes, past which the entries of the
// render heard from longest ago go first (its record with its last one) and
// its procedurals evaluate again. No number of renders drops a record: a
// render's Bound may be waiting for its Subdivide2 however many others are
// open.

#include "procedural_data.h"
#include "render_curves.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane::renderman {

// What names one evaluation: the settings written with 9 significant
// digits and joined by '|' (debug changes no curve, so it is left out).
struct CurvesCacheKey {
    std::string procedural;  // every field but the frame
    std::string frame;
    // Every field: file name, search paths, name, frame, fps, density, width
    // scale, length scale, motion start, motion end, motion keys.
    std::string text;
};

CurvesCacheKey curvesCacheKey(const ProceduralData& data);

// What the kept evaluations and the records of every render may hold
// together. Past this the oldest entries of the render heard from longest
// ago go, and their procedurals evaluate again; a record left with no entry
// goes with its last (its end, should the renderer tell it, names nothing).
constexpr std::size_t kCurvesCacheBudget = std::size_t(1) << 30;

// Thrown for a procedural whose settings' evaluation failed earlier in the
// render: that call reported the error, and this one stays silent.
class ReportedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The curves of the settings. With `keep` (Bound, Subdivide2) the render's
// entry of the settings when there is one, waiting for it while another
// thread evaluates it; otherwise a new evaluation, kept until the render
// ends, a failure too. Without `keep` (the older interface) the render's
// entry when there is one, otherwise a new evaluation that is not kept.
// Throws what the evaluation throws, or ReportedFailure for a kept failure.
std::shared_ptr<const RenderCurves> loadCurves(const ProceduralData& data, bool keep);

// The render's entry of the settings, null when there is none; waits for
// one being evaluated. A kept failure throws ReportedFailure.
std::shared_ptr<const RenderCurves> keptCurves(const ProceduralData& data);

// The bytes an evaluation holds.
std::size_t curvesBytes(const RenderCurves& curves);

// For tests: the entries held and their bytes, the renders they belong to,
// the evaluations made so far, an empty cache, and another budget (the
// default restored by kCurvesCacheBudget).
std::size_t curvesCacheSize();
std::size_t curvesCacheBytes();
std::size_t curvesCacheRenders();
std::size_t curvesEvaluations();
void clearCurvesCache();
void setCurvesCacheBudget(std::size_t bytes);

}  // namespace quorvane::renderman
