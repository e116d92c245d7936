/*
 * Flattens a scalp mesh into one buffer of 32-bit words: a 20-word header, positions, normals,
 * eight-word triangle records, and for each vertex the list of triangles that touch it. That list
 * is built first by a counting sort, because its size fixes the length of the buffer.
 */
#include "flow_scalp_tables.h"

#include <quorvane/collision/distance_field.h>

#include <cstring>

namespace quorvane::gpu {

std::shared_ptr<const std::vector<uint32_t>> flowScalpTables(const ScalpMesh& scalp) {
    const uint64_t points = scalp.points.size(), triangles = scalp.triangles.size();
    // Counts go one place to the right, so the running sum leaves starts[v] at the vertex's first
    // entry and starts[v + 1] at its end. Triangles (0,1,2) and (0,2,3) give starts 0,2,3,5,6 and
    // faces 0,1,0,0,1,1.
    std::vector<uint32_t> starts(points + 1, 0);
    for (const auto& t : scalp.triangles)
        for (int32_t v : t) starts[static_cast<std::size_t>(v) + 1] += 1;
    for (uint64_t v = 0; v < points; ++v) starts[v + 1] += starts[v];
    std::vector<uint32_t> faces(starts[points]);
    // Filling advances a copy, since starts itself is stored below.
    std::vector<uint32_t> cursor(starts.begin(), starts.end() - 1);
    for (uint64_t f = 0; f < triangles; ++f)
        for (int32_t v : scalp.triangles[f]) faces[cursor[static_cast<std::size_t>(v)]++] = static_cast<uint32_t>(f);

    const uint64_t positionsAt = 20, normalsAt = positionsAt + 3 * points, trianglesAt = normalsAt + 3 * points;
    const uint64_t startsAt = trianglesAt + 8 * triangles, listAt = startsAt + starts.size();
    auto w = std::make_shared<std::vector<uint32_t>>(listAt + faces.size(), 0u);
    uint32_t* d = w->data();
    d[14] = static_cast<uint32_t>(positionsAt);
    d[15] = static_cast<uint32_t>(normalsAt);
    d[16] = static_cast<uint32_t>(trianglesAt);
    d[17] = static_cast<uint32_t>(startsAt);
    d[18] = static_cast<uint32_t>(listAt);
    if (points) std::memcpy(d + positionsAt, scalp.points.data(), 12 * points);
    // With fewer normals than points, the normals stay zero.
    if (points && scalp.pointNormals.size() >= points) std::memcpy(d + normalsAt, scalp.pointNormals.data(), 12 * points);
    for (uint64_t f = 0; f < triangles; ++f) {
        const auto& t = scalp.triangles[f];
        const int32_t corners[3] = {t[0], t[1], t[2]};
        const FaceBound b = faceBoundOf(scalp.points[t[0]], scalp.points[t[1]], scalp.points[t[2]], corners);
        std::memcpy(d + trianglesAt + 8 * f, &b, 32);
    }
    std::memcpy(d + startsAt, starts.data(), 4 * starts.size());
    if (!faces.empty()) std::memcpy(d + listAt, faces.data(), 4 * faces.size());
    return w;
}

}  // namespace quorvane::gpu
