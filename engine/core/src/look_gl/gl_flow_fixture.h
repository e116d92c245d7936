/*
 * Builds inputs for the Flow stage together with directions computed on the CPU. A scalp comes
 * from one of two builders, each of which makes its mesh once and shares it; rootedStrands places
 * strands on it, and inputsOf turns roots, normals and field directions into rows of words. The
 * field answers from vertex vectors first, and otherwise from sinks blended over pins. Its scalp
 * pointer must be set before directionNear or inputsOf uses it.
 */
#pragma once

// The Flow stage's test scalps and strands: a field of pins, sinks and
// per-vertex vectors by the host field's rules with the tables a GPU engine
// reads, a domed grid and a welded band, strands rooted on them, and the
// stage's inputs as the Flow node builds them.

#include "collision/test_meshes.h"

#include <quorvane/look/look_stage.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane::gl::test {

// Copies the bits unchanged so that floats can sit in rows of uint32_t: 1.0f becomes 0x3F800000.
inline uint32_t flowBitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A field of pins, sinks and per-vertex vectors by the host field's rules.
struct FlowPinField final : gpu::FlowDirections {
    // Entry k of pinAt belongs with entry k of pinDir, and the three sink arrays pair up the same
    // way, so they must grow together.
    std::vector<Vec3f> pinAt, pinDir;
    std::vector<Vec3f> sinkAt;
    std::vector<float> sinkRadius, sinkAngle;
    std::vector<Vec3f> vertex;
    // Not owned: the mesh must outlive the field. `vertex`, when filled, is indexed by this mesh's
    // triangles.
    const ScalpMesh* scalp = nullptr;

