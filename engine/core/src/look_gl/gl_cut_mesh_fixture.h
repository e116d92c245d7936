#pragma once

// Cutting meshes packed the way MeshCut reads them, for its GPU tests.

#include "look/clearance/packed_cut_mesh.h"

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quorvane::gl::test {

using quorvane::gpu::test::PackedMesh;

// A closed box from lo to hi, outward vertex normals, split into a root and
// two leaves (its lower and upper halves of triangles).
inline PackedMesh boxMesh(const Vec3f& lo, const Vec3f& hi) {
    PackedMesh m;
    uint32_t v[8];
    for (int k = 0; k < 8; ++k) {
        const Vec3f p(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
        const Vec3f c = (lo + hi) * 0.5f;
        const Vec3f n = (p - c).normalized();
        v[k] = m.vertex(p.x, p.y, p.z, n.x, n.y, n.z);
    }
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        m.order.push_back(m.triangle(v[f[0]], v[f[1]], v[f[2]]));
        m.order.push_back(m.triangle(v[f[0]], v[f[2]], v[f[3]]));
    }
    const std::vector<float> all = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    m.node(1, 0, all);
    m.node(0, 6, all);
    m.node(6, 6, all);
    return m;
}

}  // namespace quorvane::gl::test
