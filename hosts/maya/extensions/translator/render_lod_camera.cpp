/*
 * Finds the camera for a render, brings it into the groom's object space and plans the strands'
 * level of detail from it. planRenderLod reads the settings first, so the camera search and its
 * warning happen only when a switch is on. findLodCamera tries its sources in a fixed order and
 * stops at the first that works. Cameras found in Maya go through lodCameraFromMaya; an Arnold
 * camera without a Maya counterpart is read directly.
 */
#include "render_lod_camera.h"

#include "lod_camera.h"
#include "render_plugs.h"

#include <ai.h>
#include <maya/MFnCamera.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MItDag.h>
#include <maya/MPlug.h>
#include <maya/MSelectionList.h>

#include <cmath>
#include <string>

namespace quorvane::maya {
namespace {

// Elements are copied without transposing, as both types keep the translation in the fourth row.
MMatrix doubleMatrix(const AtMatrix& m) {
    double values[4][4];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) values[r][c] = m[r][c];
    return MMatrix(values);
}

// A camera without the plug counts as not renderable.
bool isRenderable(const MDagPath& path) {
    MFnDependencyNode fn(path.node());
    MPlug plug = fn.findPlug("renderable", true);
    return !plug.isNull() && plug.asBool();
}

// A name that selects a camera shape (or a transform above one) gives its path.
MDagPath cameraByName(const std::string& name) {
    MSelectionList list;
    MDagPath path;
    if (name.empty() || !list.add(MString(name.c_str()))) return MDagPath();
    if (!list.getDagPath(0, path)) return MDagPath();
    if (!path.hasFn(MFn::kCamera)) return MDagPath();
    return path;
}

}  // namespace

MDagPath arnoldCameraPath(const AtNode* cameraNode) {
    if (cameraNode == nullptr) return MDagPath();
    const std::string name = AiNodeGetName(cameraNode);
    std::string mayaName = name;
    // Maya separates path parts with bars, so /shot/shotShape is looked up as |shot|shotShape. The
    // name as it stands is the second try.
    for (char& c : mayaName)
        if (c == '/') c = '|';
    MDagPath path = cameraByName(mayaName);
    if (path.isValid()) return path;
    return cameraByName(name);
}

bool lodCameraFromMaya(const MDagPath& cameraPath, const AtMatrix& groomMatrix, LodCamera& camera) {
    if (!cameraPath.isValid() || !cameraPath.hasFn(MFn::kCamera)) return false;
    MStatus status;
    MFnCamera fn(cameraPath, &status);
    if (!status) return false;
    // Maya multiplies row vectors, so camera to world comes first and world to groom second. A
    // camera at z = 30 and a groom at z = 4 with scale 2 give (30 - 4) / 2 = 13.
    const MMatrix toGroom = cameraPath.inclusiveMatrix() * doubleMatrix(groomMatrix).inverse();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) camera.matrix[r * 4 + c] = static_cast<float>(toGroom(r, c));
    const double ratio = fn.aspectRatio();
    // The aspect is a divisor below, so a ratio of zero or less is replaced by 1.
    const double aspect = ratio > 0.0 ? ratio : 1.0;
    // Only the fields of the projection in use are written; the flag tells which pair is valid.
    camera.orthographic = fn.isOrtho();
    if (camera.orthographic) {
        // orthoWidth is the full width: a width of 10 with an aspect of 2 gives halves of 5 and
        // 2.5.
        const double half = fn.orthoWidth() * 0.5;
        camera.ortho_half_width = static_cast<float>(half);
        camera.ortho_half_height = static_cast<float>(half / aspect);
    } else {
        camera.tan_half_fov_x = static_cast<float>(std::tan(fn.horizontalFieldOfView() / 2.0));
        camera.tan_half_fov_y = static_cast<float>(std::tan(fn.verticalFieldOfView() / 2.0));
    }
    return true;
}

bool findLodCamera(const CNodeTranslator& translator, const AtNode* mainNode, LodCamera& camera) {
    const AtMatrix groom = mainNode ? AiNodeGetMatrix(mainNode, AtString("matrix")) : AtMatrix();
    // A failed lodCameraFromMaya returns before writing to camera, so the next source can use the
    // same object.
    if (lodCameraFromMaya(translator.GetSessionOptions().GetExportCamera(), groom, camera)) return true;
    AtUniverse* universe = translator.GetUniverse();
    const AtNode* arnoldCamera = AiUniverseGetCamera(universe);
    if (arnoldCamera != nullptr) {
        // The Maya camera is preferred to the Arnold camera that was exported from it.
        if (lodCameraFromMaya(arnoldCameraPath(arnoldCamera), groom, camera)) return true;
        if (arnold::lodCameraFromArnold(arnoldCamera, AiUniverseGetOptions(universe), groom, camera)) return true;
    }
    for (MItDag it(MItDag::kDepthFirst, MFn::kCamera); !it.isDone(); it.next()) {
        MDagPath path;
        if (!it.getPath(path) || !isRenderable(path)) continue;
        if (lodCameraFromMaya(path, groom, camera)) return true;
    }
    return false;
}

std::optional<LodPlan> planRenderLod(const CNodeTranslator& translator, const AtNode* mainNode,
                                     const StrandSet& strands, const ScalpMesh* scalp) {
    const LodSettings settings = readLodSettings(translator.GetMayaObject());
    if (!settings.distance && !settings.frustum && !settings.backface) return std::nullopt;
    LodCamera camera;
    if (!findLodCamera(translator, mainNode, camera)) {
        AiMsgWarning("[quorvane] %s: LOD needs a render camera; rendering every strand",
                     translator.GetMayaNodeName().asChar());
        // No plan means no thinning, so a missing camera costs render time but no strands.
        return std::nullopt;
    }
    return planLod(strands, camera, settings, scalp);
}

}  // namespace quorvane::maya
