#pragma once

// What the Alembic readers and writers share: sample brackets, matrices
// applied to points, fallback ids and the wrapping of failures.

#include <quorvane/alembic/error.h>
#include <quorvane/alembic/geom_types.h>
#include <quorvane/alembic/time_sampling.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace quorvane::abcio {

// Floor and ceiling samples around t, snapping to a sample within 1e-7 s.
SampleBracket bracketSamples(const alembic::TimeSampling& sampling, uint64_t count, double t);

// Row-vector points with a homogeneous divide, in doubles.
inline Vec3f transformPoint(const alembic::M44d& w, const Vec3f& p) {
    const double x = p.x, y = p.y, z = p.z;
    const auto& m = w.m;
    const double d = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
    const double nx = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
    const double ny = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
    const double nz = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
    // Dividing by exactly 1 changes no bit, so affine matrices skip it.
    if (d == 1.0) return Vec3f(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz));
    return Vec3f(static_cast<float>(nx / d), static_cast<float>(ny / d), static_cast<float>(nz / d));
}

// Ids of curves that store none: stable per object name and curve index.
inline uint64_t nameHash(const std::string& fullName) {
    return hashCombineBytes(hash64(static_cast<uint64_t>(fullName.size())), fullName);
}

// A parameter stored once for everything (constant scope, one value) or
// once per group (uniform scope, one value per curve or face), repeated over
// the elements each value covers: counts[g] elements for group g, in order.
// Empty when the values do not fit their scope, when a count is negative or
// when the elements do not add up to total.
template <class T>
std::vector<T> spreadOverElements(const std::vector<T>& values, alembic::GeometryScope scope,
                                  const std::vector<int32_t>& counts, uint64_t total) {
    using alembic::GeometryScope;
    const bool constant = scope == GeometryScope::Constant && values.size() == 1;
    const bool uniform = scope == GeometryScope::Uniform && values.size() == counts.size();
    if (!constant && !uniform) return {};
    uint64_t sum = 0;
    for (const int32_t c : counts) {
        if (c < 0) return {};
        sum += static_cast<uint64_t>(c);
    }
    if (sum != total) return {};
    if (constant) return std::vector<T>(static_cast<std::size_t>(total), values[0]);
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(total));
    for (std::size_t g = 0; g < counts.size(); ++g)
        out.insert(out.end(), static_cast<std::size_t>(counts[g]), values[g]);
    return out;
}

// The curves of one sample after the checks of its counts.
struct CurveCounts {
    uint64_t curves = 0;
    uint64_t points = 0;
};
// label + ": ..." for a negative count or counts past the positions; sums
// are 64-bit so no count can wrap them.
CurveCounts checkCurvesSample(uint64_t positionCount, const std::vector<int32_t>& counts, const std::string& label);

// Runs f; any std::exception becomes AlembicError prefix + its text.
template <typename F>
auto wrapFailures(const std::string& prefix, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw;  // its callers say what ran out
    } catch (const std::exception& e) {
        throw AlembicError(prefix + e.what());
    }
}

// A reader's failure as "cannot read '<path>': <why>", the path named once:
// the archive's own messages already begin "Alembic: cannot read '<path>': ".
std::string readFailureMessage(const std::string& path, const std::string& what);

// Runs f; any std::exception becomes AlembicError readFailureMessage(path, its text).
template <typename F>
auto wrapReadFailures(const std::string& path, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw;  // its callers say what ran out
    } catch (const std::exception& e) {
        throw AlembicError(readFailureMessage(path, e.what()));
    }
}

// Property names for channel names, one per name in order. A property name
// may not be empty or hold '/': each '/' becomes '_' and an empty name is
// "_". Names valid as they stand keep them; a reserved name (one the writer
// uses itself) and a made name that is taken get "_2", "_3", ..., the first
// that is free.
std::vector<std::string> propertyNames(const std::vector<std::string>& names, const std::vector<std::string>& reserved);

// In a handler of a writer's failure to start: raises it again as
// "cannot create '<path>': <why>", the path named once.
[[noreturn]] void throwCreateFailure(const std::string& path);

// Rounded half away from zero and clamped to 32 bits; NaN and infinities give 0.
int32_t roundedInt32(float value);

}  // namespace quorvane::abcio
