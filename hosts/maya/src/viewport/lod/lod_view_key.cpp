// The level of detail's view key of the current draw: each viewport's own
// key (orbiting where Maya's tumble tool would), combined over the views
// drawn lately so that every viewport draws the detail the closest one needs.

#include "groom_shape.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "lod_items.h"

#include <maya/MDagPath.h>
#include <maya/MFnCamera.h>
#include <maya/MFrameContext.h>
#include <maya/MGlobal.h>
#include <maya/MPlug.h>

#include <chrono>
#include <cmath>
#include <string>

namespace quorvane::maya {

namespace {

constexpr int64_t kTumbleQueryEveryNs = 1000000000;
constexpr int64_t kViewRecentNs = 2000000000;

std::function<int64_t()>& testClock() {
    static std::function<int64_t()> clock;
    return clock;
}

// Process-wide: Maya's tumble tool is one for all viewports.
struct TumbleCache {
    int mode = 1;
    bool queried = false;
    int64_t queriedAt = 0;
};
TumbleCache& tumbleCache() {
    static TumbleCache cache;
    return cache;
}

Vec3f row(const MMatrix& m, int r) { return {float(m[r][0]), float(m[r][1]), float(m[r][2])}; }

// Where the camera orbits, or the groom centre when its camera says nothing.
Vec3f orbitPoint(const MDagPath& cameraPath, const MMatrix& viewInverse, const Vec3f& eye, const Vec3f& direction,
                 const Vec3f& groomCenter) {
    MStatus status;
    MFnCamera camera(cameraPath, &status);
    if (!status) return groomCenter;
    const int mode = tumbleMode();
    if (mode == 1) {
        const double c = camera.centerOfInterest(&status);
        if (!status || !(c > 0.0) || !std::isfinite(c)) return groomCenter;
        const float length =
            std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        if (!(length > 0.0f)) return eye;
        const float s = float(c) / length;
        return {eye.x + direction.x * s, eye.y + direction.y * s, eye.z + direction.z * s};
    }
    if (mode != 0 && mode != 2) return groomCenter;
    const MPoint p = camera.tumblePivot(&status);
    if (!status) return groomCenter;
    if (mode == 0) return {float(p.x), float(p.y), float(p.z)};
    const Vec3f x = row(viewInverse, 0), y = row(viewInverse, 1), z = row(viewInverse, 2);
    const float px = float(p.x), py = float(p.y), pz = float(p.z);
    return {eye.x + px * x.x + py * y.x + pz * z.x, eye.y + px * x.y + py * y.y + pz * z.y,
            eye.z + px * x.z + py * y.z + pz * z.z};
}

}  // namespace

MString lodItemName(int slot) {
    if (slot == kLodBlendSlot) return kStrandsLodBlendItem;
    if (slot == kLodBlendOpaqueSlot) return kStrandsLodBlendOpaqueItem;
    return strandsLodItemName(slot);
}

int64_t lodClockNs() {
    if (testClock()) return testClock()();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setLodClockForTests(std::function<int64_t()> clock) { testClock() = std::move(clock); }
void resetTumbleModeForTests() { tumbleCache() = TumbleCache(); }

int tumbleMode() {
    TumbleCache& cache = tumbleCache();
    if (MGlobal::mayaState() != MGlobal::kInteractive) return cache.mode;
    const int64_t now = lodClockNs();
    if (cache.queried && now - cache.queriedAt <= kTumbleQueryEveryNs) return cache.mode;
    cache.queried = true;
    cache.queriedAt = now;
    int exists = 0;
    if (!MGlobal::executeCommand("contextInfo -exists tumbleContext", exists, false, false) || exists == 0) {
        return cache.mode;
    }
    int mode = 1;
    if (MGlobal::executeCommand("tumbleCtx -q -localTumble tumbleContext", mode, false, false)) cache.mode = mode;
    return cache.mode;
}

LodViewKey combineLodViewKeys(const LodViewKey& current, const std::map<std::string, LodViewUse>& views, int64_t now) {
    LodViewKey result = current;
    for (const auto& entry : views) {
        const LodViewUse& use = entry.second;
        if (now - use.usedAt > kViewRecentNs) continue;
        if (use.key.level == INT32_MIN) {
            result = use.key;
        } else if (result.level != INT32_MIN && use.key.nearScale(0.0f) > result.nearScale(0.0f)) {
            result = use.key;
        }
    }
    return result;
}

LodViewKey GroomSubSceneOverride::viewLodKey(const MHWRender::MFrameContext& frameContext) const {
    const MMatrix viewInverse = frameContext.getMatrix(MHWRender::MFrameContext::kViewInverseMtx);
    const MMatrix projection = frameContext.getMatrix(MHWRender::MFrameContext::kProjectionMtx);
    int x = 0, y = 0, width = 0, height = 0;
    frameContext.getViewportDimensions(x, y, width, height);
    const Vec3f eye = row(viewInverse, 3);
    const Vec3f back = row(viewInverse, 2);
    const Vec3f direction{-back.x, -back.y, -back.z};
    const bool orthographic = std::fabs(projection[3][3] - 1.0) <= 1e-6 && std::fabs(projection[2][3]) <= 1e-6;
    const float focalPixels = float(projection[1][1] * 0.5 * double(height > 1 ? height : 1));

    MStatus status;
    const MDagPath cameraPath = frameContext.getCurrentCameraPath(&status);
    const bool hasCamera = status && cameraPath.isValid();
    const std::string name = (hasCamera ? std::string(cameraPath.fullPathName().asChar()) : std::string("?")) + "|" +
                             std::to_string(width) + "x" + std::to_string(height);

    const Vec3f center = lod_.lod.groomCenter();
    const Vec3f orbit =
        hasCamera && !orthographic ? orbitPoint(cameraPath, viewInverse, eye, direction, center) : center;
    LodViewUse& use = lod_.views[name];
    use.key = lodViewKey(eye, direction, focalPixels, orthographic, center, orbit, use.key.level, use.key.farLevel);
    use.usedAt = lodClockNs();
    return combineLodViewKeys(use.key, lod_.views, use.usedAt);
}

bool GroomSubSceneOverride::lodActive() const {
    return (strandsLines_ || coloredStrandsLines_) && widthCoverage_ && readBoolPlug(GroomShape::displayClumpLod);
}

bool GroomSubSceneOverride::lodViewChanged(const MHWRender::MFrameContext& frameContext) const {
    if (!lodActive()) return false;
    const LodViewKey key = viewLodKey(frameContext);
    const LodViewKey& stored = lod_.key;
    // A camera whose projection is not a number gives a NaN focal length
    // each frame: unchanged, however broken, so no update every frame.
    const bool sameFocal =
        key.focalPixels == stored.focalPixels || (std::isnan(key.focalPixels) && std::isnan(stored.focalPixels));
    if (key.level != stored.level || key.farLevel != stored.farLevel || !sameFocal ||
        key.orthographic != stored.orthographic) {
        return true;
    }
    return frameContext.getPostEffectEnabled(MHWRender::MFrameContext::kAntiAliasing) != lod_.antiAliasing;
}

}  // namespace quorvane::maya
