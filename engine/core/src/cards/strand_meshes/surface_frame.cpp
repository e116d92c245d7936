/*
 * Builds a local frame on a scalp triangle at a strand's root, pairs such frames between two
 * meshes, and records each root's triangle for a whole strand set. The tangent follows one
 * triangle edge, named by its starting corner, and longestEdgeCorner picks that edge where none is
 * given. Roots off the mesh are allowed throughout and give an invalid frame or a default binding.
 */
#include <quorvane/cards/surface_frame.h>

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane {

namespace {

bool onMesh(const ScalpMesh& mesh, const StrandRoot& root) {
    return root.face >= 0 && static_cast<size_t>(root.face) < mesh.triangles.size();
}

}  // namespace

// Corner c stands for the edge from c to c + 1, with corner 2 leading back to 0. Edges of 2, 2 and
// 2.83 give 2. Off the mesh the result is 0, which is also a real corner.
int32_t longestEdgeCorner(const ScalpMesh& mesh, const StrandRoot& root) {
    if (!onMesh(mesh, root)) return 0;
    const ScalpMesh::Triangle& tri = mesh.triangles[static_cast<size_t>(root.face)];
    // Below any length, so corner 0 is taken even when its edge has length zero.
    float best = -1.0f;
    int32_t result = 0;
    for (int32_t c = 0; c < 3; ++c) {
        const float length = (mesh.points[tri[(c + 1) % 3]] - mesh.points[tri[c]]).length();
        if (length > best) {  // strict: equal lengths keep the lower corner
            best = length;
            result = c;
        }
    }
    return result;
}

SurfaceFrame makeSurfaceFrame(const Vec3f& origin, const Vec3f& normal, const Vec3f& tangentHint) {
    SurfaceFrame frame;
    frame.origin = origin;
    frame.normal = normal;
    // Takes out the part of the hint along the normal. The normal is used as given, so the rest is
    // truly perpendicular only if it has unit length.
    const float along = dot(tangentHint, normal);
    const Vec3f t(tangentHint.x - normal.x * along, tangentHint.y - normal.y * along, tangentHint.z - normal.z * along);
    const float length = t.length();
    // A zero hint or one along the normal leaves nothing to normalise. A NaN length fails the test
    // too and takes the same fallback.
    frame.tangent = length > 1e-9f ? Vec3f(t.x / length, t.y / length, t.z / length) : anyPerpendicular(normal);
    frame.binormal = cross(frame.tangent, normal);
    frame.valid = isFinite(frame.origin) && isFinite(frame.tangent) && isFinite(frame.normal) &&
                  isFinite(frame.binormal) && normal.length() > 0.5f;
    return frame;
}

SurfaceFrame surfaceFrameAt(const ScalpMesh& mesh, const StrandRoot& root, int32_t corner) {
    if (!onMesh(mesh, root)) return SurfaceFrame();
    if (corner < 0) corner = longestEdgeCorner(mesh, root);
    // Brings 3 and above back into range; negative corners were replaced just before.
    corner %= 3;
    const ScalpMesh::Triangle& tri = mesh.triangles[static_cast<size_t>(root.face)];
    const Vec3f hint = mesh.points[tri[(corner + 1) % 3]] - mesh.points[tri[corner]];
    const Vec3f normal = mesh.normalAt(root);
    // u weighs the second corner and v the third.
    const Vec3f origin = barycentricMix(mesh.points[tri[0]], mesh.points[tri[1]], mesh.points[tri[2]], root.u, root.v);
    return makeSurfaceFrame(origin, normal, hint);
}

FrameMapping frameMappingAt(const ScalpMesh& fromMesh, const ScalpMesh& toMesh, const StrandRoot& root) {
    // Chosen once on fromMesh and used for both, so the tangents follow the same edge even if
    // another edge is longest in toMesh.
    const int32_t corner = longestEdgeCorner(fromMesh, root);
    FrameMapping mapping;
    mapping.from = surfaceFrameAt(fromMesh, root, corner);
    mapping.to = surfaceFrameAt(toMesh, root, corner);
    return mapping;
}

// out must have room for one binding per strand id. Blocks write separate ranges and one digest
// each, so they need no lock.
uint64_t computeRootBindings(const StrandSet& strands, const ScalpMesh& mesh, RootBinding* out) {
    // Part of the result: the digest is built from block digests, so another size changes it for
    // larger sets. 40000 strands make 3 blocks.
    constexpr std::size_t kBlock = 16384;
    const std::size_t n = strands.ids().size();
    const std::vector<StrandRoot>& roots = strands.roots();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint64_t> digests(blocks, 0);
    const auto block = [&](std::size_t b) {
        const std::size_t begin = b * kBlock;
        const std::size_t end = std::min(n, begin + kBlock);
        for (std::size_t i = begin; i < end; ++i) {
            RootBinding binding;
            // A set without a root for the strand binds it off the mesh.
            if (i < roots.size() && onMesh(mesh, roots[i])) {
                const ScalpMesh::Triangle& t = mesh.triangles[static_cast<std::size_t>(roots[i].face)];
                binding.point0 = static_cast<int32_t>(t[0]);
                binding.point1 = static_cast<int32_t>(t[1]);
                binding.point2 = static_cast<int32_t>(t[2]);
                binding.corner = longestEdgeCorner(mesh, roots[i]);
                binding.u = roots[i].u;
                binding.v = roots[i].v;
            }
            out[i] = binding;
        }
        // Hashes raw bytes, so any padding in RootBinding would count too.
        digests[b] = bufferDigest(out + begin, (end - begin) * sizeof(RootBinding));
    };
    if (blocks > 1) {
        parallelRange(0, blocks, block, 1);
    } else if (blocks == 1) {
        block(0);
    }
    const uint64_t d = bufferDigest(digests.data(), digests.size() * sizeof(uint64_t));
    // Setting the lowest bit keeps the result from ever being 0, even for an empty set.
    return hashCombine(d, n) | 1;
}

}  // namespace quorvane
