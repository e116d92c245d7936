// MFnTransform::set rebuilds the matrix it is given from the node's
// channels, and refuses what Maya refuses.

#include <maya/MDagPath.h>
#include <maya/MFnTransform.h>
#include <maya/MSelectionList.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Lets a scratch node compose the expected matrix from its own channels, so the test needs no
// matrix arithmetic of its own. Angles are in radians. The fixed translation has three different
// values, one of them negative, so a swapped axis or a lost sign would show.
MMatrix rotated(double rx, double ry, double rz, double sx, double sy, double sz) {
    const MObject node = mayastandin::createNode("transform", "probe");
    MFnDependencyNode fn(node);
    fn.findPlug("rotateX", true).setDouble(rx);
    fn.findPlug("rotateY", true).setDouble(ry);
    fn.findPlug("rotateZ", true).setDouble(rz);
    const double scale[3] = {sx, sy, sz};
    MFnTransform(node).setScale(scale);
    MFnTransform(node).setTranslation(MVector(1.0, -2.0, 3.5), MSpace::kTransform);
    MDagPath path;
    MDagPath::getAPathTo(node, path);
    return path.inclusiveMatrix();
}

TEST(TransformSet, RebuildsTheMatrixItIsGiven) {
    struct Case {
        double rx, ry, rz, sx, sy, sz;
    };
    // The third case has its y rotation at a quarter turn, where x and z turn about the same axis.
    // set then leaves z at 0 and puts the difference into x: 0.2 and 0.4 come back as -0.2 and 0.
    // The channels differ but the matrix agrees, which is why matrices are compared. The last case
    // mirrors, so it needs the negative x scale.
    const Case cases[] = {{0, 0, 0, 1, 1, 1}, {0.3, -0.7, 1.1, 2, 0.5, 3}, {0.2, M_PI / 2, 0.4, 1, 1, 1},
                          {0.1, 0.2, 0.3, -1, 1, 1}};
    for (const Case& c : cases) {
        mayastandin::reset();
        const MMatrix wanted = rotated(c.rx, c.ry, c.rz, c.sx, c.sy, c.sz);
        const MObject target = mayastandin::createNode("transform", "target");
        ASSERT_TRUE(MFnTransform(target).set(MTransformationMatrix(wanted)));
        MDagPath path;
        MDagPath::getAPathTo(target, path);
        const MMatrix got = path.inclusiveMatrix();
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) EXPECT_NEAR(got.matrix[r][col], wanted.matrix[r][col], 1e-9) << r << col;
    }
}

TEST(TransformSet, RefusesANonTransformAndAFlatMatrix) {
    mayastandin::reset();
    const MObject target = mayastandin::createNode("transform", "target");
    MMatrix flat;
    // A default MMatrix is the identity, so this leaves row 1 with length zero, and set cannot
    // divide by that to find an axis.
    flat.matrix[1][1] = 0.0;
    EXPECT_EQ(MFnTransform(target).set(MTransformationMatrix(flat)).statusCode(), MStatus::kInvalidParameter);
    const MObject mesh = mayastandin::createNode("mesh", "meshShape", target);
    // The identity would be accepted on a transform, so this refusal can only come from the node's
    // type.
    EXPECT_EQ(MFnTransform(mesh).set(MTransformationMatrix(MMatrix())).statusCode(), MStatus::kInvalidParameter);
}

}  // namespace