    // Blends the six nearest pins, flattened into the plane across n. Returns a zero vector when
    // there are no pins or their directions cancel.
    Vec3f pins(const Vec3f& x, const Vec3f& n) const {
        std::vector<std::pair<float, std::size_t>> near;
        for (std::size_t k = 0; k < pinAt.size(); ++k) {
            const Vec3f d = x - pinAt[k];
            near.emplace_back(dot(d, d), k);
        }
        if (near.empty()) return Vec3f();
        // Pins at equal distance keep their insertion order, so the choice of six does not vary
        // between runs.
        std::stable_sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
        near.resize(std::min<std::size_t>(near.size(), 6));
        const Vec3f nh = n.normalized();
        // The floor avoids 0/0 when x lies on a pin: r is then 1e-12 / 0.25e-12 = 4.
        const float d0 = std::max(1e-12f, near[0].first);
        Vec3f sum;
        for (const auto& [d2, k] : near) {
            const Vec3f p = pinDir[k] - nh * dot(nh, pinDir[k]);
            const float len = p.length();
            // A pin pointing along the normal has no direction in the plane; it is dropped but
            // still used one of the six places.
            if (len < 1e-6f) continue;
            // Weights are relative to the nearest pin. With d0 = 1 that pin gets 0.8 squared,
            // 0.64, and one at d2 = 4 gets about 0.055.
            const float r = d0 / (0.25f * d0 + d2);
            sum += p / len * (r * r);
        }
        return sum.length() > 1e-12f ? sum.normalized() : Vec3f();
    }
    Vec3f directionAt(const Vec3f& x, const Vec3f& n) const override {
        const Vec3f base = pins(x, n);
        if (sinkAt.empty()) return base;
        const Vec3f nh = n.normalized();
        Vec3f s;
        float w = 0.0f;
        for (std::size_t i = 0; i < sinkAt.size(); ++i) {
            Vec3f d = x - sinkAt[i];
            // Only the distance across the normal counts, so height above the sink does not weaken
            // it.
            d = d - nh * dot(nh, d);
            const float m = d.length(), r = sinkRadius[i];
            // Outside the radius a sink has no effect, and at its centre there is no outward
            // direction to divide out.
            if (m >= r || m < r * 1e-6f || std::isnan(m)) continue;
            const Vec3f dh = d / m;
            const float t = m / r;
            // Full strength up to 0.35 of the radius, then a smooth fall to zero: t = 0.675 gives
            // f = 0.5 and weight 0.5.
            const float f = t < 0.35f ? 1.0f : 1.0f - (t - 0.35f) / 0.65f;
            const float weight = (3.0f - 2.0f * f) * f * f;
            if (!(weight > 0.0f)) continue;
            // Angle 0 points away from the sink, a quarter turn runs around it, and a half turn
            // points towards it.
            s += (dh * std::cos(sinkAngle[i]) + cross(nh, dh) * std::sin(sinkAngle[i])) * weight;
            w += weight;
        }
        if (!(w > 0.0f)) return base;
        // Overlapping sinks are averaged once their weights pass 1: w = 1.6 scales by 0.625 and
        // leaves no base. At w = 0.4 the base keeps 0.6.
        const float c = w > 1.0f ? 1.0f / w : 1.0f;
        const Vec3f v = s * c + base * (1.0f - std::min(w, 1.0f));
        return v.length() > 1e-12f ? v.normalized() : base;
    }
    Vec3f directionNear(const StrandRoot& at, const Vec3f& position, const Vec3f& normal) const override {
        // Without a valid root there is no triangle to mix on, so the given position is used
        // directly.
        if (!scalp->contains(at)) return directionAt(position, normal);
        if (!vertex.empty()) {
            const auto& t = scalp->triangles[static_cast<std::size_t>(at.face)];
            Vec3f v = barycentricMix(vertex[t[0]], vertex[t[1]], vertex[t[2]], at.u, at.v);
            const Vec3f nh = normal.normalized();
            v = v - nh * dot(nh, v);
            // A mix shorter than 0.5 means the corner vectors largely cancel, are short or run
            // along the normal; pins and sinks decide instead.
            if (v.length() >= 0.5f) return v.normalized();
        }
        return directionAt(scalp->positionAt(at), normal);
    }
    // The tables a GPU engine reads, as the Flow node packs them.
    std::vector<float> packed(uint32_t& vertices, uint32_t& pins, uint32_t& sinks) const {
        // Four floats per vertex, then eight per pin, then eight per sink. Two vertices, one pin
        // and one sink make 24 floats, with the pin at 8 and the sink at 16.
        std::vector<float> d;
        for (const Vec3f& v : vertex) d.insert(d.end(), {v.x, v.y, v.z, 0.0f});
        for (std::size_t k = 0; k < pinAt.size(); ++k)
            d.insert(d.end(), {pinAt[k].x, pinAt[k].y, pinAt[k].z, 0.0f, pinDir[k].x, pinDir[k].y, pinDir[k].z, 0.0f});
        for (std::size_t k = 0; k < sinkAt.size(); ++k)
            d.insert(d.end(), {sinkAt[k].x, sinkAt[k].y, sinkAt[k].z, sinkRadius[k], 0.0f, 0.0f, 1.0f, sinkAngle[k]});
        vertices = static_cast<uint32_t>(vertex.size());
        pins = static_cast<uint32_t>(pinAt.size());
        sinks = static_cast<uint32_t>(sinkAt.size());
        // The table is never empty; with all three counts zero, this one float is only filler.
        if (d.empty()) d.push_back(0.0f);
        return d;
    }
};

// A gently domed grid scalp, and strands rooted on it standing up and waving.
inline std::shared_ptr<const ScalpMesh> flowDome() {
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        ScalpMesh m = quorvane::testing::planeMesh(-1.0f, 1.0f, 24);
        std::vector<Vec3f> p = m.points;
        // Only the heights change, so the flat grid's triangles still fit.
        for (Vec3f& v : p) v.z = 0.3f * std::cos(1.2f * v.x) * std::cos(0.9f * v.y);
        return std::make_shared<const ScalpMesh>(std::move(p), m.triangles);
    }();
    return mesh;
}

