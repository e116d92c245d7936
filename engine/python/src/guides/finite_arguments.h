#pragma once

// The finite check (core/finite_numbers.h) of the values the bindings take
// into a guide hierarchy: the hierarchy would hold them and then never save,
// since its JSON has no NaN or infinity. Each throws ValueError naming the
// method and the argument; called first, so a refused call changes nothing.

#include <quorvane/tools/brush_settings.h>
#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/guides/tube.h>

#include "core/finite_numbers.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace quorvane::py_bind {

inline void requireFinite(const char* method, const char* argument, const Vec3f& v) {
    requireFinite(method, argument, v.x);
    requireFinite(method, argument, v.y);
    requireFinite(method, argument, v.z);
}

inline void requireFinite(const char* method, const char* argument, const std::vector<Vec3f>& points) {
    for (const Vec3f& point : points) requireFinite(method, argument, point);
}

inline void requireFinite(const char* method, const char* argument, const TubeProfile& tube) {
    requireFinite(method, argument, tube.width);
    requireFinite(method, argument, tube.aspect);
    requireFinite(method, argument, tube.twist);
}

inline void requireFinite(const char* method, const char* argument, const ChildGenerationParams& params) {
    for (float value : {params.root_spread, params.tip_spread, params.twist, params.jitter, params.child_tube_scale})
        requireFinite(method, argument, value);
}

inline void requireFinite(const char* method, const char* argument, const ScalpFit& fit) {
    requireFinite(method, argument, fit.fromCenter);
    requireFinite(method, argument, fit.toCenter);
    requireFinite(method, argument, fit.scale);
}

inline void requireFinite(const char* method, const char* argument, const SurfacePoint& point) {
    requireFinite(method, argument, point.root.u);
    requireFinite(method, argument, point.root.v);
    requireFinite(method, argument, point.position);
    requireFinite(method, argument, point.normal);
}

inline void requireFinite(const char* method, const char* argument, const PlaceSettings& settings) {
    requireFinite(method, argument, settings.length);
    requireFinite(method, argument, settings.spacing);
    requireFinite(method, argument, settings.tube);
}

inline void requireFinite(const char* method, const char* argument, const BrushSettings& settings) {
    for (float value : {settings.radius, settings.strength, settings.hardness, settings.value, settings.mirror_center,
                        settings.collide_offset})
        requireFinite(method, argument, value);
    if (settings.mask != nullptr)
        for (const auto& entry : *settings.mask) requireFinite(method, argument, entry.second);
}

// What of a set's guides a hierarchy takes in.
inline void requireFinite(const char* method, const char* argument, const GuideSet& set) {
    for (const Guide& guide : set.guides) {
        requireFinite(method, argument, guide.points);
        requireFinite(method, argument, guide.root.u);
        requireFinite(method, argument, guide.root.v);
        for (const auto& entry : guide.attributes) requireFinite(method, argument, entry.second);
        for (const auto& entry : guide.pointAttributes) requireFinite(method, argument, entry.second);
        if (guide.hasTube) requireFinite(method, argument, guide.tube);
    }
}

// What of a layer applying it moves guides by; its times and fades only
// choose a weight. A NaN key time would also leave the curve unordered.
inline void requireFinite(const char* method, const CorrectiveLayer& layer) {
    const auto refuse = [&](const char* key) {
        throw pybind11::value_error(std::string(method) + ": layer '" + layer.name + "' has a value in '" + key +
                                    "' that is not a finite number");
    };
    if (!std::isfinite(layer.weight)) refuse("weight");
    for (const auto& [time, weight] : layer.weightCurve)
        if (!std::isfinite(time) || !std::isfinite(weight)) refuse("weightCurve");
    for (const auto& entry : layer.offsets)
        for (const Vec3f& p : entry.second)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) refuse("offsets");
}

}  // namespace quorvane::py_bind
