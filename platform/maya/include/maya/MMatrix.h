/*
 * Holds a transform as a plain 4x4 array of doubles, with a float matrix beside it that can be
 * built from the double one. The accessors reach straight into the array without checking indices,
 * so rows and columns must stay within 0 to 3.
 */
#pragma once

// 4x4 doubles for row vectors: p' = p * M, translation in the last row.

class MMatrix {
public:
    MMatrix();
    explicit MMatrix(const double values[4][4]);

    MMatrix operator*(const MMatrix& right) const;
    // With row vectors, a *= b applies a first and then b. The product is built as a separate
    // matrix before it is assigned, so m *= m works.
    MMatrix& operator*=(const MMatrix& right) { return *this = *this * right; }
    MMatrix inverse() const;
    MMatrix transpose() const;
    double det4x4() const;
    bool isEquivalent(const MMatrix& other, double tolerance = 1e-10) const;
    bool operator==(const MMatrix& other) const;
    bool operator!=(const MMatrix& other) const { return !(*this == other); }
    double operator()(unsigned int row, unsigned int col) const { return matrix[row][col]; }
    double& operator()(unsigned int row, unsigned int col) { return matrix[row][col]; }
    const double* operator[](unsigned int row) const { return matrix[row]; }
    double* operator[](unsigned int row) { return matrix[row]; }
    void get(double out[4][4]) const;
    MMatrix& setToIdentity();

    static const MMatrix identity;
    double matrix[4][4];
};

class MFloatMatrix {
public:
    MFloatMatrix();
    explicit MFloatMatrix(const MMatrix& m);
    float operator()(unsigned int row, unsigned int col) const { return matrix[row][col]; }
    float& operator()(unsigned int row, unsigned int col) { return matrix[row][col]; }
    void get(float out[4][4]) const;
    float matrix[4][4];
};
