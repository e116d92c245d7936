/*
 * Describes an Arnold camera to the level of detail: its matrix relative to the groom, then its
 * half extents from the field of view or screen window and the image's proportions. Parameters
 * that only some node types have are checked for their type before they are read, so other types
 * fall back to defaults. Without a camera node the result is left untouched.
 */
#include "lod_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::arnold {
namespace {

const AtParamEntry* paramOf(const AtNode* node, const char* name) {
    return AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), name);
}

// The first element of a one-or-more-element array parameter.
bool firstVector2(const AtNode* node, const char* name, AtVector2& out) {
    if (AiParamGetType(paramOf(node, name)) != AI_TYPE_ARRAY) return false;
    const AtArray* array = AiNodeGetArray(node, name);
    if (AiArrayGetNumElements(array) == 0 || AiArrayGetType(array) != AI_TYPE_VECTOR2) return false;
    out = AiArrayGetVec2(array, 0);
    return true;
}

// NaN compares false and so takes the fallback too.
float positiveOr(float value, float fallback) { return value > 0.0f ? value : fallback; }

// Degrees: the fov array's first element or the fov float; a camera type
// without one has Arnold's default.
float fieldOfView(const AtNode* camera) {
    const AtParamEntry* param = paramOf(camera, "fov");
    float fov = 54.43f;
    if (AiParamGetType(param) == AI_TYPE_ARRAY) {
        const AtArray* array = AiNodeGetArray(camera, "fov");
        // There are two fallbacks: 54.43 when the node has no usable fov parameter, 90 when it has
        // one whose value cannot be used.
        if (AiArrayGetNumElements(array) == 0 || AiArrayGetType(array) != AI_TYPE_FLOAT) return 90.0f;
        fov = AiArrayGetFlt(array, 0);
    } else if (AiParamGetType(param) == AI_TYPE_FLOAT) {
        fov = AiNodeGetFlt(camera, "fov");
    } else {
        return fov;
    }
    // Both ends are excluded: the tangent of half the angle is 0 at 0 degrees and grows without
    // bound towards 180.
    return fov > 0.0f && fov < 180.0f ? fov : 90.0f;
}

}  // namespace

bool lodCameraFromArnold(const AtNode* cameraNode, const AtNode* options, const AtMatrix& groomMatrix,
                         LodCamera& camera) {
    if (cameraNode == nullptr) return false;
    // Arnold multiplies row vectors from the left, so this goes from camera to world and then into
    // the groom's space. A camera at x = 5 and a groom at x = 2 give x = 3.
    const AtMatrix toObject = AiM4Mult(AiNodeGetMatrix(cameraNode, "matrix"), AiM4Invert(groomMatrix));
    static_assert(sizeof(camera.matrix) == sizeof(AtMatrix), "a LodCamera matrix is an AtMatrix");
    std::memcpy(camera.matrix.data(), &toObject, sizeof(AtMatrix));

    float sx = 1.0f, sy = 1.0f;
    AtVector2 low, high;
    if (firstVector2(cameraNode, "screen_window_min", low) && firstVector2(cameraNode, "screen_window_max", high)) {
        // An off-centre window is widened to a symmetric one that contains it: -2 to 1 counts as
        // 2.
        sx = std::max(std::fabs(low.x), std::fabs(high.x));
        sy = std::max(std::fabs(low.y), std::fabs(high.y));
    }
    float xres = 320.0f, yres = 240.0f, pixelAspect = 1.0f;
    if (options != nullptr) {
        // At least 1, so the division by yres below cannot be by zero.
        xres = static_cast<float>(std::max(AiNodeGetInt(options, "xres"), 1));
        yres = static_cast<float>(std::max(AiNodeGetInt(options, "yres"), 1));
        pixelAspect = positiveOr(AiNodeGetFlt(options, "pixel_aspect_ratio"), 1.0f);
    }
    const float apertureAspect = AiParamGetType(paramOf(cameraNode, "aperture_aspect_ratio")) == AI_TYPE_FLOAT
                                     ? positiveOr(AiNodeGetFlt(cameraNode, "aperture_aspect_ratio"), 1.0f)
                                     : 1.0f;
    // The width of the image over its height: 200 x 100 square pixels give 2. The fov is taken as
    // horizontal, so only the vertical extents are divided by it.
    const float r = pixelAspect * xres / yres;
    if (AiNodeIs(cameraNode, "ortho_camera")) {
        camera.orthographic = true;
        camera.ortho_half_width = sx;
        camera.ortho_half_height = sy / r;
        return true;
    }
    camera.orthographic = false;
    // The last factor turns degrees into radians.
    const float t = std::tan(fieldOfView(cameraNode) * 0.5f * 0.017453292f);
    camera.tan_half_fov_x = t * sx;
    camera.tan_half_fov_y = t * sy / (r * apertureAspect);
    return true;
}

}  // namespace quorvane::arnold
