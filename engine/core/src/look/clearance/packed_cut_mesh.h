#pragma once

// Cutting meshes packed the way MeshCut reads them, shared by the tests of
// its CPU and GPU forms: a header of table offsets, then the nodes, boxes,
// leaf order, positions, normals and triangles.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace quorvane::gpu::test {

inline uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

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

// A square at height z facing up, two triangles; below it is inside.
inline void addPlane(PackedMesh& m, float z) {
    const uint32_t a = m.vertex(-10, -10, z, 0, 0, 1), b = m.vertex(10, -10, z, 0, 0, 1);
    const uint32_t c = m.vertex(10, 10, z, 0, 0, 1), d = m.vertex(-10, 10, z, 0, 0, 1);
    m.order.push_back(m.triangle(a, b, c));
    m.order.push_back(m.triangle(a, c, d));
}

inline PackedMesh planeMesh(float z) {
    PackedMesh m;
    addPlane(m, z);
    m.node(0, 2, {-10, -10, z, 10, 10, z});
    return m;
}

// A chain `depth` inner nodes deep, each with a far-off decoy leaf beside the
// next level; the plane sits in the last leaf.
inline PackedMesh chainMesh(uint32_t depth, float z) {
    PackedMesh m;
    const uint32_t a = m.vertex(1000, 1000, 1000, -1, -1, -1), b = m.vertex(1001, 1000, 1000, -1, -1, -1);
    const uint32_t c = m.vertex(1000, 1001, 1000, -1, -1, -1);
    const uint32_t decoy = m.triangle(a, b, c);
    const std::vector<float> everywhere = {-2000, -2000, -2000, 2000, 2000, 2000};
    const std::vector<float> decoyBox = {1000, 1000, 1000, 1001, 1001, 1000};
    m.order.push_back(decoy);
    for (uint32_t k = 0; k < depth; ++k) {
        m.node(2 * k + 1, 0, everywhere);
        m.node(0, 1, decoyBox);
    }
    addPlane(m, z);
    m.node(1, 2, {-10, -10, z, 10, 10, z});
    // Inner node k's children are its decoy (2k + 1) and the next level (2k + 2).
    return m;
}

}  // namespace quorvane::gpu::test
