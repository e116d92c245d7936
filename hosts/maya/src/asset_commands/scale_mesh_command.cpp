#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "scale_commands.h"
#include "scale_faces.h"
#include "scene_scales.h"

#include <maya/MArgDatabase.h>
#include <maya/MColorArray.h>
#include <maya/MDagPath.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnTransform.h>
#include <maya/MIntArray.h>
#include <maya/MVectorArray.h>

#include <quorvane/scales/scales.h>

namespace quorvane::maya {

namespace {

// The first failure of a run of edits; the later ones may run, the mesh
// goes as a whole when one failed.
struct FirstFailure {
    MStatus status = MStatus::kSuccess;
    void operator()(const MStatus& next) {
        if (status && !next) status = next;
    }
};

// One value per scale, assigned to each corner through its triangle's scale.
void addScaleUvSet(MFnMesh& fn, const char* name, const MFloatArray& u, const MFloatArray& v, const MIntArray& counts,
                   const MIntArray& cornerScales, FirstFailure& failure) {
    MStatus status;
    const MString set = fn.createUVSet(name, &status);
    failure(status);
    failure(fn.setUVs(u, v, &set));
    failure(fn.assignUVs(counts, cornerScales, &set));
}

void addColorSet(MFnMesh& fn, const char* name, const MColorArray& colors, const MIntArray& ids,
                 FirstFailure& failure) {
    MStatus status;
    const MString set = fn.createColorSet(name, &status);
    failure(status);
    failure(fn.setColors(colors, &set));
    failure(fn.assignColors(ids, &set));
}

}  // namespace

const char* const ScaleMeshCmd::commandName = "quorvaneScaleMesh";

void* ScaleMeshCmd::creator() { return new ScaleMeshCmd; }

MStatus ScaleMeshCmd::doIt(const MArgList& argList) {
    return runGuarded("ScaleMeshCmd::doIt", [&]() -> MStatus {
        const MString command = commandName;
        MStatus status;
        MArgDatabase args(scaleMeshSyntax(), argList, &status);
        if (!status) return status;
        MDagPath shape;
        if (!resolveGroomShape(status, command, args, shape)) return status;
        std::shared_ptr<const ScalpMesh> scalp;
        if (!sceneScaleMesh(command, shape, mesh_, scalp)) return MStatus::kFailure;
        matrix_ = shape.inclusiveMatrix();
        name_ = flagString(args, "-name", MFnDagNode(shape.transform()).name() + "Scales");
        return redoIt();
    });
}

MStatus ScaleMeshCmd::redoIt() {
    return runGuarded("ScaleMeshCmd::redoIt", [&]() -> MStatus {
        const MStatus made = makeMesh();
        // A mesh made part-way goes with its transform: a failed command
        // leaves the scene as it was.
        if (!made && !transform_.isNull()) {
            MGlobal::deleteNode(transform_);
            transform_ = MObject();
        }
        return made;
    });
}

MStatus ScaleMeshCmd::makeMesh() {
    const MString command = commandName;
    const ScaleMesh& mesh = *mesh_;
    MStatus status;
    MFnDagNode dag;
    transform_ = MObject();
    const MObject transform = dag.create("transform", name_, MObject::kNullObj, &status);
    if (!status)
        return reportCommandError(command, MString("cannot make the scales' transform: ") + refusalReason(status).c_str());
    transform_ = transform;
    FirstFailure failure;
    failure(MFnTransform(transform_).set(MTransformationMatrix(matrix_)));

    const int vertices = static_cast<int>(mesh.points.size());
    const int triangles = static_cast<int>(mesh.triangles.size() / 3);
    MFloatPointArray points;
    for (const Vec3f& p : mesh.points) points.append(MFloatPoint(p.x, p.y, p.z));
    MIntArray counts(static_cast<unsigned>(triangles), 3);
    MIntArray connects;
    for (int i = 0; i < triangles * 3; ++i) connects.append(static_cast<int>(mesh.triangles[static_cast<size_t>(i)]));
    MFloatArray u, v;
    for (const Vec2f& uv : mesh.uvs) {
        u.append(uv.x);
        v.append(uv.y);
    }
    MFnMesh fn;
    const MObject made = fn.create(vertices, triangles, points, counts, connects, u, v, transform_, &status);
    if (!status || made.isNull())
        return reportCommandError(command, MString("cannot make the scales' mesh: ") + refusalReason(status).c_str());
    fn.setName(MFnDagNode(transform_).name() + "Shape", false, &status);
    failure(status);
    failure(fn.assignUVs(counts, connects));

    if (!mesh.scales.empty()) {
        const std::vector<int> owner = triangleScales(mesh);
        MIntArray cornerScales;
        for (int t = 0; t < triangles; ++t)
            for (int c = 0; c < 3; ++c) cornerScales.append(owner[static_cast<size_t>(t)]);
        MFloatArray randomU, variantV, rootU, rootV;
        MColorArray rootColors;
        for (const ScaleMesh::Scale& scale : mesh.scales) {
            randomU.append(scale.random);
            variantV.append(static_cast<float>(scale.variant));
            rootU.append(scale.rootUv.x);
            rootV.append(scale.rootUv.y);
            rootColors.append(MColor(scale.color.x, scale.color.y, scale.color.z, 1.0f));
        }
        addScaleUvSet(fn, "scaleData", randomU, variantV, counts, cornerScales, failure);
        addScaleUvSet(fn, "scaleUV", rootU, rootV, counts, cornerScales, failure);
        MColorArray vertexColors;
        for (const Vec3f& c : mesh.colors) vertexColors.append(MColor(c.x, c.y, c.z, 1.0f));
        addColorSet(fn, "scaleColor", vertexColors, connects, failure);
        addColorSet(fn, "scaleRootColor", rootColors, cornerScales, failure);
        failure(fn.setCurrentColorSetName("scaleColor"));
    }
    failure(fn.setCurrentUVSetName("map1"));

    MVectorArray normals;
    MIntArray vertexList;
    for (size_t i = 0; i < mesh.normals.size() && i < mesh.points.size(); ++i) {
        normals.append(MVector(mesh.normals[i].x, mesh.normals[i].y, mesh.normals[i].z));
        vertexList.append(static_cast<int>(i));
    }
    failure(fn.setVertexNormals(normals, vertexList, MSpace::kObject));

    MDagPath meshPath;
    failure(MDagPath::getAPathTo(made, meshPath));
    if (failure.status)
        failure(MGlobal::executeCommand("sets -edit -forceElement initialShadingGroup " + meshPath.fullPathName(),
                                        false, false));
    if (!failure.status)
        return reportCommandError(command, MString("cannot make the scales' mesh: ") + failure.status.errorString());
    MDagPath transformPath;
    MDagPath::getAPathTo(transform_, transformPath);
    clearResult();
    setResult(transformPath.fullPathName());
    return MStatus::kSuccess;
}

MStatus ScaleMeshCmd::undoIt() {
    return runGuarded("ScaleMeshCmd::undoIt", [&] {
        if (!transform_.isNull()) {
            MGlobal::deleteNode(transform_);
            transform_ = MObject();
        }
        return MStatus(MStatus::kSuccess);
    });
}

MSyntax scaleMeshSyntax() {
    MSyntax syntax;
    syntax.addFlag("-n", "-name", MSyntax::kString);
    declareGroomTarget(syntax);
    return syntax;
}

}  // namespace quorvane::maya
