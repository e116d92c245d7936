// MFnTransform::set: a whole matrix put back into the node's channels, so
// the node's own matrix rebuilds it (scale, then rotate x, y, z, then
// translate, rows as axes).

#include "model/model.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MFnTransform.h>
#include <maya/MPlug.h>

#include <cmath>

using namespace mayastandin;

MStatus MFnTransform::set(const MTransformationMatrix& transform) {
    Node* n = nodeOf(object_);
    if (!n || !n->nodeType->transform) return MStatus::kInvalidParameter;
    const MMatrix m = transform.asMatrix();
    double scale[3], rows[3][3];
    for (int r = 0; r < 3; ++r) {
        scale[r] = std::sqrt(m.matrix[r][0] * m.matrix[r][0] + m.matrix[r][1] * m.matrix[r][1] +
                             m.matrix[r][2] * m.matrix[r][2]);
        if (!(scale[r] > 0.0)) return MStatus::kInvalidParameter;
        for (int c = 0; c < 3; ++c) rows[r][c] = m.matrix[r][c] / scale[r];
    }
    // A mirroring matrix keeps its handedness through a negative x scale.
    const double det = rows[0][0] * (rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1]) -
                       rows[0][1] * (rows[1][0] * rows[2][2] - rows[1][2] * rows[2][0]) +
                       rows[0][2] * (rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]);
    if (det < 0.0) {
        scale[0] = -scale[0];
        for (int c = 0; c < 3; ++c) rows[0][c] = -rows[0][c];
    }
    const double ry = std::asin(std::fmax(-1.0, std::fmin(1.0, -rows[0][2])));
    double rx = 0.0, rz = 0.0;
    if (std::fabs(std::cos(ry)) > 1e-9) {
        rx = std::atan2(rows[1][2], rows[2][2]);
        rz = std::atan2(rows[0][1], rows[0][0]);
    } else {
        rx = std::atan2(-rows[2][1], rows[1][1]);
    }
    // One change of the node: refused whole, or every channel written.
    MStatus status;
    if (sceneChangeRefused(&status)) return status;
    const QuietChanges inside;
    MFnDependencyNode fn(object_);
    const char* names[] = {"rotateX", "rotateY", "rotateZ"};
    const double angles[] = {rx, ry, rz};
    for (int i = 0; i < 3 && status; ++i) status = fn.findPlug(names[i], true).setDouble(angles[i]);
    if (status) status = setScale(scale);
    if (status) status = setTranslation(MVector(m.matrix[3][0], m.matrix[3][1], m.matrix[3][2]), MSpace::kTransform);
    return status;
}
