#pragma once

// Scalps and strands shared by the session tests.

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <memory>

namespace quorvane::session_testing {

// The plane z = 0 over [-1, 1]^2 as an n x n grid, normals along +z.
inline ScalpMesh flatGrid(int n) {
    return scalp_testing::gridMesh(n, [](float, float) { return 0.0f; });
}

inline std::shared_ptr<const ScalpMesh> sharedFlatGrid(int n) { return std::make_shared<const ScalpMesh>(flatGrid(n)); }

// One strand per triangle, rooted at its centre, its first segment leaning
// towards -x left of x = 0 and +x right of it: a parting along x = 0.
inline StrandSet partedStrands(const ScalpMesh& scalp) {
    StrandSet strands;
    const StrandRoot centre{0, 1.0f / 3.0f, 1.0f / 3.0f};
    for (std::size_t t = 0; t < scalp.triangles.size(); ++t) {
        StrandRoot root = centre;
        root.face = static_cast<int32_t>(t);
        const Vec3f p = scalp.positionAt(root);
        const float side = p.x < 0.0f ? -1.0f : 1.0f;
        strands.addStrand(t, {p, p + Vec3f(0.05f * side, 0.0f, 0.05f)}, {}, root);
    }
    return strands;
}

}  // namespace quorvane::session_testing