// `points` a strand over the same length whatever their number.
inline std::shared_ptr<const StrandSet> rootedStrands(const ScalpMesh& scalp, std::size_t count, bool someUnrooted,
                                               std::size_t points = 12) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(points);
    // Twelve points are 0.02 apart, 24 points 0.01.
    const float step = 0.02f * 12.0f / float(points);
    for (std::size_t s = 0; s < count; ++s) {
        // Strides of 37 and 53 scatter the roots repeatably: strand 1 aims at about x = -0.208, y
        // = 0.083.
        const float x = -0.8f + 1.6f * float((s * 37) % 101) / 100.0f, y = -0.8f + 1.6f * float((s * 53) % 97) / 96.0f;
        const SurfacePoint hit = scalp.closestPoint(Vec3f(x, y, 1.0f));
        for (std::size_t k = 0; k < p.size(); ++k) {
            const float t = step * float(k);
            p[k] = hit.position + hit.normal * t + Vec3f(0.01f * std::sin(float(k + s)), 0.004f * float(k), 0.0f);
        }
        // Strands 3, 10, 17 and so on get a default root when asked, though their points still
        // start near the scalp. Ids begin at 1.
        set->addStrand(s + 1, p, {}, someUnrooted && s % 7 == 3 ? StrandRoot{} : hit.root);
    }
    return set;
}

inline std::shared_ptr<gpu::FlowInputs> inputsOf(const StrandSet& strands, const ScalpMesh& scalp,
                                          const std::shared_ptr<const FlowPinField>& field) {
    auto in = std::make_shared<gpu::FlowInputs>();
    in->hasField = field != nullptr;
    // Twelve words per strand, zeroed first: words 3, 7 and 11 stay zero, as do 8 to 10 without a
    // field.
    auto rows = std::make_shared<std::vector<uint32_t>>(12 * strands.strandCount(), 0u);
    for (std::size_t s = 0; s < strands.strandCount(); ++s) {
        uint32_t* w = rows->data() + 12 * s;
        const StrandRoot root = strands.roots()[s];
        if (!scalp.contains(root)) {
            // This value in word 0 marks a strand with no valid root; its other words stay zero.
            w[0] = 0xFFFFFFFFu;
            continue;
        }
        w[0] = static_cast<uint32_t>(root.face);
        w[1] = flowBitsOf(root.u);
        w[2] = flowBitsOf(root.v);
        const Vec3f normal = scalp.normalAt(root);
        w[4] = flowBitsOf(normal.x);
        w[5] = flowBitsOf(normal.y);
        w[6] = flowBitsOf(normal.z);
        if (field) {
            const Vec3f d = field->directionNear(root, scalp.positionAt(root), normal);
            w[8] = flowBitsOf(d.x);
            w[9] = flowBitsOf(d.y);
            w[10] = flowBitsOf(d.z);
        }
    }
    in->strandRows = std::move(rows);
    if (field) {
        // The counts are matched by position: the number of pins goes to sampleCount and the
        // number of sinks to pinCount.
        in->fieldData =
            std::make_shared<std::vector<float>>(field->packed(in->vertexCount, in->sampleCount, in->pinCount));
        in->directions = field;
    } else {
        in->fieldData = std::make_shared<std::vector<float>>(1, 0.0f);
    }
    // A plain pointer, so the scalp must outlive the returned inputs.
    in->scalp = &scalp;
    return in;
}

// A band around the z axis, its rings welded at the seam (the last column's
// triangles share the first column's vertices), radius 1, height 1.
inline std::shared_ptr<const ScalpMesh> weldedBand() {
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        const int around = 48, up = 8;
        std::vector<Vec3f> p;
        std::vector<ScalpMesh::Triangle> t;
        for (int j = 0; j <= up; ++j)
            for (int i = 0; i < around; ++i) {
                // i stops at 47, so no ring repeats its first vertex at the full turn.
                const float a = 6.2831853f * float(i) / around;
                p.push_back(Vec3f(std::cos(a), std::sin(a), float(j) / up));
            }
        for (int j = 0; j < up; ++j)
            for (int i = 0; i < around; ++i) {
                // The remainder closes the ring: for j = 0, i = 47, a is 47 and b is 0, giving
                // triangles 47, 0, 48 and 47, 48, 95. This order faces outward.
                const int a = j * around + i, b = j * around + (i + 1) % around;
                t.push_back({a, b, b + around});
                t.push_back({a, b + around, a + around});
            }
        return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
    }();
    return mesh;
}

}  // namespace quorvane::gl::test
