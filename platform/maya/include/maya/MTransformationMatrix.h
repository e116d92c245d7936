#pragma once

// A transformation held as its matrix; only what the plug-in hands to
// MFnTransform::set.

#include <maya/MMatrix.h>

class MTransformationMatrix {
public:
    MTransformationMatrix() = default;
    MTransformationMatrix(const MMatrix& matrix) : matrix_(matrix) {}
    MMatrix asMatrix() const { return matrix_; }

private:
    MMatrix matrix_;
};
