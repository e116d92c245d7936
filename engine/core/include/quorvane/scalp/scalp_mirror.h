#pragma once

// The left-right correspondence of a scalp, found once on its rest pose and
// then followed across the surface in any pose.

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class ScalpMirror {
public:
    std::vector<StrandRoot> mirroredRoots;  // per point: where its mirror image lies
    std::vector<int32_t> partners;          // per point: the point there, or -1
    uint64_t pointCount = 0;
    uint64_t triangleCount = 0;
    uint64_t meshKey = 0;

    // Through the process-wide "scalp mirrors" cache (the 4 newest); never null.
    static std::shared_ptr<const ScalpMirror> of(const ScalpMesh& mesh);

    explicit ScalpMirror(const ScalpMesh& mesh);

    bool matches(const ScalpMesh& mesh) const {
        return pointCount == mesh.points.size() && triangleCount == mesh.triangles.size() && pointCount != 0;
    }
    uint64_t partnerCount() const;

    // The mirror image on the mesh in its current pose; the input itself when
    // no local map can be made (another topology, no closest triangle).
    Vec3f mirrorPoint(const ScalpMesh& mesh, const Vec3f& p) const;
    // Not normalised.
    Vec3f mirrorDirection(const ScalpMesh& mesh, const Vec3f& at, const Vec3f& v) const;

private:
    struct MirrorFrame {
        Vec3f foot;
        Vec3f mirroredFoot;
        float toLocal[3][3];    // by rows
        float fromLocal[3][3];  // by columns: fromLocal[k] is column k
    };

    bool localFrame(const ScalpMesh& mesh, const Vec3f& p, MirrorFrame& frame) const;
};

}  // namespace quorvane
