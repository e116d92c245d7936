#include <quorvane/interpolate_clearance.h>
#include <quorvane/param.h>
#include <quorvane/scalp_mesh.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace quorvane {

bool keepsClearance(const ParamSet& params, const ScalpMesh* scalp) {
    return scalp && !scalp->triangles.empty() && params.getText("take", "") == "shape" &&
           params.getBool("keepClearance", false);
}

ClearanceSettings clearanceSettings(const ScalpMesh* scalp) {
    ClearanceSettings s;
    if (!scalp || scalp->triangles.empty()) return s;
    const std::vector<Vec3f>& points = scalp->hasRest() ? scalp->restPoints : scalp->points;
    if (points.empty()) return s;
    Vec3f lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const Vec3f& p : points) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const float D = (hi - lo).length();
    if (!(D > 0.0f) || !std::isfinite(D)) return s;
    const float S =
        static_cast<float>(std::exp2(std::round(8.0f * static_cast<float>(std::log2(static_cast<double>(D)))) / 8.0f));
    const float K = static_cast<float>(std::exp2(std::round(std::log2(static_cast<double>(S / 256.0f)))));
    s.sized = true;
    s.size = S;
    s.offset = S / 2048.0f;
    s.coarseStep = S / 32.0f;
    s.fineStep = S / 128.0f;
    s.gridOffset = S / 32.0f;
    s.reach = S / 8.0f;
    s.band = std::max(S / 32.0f, S / 8.0f) * 1.001f + 0.000001f;
    s.gridStep = 2.0f * K;
    s.cell = K;
    return s;
}

std::shared_ptr<const InterpolateClearance> makeInterpolateClearance(const ClearanceSettings& settings,
                                                                     std::shared_ptr<const ScalpMesh> scalp,
                                                                     std::string& reason, bool hostMode) {
    if (!settings.sized) {
        reason = "its scalp has no size";
        return nullptr;
    }
    auto c = std::make_shared<InterpolateClearance>();
    c->offset = settings.offset;
    c->coarseStep = settings.coarseStep;
    c->fineStep = settings.fineStep;
    c->reach = settings.reach;
    c->band = settings.band;
    c->gridStep = settings.gridStep;
    c->hostMode = hostMode;
    c->scalp = std::move(scalp);
    if (hostMode) c->grid = std::make_shared<const std::vector<uint32_t>>(20, 0u);
    return c;
}

}  // namespace quorvane
