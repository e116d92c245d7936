#include <quorvane/session/pose_carry.h>

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/surface_frame.h>

#include <cmath>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t kVertexGrain = 1024;

FrameMapping mappingAtRoot(const ScalpMesh& target, const ScalpMesh& source, const StrandRoot& root) {
    const int32_t corner = longestEdgeCorner(target, root);
    FrameMapping mapping;
    mapping.from = surfaceFrameAt(source, root, corner);
    mapping.to = surfaceFrameAt(target, root, corner);
    return mapping;
}

float distance(const Vec3f& a, const Vec3f& b) {
    const Vec3f d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

std::shared_ptr<const GuideSet> carryGuides(const std::shared_ptr<const GuideSet>& guides, const ScalpMesh& target,
                                            const ScalpMesh& source) {
    if (!guides) return guides;
    std::shared_ptr<GuideSet> copy;
    for (std::size_t g = 0; g < guides->guides.size(); ++g) {
        const FrameMapping mapping = mappingAtRoot(target, source, guides->guides[g].root);
        if (mapping.isIdentity()) continue;
        if (!copy) copy = std::make_shared<GuideSet>(*guides);
        for (Vec3f& p : copy->guides[g].points) p = mapping.mapPoint(p);
    }
    if (!copy) return guides;
    return copy;
}

std::shared_ptr<const GuideSet> carryGuidePoses(const std::shared_ptr<const GuideSet>& poses,
                                                const GuideHierarchy& hierarchy, const ScalpMesh& target,
                                                const ScalpMesh& source) {
    if (!poses) return poses;
    std::shared_ptr<GuideSet> copy;
    for (std::size_t g = 0; g < poses->guides.size(); ++g) {
        const HierarchyGuide* guide = hierarchy.findGuide(poses->guides[g].id);
        if (!guide) continue;
        // The corner is chosen on the target, so the mapping is taken from the
        // target and used the other way round.
        const FrameMapping onTarget = frameMappingAt(target, source, guide->root);
        FrameMapping mapping;
        mapping.from = onTarget.to;
        mapping.to = onTarget.from;
        if (mapping.isIdentity()) continue;
        if (!copy) copy = std::make_shared<GuideSet>(*poses);
        for (Vec3f& p : copy->guides[g].points) p = mapping.mapPoint(p);
    }
    if (!copy) return poses;
    return copy;
}

std::shared_ptr<GuideHierarchy> carryHierarchy(const GuideHierarchy& hierarchy, const ScalpMesh& target,
                                               const ScalpMesh& source) {
    auto copy = std::make_shared<GuideHierarchy>(hierarchy);
    for (const HierarchyGuide& guide : hierarchy.guides) {
        if (guide.points.size() < 2) continue;
        const FrameMapping mapping = mappingAtRoot(target, source, guide.root);
        if (mapping.isIdentity()) continue;
        std::vector<Vec3f> points = guide.points;
        for (Vec3f& p : points) p = mapping.mapPoint(p);
        copy->setPointsAndFrameUp(guide.id, std::move(points), mapping.mapVector(guide.frameUp));
    }
    return copy;
}

std::shared_ptr<const ScalpHistory> carryScalpHistory(const ScalpHistory& history, const ScalpMesh& target,
                                                      const ScalpMesh& source) {
    const std::size_t n = source.points.size();
    std::vector<StrandRoot> roots(n, StrandRoot{-1, 0.0f, 0.0f});
    std::vector<int32_t> neighbour(n, -1);
    std::vector<float> best(n, 0.0f);
    // Each point's longest edge, measured on the target; the first wins a tie.
    for (std::size_t f = 0; f < source.triangles.size(); ++f) {
        const ScalpMesh::Triangle& tri = source.triangles[f];
        for (int h = 0; h < 3; ++h) {
            const int32_t m = tri[h];
            if (m < 0 || static_cast<std::size_t>(m) >= n || static_cast<std::size_t>(m) >= target.points.size())
                continue;
            for (int step = 1; step <= 2; ++step) {
                const int32_t o = tri[(h + step) % 3];
                if (o < 0 || static_cast<std::size_t>(o) >= target.points.size()) continue;
                const float length = distance(target.points[m], target.points[o]);
                if (length > best[m]) {
                    best[m] = length;
                    roots[m] = StrandRoot{static_cast<int32_t>(f), h == 1 ? 1.0f : 0.0f, h == 2 ? 1.0f : 0.0f};
                    neighbour[m] = o;
                }
            }
        }
    }
    std::vector<FrameMapping> mappings(n);
    parallelRange(
        0, n,
        [&](std::size_t k) {
            if (neighbour[k] < 0) return;
            const auto frameOn = [&](const ScalpMesh& mesh) {
                return makeSurfaceFrame(mesh.points[k], mesh.normalAt(roots[k]),
                                        mesh.points[neighbour[k]] - mesh.points[k]);
            };
            mappings[k].from = frameOn(source);
            mappings[k].to = frameOn(target);
        },
        kVertexGrain);

    std::vector<std::vector<Vec3f>> frames(history.frames.size());
    parallelRange(
        0, frames.size(),
        [&](std::size_t i) {
            const std::vector<Vec3f>& frame = history.frames[i];
            if (frame.size() != n || target.points.size() < n) {
                frames[i] = frame;
                return;
            }
            std::vector<Vec3f> out(n);
            for (std::size_t k = 0; k < n; ++k) {
                const Vec3f& s = source.points[k];
                const Vec3f& p = frame[k];
                if (p.x == s.x && p.y == s.y && p.z == s.z)
                    out[k] = target.points[k];
                else
                    out[k] = target.points[k] + mappings[k].mapVector(p - s);
            }
            frames[i] = std::move(out);
        },
        1);
    return makeScalpHistory(history.frameSeconds, std::move(frames), history.times);
}

}  // namespace quorvane
