#pragma once

// Cutting meshes packed the way MeshCut reads them, for its tests.

#include <quorvane/vec.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quorvane::gl::test {

inline uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A hierarchy packed the way the cut reads it: a header of table offsets,
// then the nodes, boxes, leaf order, positions, normals and triangles.
struct PackedMesh {
    std::vector<uint32_t> nodes;
    std::vector<float> boxes;
    std::vector<uint32_t> order;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint32_t> triangles;

    uint32_t vertex(float x, float y, float z, float nx, float ny, float nz) {
        positions.insert(positions.end(), {x, y, z});
        normals.insert(normals.end(), {nx, ny, nz});
        return static_cast<uint32_t>(positions.size() / 3 - 1);
    }
    uint32_t triangle(uint32_t a, uint32_t b, uint32_t c) {
        triangles.insert(triangles.end(), {a, b, c});
        return static_cast<uint32_t>(triangles.size() / 3 - 1);
    }
    void node(uint32_t first, uint32_t count, const std::vector<float>& box) {
        nodes.insert(nodes.end(), {first, count});
        boxes.insert(boxes.end(), box.begin(), box.end());
    }
    std::vector<uint32_t> words() const {
        std::vector<uint32_t> w(7, 0);
        auto table = [&w](int slot, const auto& values) {
            w[slot] = static_cast<uint32_t>(w.size());
            for (auto v : values) {
                if constexpr (std::is_same_v<decltype(v), float>)
                    w.push_back(bits(v));
                else
                    w.push_back(v);
            }
        };
        table(1, nodes);
        table(2, boxes);
        table(3, order);
        table(4, positions);
        table(5, normals);
        table(6, triangles);
        return w;
    }
};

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
