/*
 * Prepares mesh and texture data for glTF export: it packs color and opacity maps into RGBA, turns
 * normals into glTF's axes, makes triangle winding agree with the normals and derives tangents.
 * The functions share no state and return new values, leaving their inputs unchanged. Lists that
 * do not fit together, or indices past their end, throw std::invalid_argument.
 */
#include "gltf_geometry.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

[[noreturn]] void fail(const std::string& text) { throw std::invalid_argument("glTF: " + text); }

}  // namespace

// Size 2 means 4 texels: 12 RGB bytes and 4 alpha bytes in, 16 bytes out. A size of zero or less
// counts as no texels, so it passes only with two empty maps.
std::vector<uint8_t> combineRgbAlpha(int32_t size, const std::vector<uint8_t>& rgb, const std::vector<uint8_t>& alpha) {
    const std::size_t texels = size > 0 ? std::size_t(size) * std::size_t(size) : 0;
    if (rgb.size() != 3 * texels || alpha.size() != texels) fail("the baked maps do not match their size");
    std::vector<uint8_t> out(4 * texels);
    for (std::size_t i = 0; i < texels; ++i) {
        out[4 * i] = rgb[3 * i];
        out[4 * i + 1] = rgb[3 * i + 1];
        out[4 * i + 2] = rgb[3 * i + 2];
        out[4 * i + 3] = alpha[i];
    }
    return out;
}

Vec3f toGltfNormal(const Vec3f& normal, const GltfExportSettings& settings) {
    const Vec3f n = gltf::toGltfAxes(normal, settings).normalized();
    // The negated test also catches a NaN length, for which every ordered comparison is false.
    if (!(n.length() > 0.5f)) return Vec3f(0.0f, 1.0f, 0.0f);
    return n;
}

std::vector<uint32_t> windTowardNormals(const std::vector<Vec3f>& positions, const std::vector<Vec3f>& normals,
                                        const std::vector<uint32_t>& triangles) {
    // Checked before anything is read: a card mesh's quads come from outside.
    const std::size_t count = std::min(positions.size(), normals.size());
    for (uint32_t index : triangles)
        if (index >= count) fail("an index is out of range");
    std::vector<uint32_t> out = triangles;
    for (std::size_t t = 0; t + 2 < out.size(); t += 3) {
        const uint32_t a = out[t], b = out[t + 1], c = out[t + 2];
        const Vec3f face = cross(positions[b] - positions[a], positions[c] - positions[a]);
        // With corners (0,0,0), (1,0,0), (0,1,0) the face points to +Z; normals of -Z give a dot
        // of -3, so the last two corners swap. A zero-area face gives 0 and stays as it is.
        if (dot(face, normals[a] + normals[b] + normals[c]) < 0.0f) std::swap(out[t + 1], out[t + 2]);
    }
    return out;
}

std::vector<std::array<float, 4>> computeTangents(const std::vector<Vec3f>& positions,
                                                  const std::vector<Vec3f>& normals,
                                                  const std::vector<std::array<float, 2>>& uvs,
                                                  const std::vector<uint32_t>& triangles) {
    const std::size_t n = positions.size();
    if (normals.size() != n || uvs.size() != n) fail("tangents need a normal and a UV per position");
    std::vector<Vec3f> s(n), t(n);
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const uint32_t a = triangles[i], b = triangles[i + 1], c = triangles[i + 2];
        if (a >= n || b >= n || c >= n) fail("an index is out of range");
        const Vec3f e1 = positions[b] - positions[a];
        const Vec3f e2 = positions[c] - positions[a];
        const float s1 = uvs[b][0] - uvs[a][0], t1 = uvs[b][1] - uvs[a][1];
        const float s2 = uvs[c][0] - uvs[a][0], t2 = uvs[c][1] - uvs[a][1];
        const float r = s1 * t2 - s2 * t1;
        // r is twice the signed UV area; a triangle with almost none gives no direction and would
        // divide by about zero.
        if (std::fabs(r) < 1e-20f) continue;
        const Vec3f sd = (e1 * t2 - e2 * t1) / r;
        const Vec3f td = (e2 * s1 - e1 * s2) / r;
        for (uint32_t v : {a, b, c}) {
            s[v] += sd;
            t[v] += td;
        }
    }
    std::vector<std::array<float, 4>> out(n);
    for (std::size_t v = 0; v < n; ++v) {
        const Vec3f& normal = normals[v];
        Vec3f tangent = s[v] - normal * dot(normal, s[v]);
        // Nothing is left when no triangle contributed or the sum ran along the normal. Any
        // perpendicular will do, built from an axis not nearly parallel to the normal.
        if (tangent.length() < 1e-12f)
            tangent = std::fabs(normal.x) < 0.9f ? cross(Vec3f(1, 0, 0), normal) : cross(Vec3f(0, 1, 0), normal);
        tangent = tangent.normalized();
        // glTF rebuilds the bitangent as cross(normal, tangent) * w, so mirrored UVs need -1.
        const float w = dot(cross(normal, tangent), t[v]) < 0.0f ? -1.0f : 1.0f;
        out[v] = {tangent.x, tangent.y, tangent.z, w};
    }
    return out;
}

}  // namespace quorvane
