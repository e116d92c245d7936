#pragma once

// The guide benchmarks' groom: side x side four-point primary guides standing
// evenly over a 10 x 10 patch, in one root group "primary".

#include <quorvane/guides/guide_hierarchy.h>

namespace quorvane::bench {

inline GuideHierarchy guideGrid(int side) {
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("primary", 0);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float x = (i + 0.5f) * 10.0f / side, z = (j + 0.5f) * 10.0f / side;
            hierarchy.addGuide(group, {Vec3f(x, 0, z), Vec3f(x, 0.3f, z), Vec3f(x, 0.6f, z), Vec3f(x, 0.9f, z)},
                               TubeProfile());
        }
    return hierarchy;
}

}  // namespace quorvane::bench
