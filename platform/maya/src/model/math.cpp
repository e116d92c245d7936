// Points, vectors, matrices (row vectors) and bounding boxes.

#include <maya/MBoundingBox.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MVector.h>

#include <cmath>
#include <cstring>

// Does the arithmetic behind the matrix, point, vector and box types. Points and vectors are rows
// multiplied on the left, so a translation sits in matrix row 3, and in A * B the effect of A
// comes first. The inverse and the determinant eliminate on a local copy and leave the matrix as
// it was. Boxes grow through expand, which the constructor, the merge with another box and
// transformUsing share; the empty_ flag tells it whether min_ and max_ hold anything yet.
const MPoint MPoint::origin;
const MMatrix MMatrix::identity;

MMatrix::MMatrix() { setToIdentity(); }

// The size comes from the member because an array parameter is really a pointer, and its sizeof
// would not cover the sixteen doubles.
MMatrix::MMatrix(const double values[4][4]) { std::memcpy(matrix, values, sizeof matrix); }

MMatrix& MMatrix::setToIdentity() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) matrix[r][c] = r == c ? 1.0 : 0.0;
    return *this;
}

MMatrix MMatrix::operator*(const MMatrix& right) const {
    MMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += matrix[r][k] * right.matrix[k][c];
            out.matrix[r][c] = sum;
        }
    return out;
}

MMatrix MMatrix::transpose() const {
    MMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.matrix[r][c] = matrix[c][r];
    return out;
}

MMatrix MMatrix::inverse() const {
    // Gauss-Jordan with partial pivoting; a singular matrix gives identity.
    double a[4][8];
    // The left half starts as the matrix and the right half as identity; the row steps that turn
    // the left into identity turn the right into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = matrix[r][c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        // Taking the largest entry left in the column keeps rounding errors small. Rows above col
        // already hold their pivots and must not be picked again.
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (a[pivot][col] == 0.0) return MMatrix();
        if (pivot != col)
            for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
        // The loop overwrites a[col][col] on its way, so the divisor is copied first: with a pivot
        // of 4, a 1 in the right half must still become 0.25 after the pivot itself has become 1.
        const double scale = a[col][col];
        for (int c = 0; c < 8; ++c) a[col][c] /= scale;
        for (int r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            if (f == 0.0) continue;
            for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
        }
    }
    MMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.matrix[r][c] = a[r][c + 4];
    return out;
}

// Reduces a copy to upper triangular form; the determinant is the product of the pivots, its sign
// turned at each row swap. Identity with rows 0 and 1 exchanged needs one swap and gives -1.
double MMatrix::det4x4() const {
    double a[4][4];
    std::memcpy(a, matrix, sizeof a);
    double det = 1.0;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (a[pivot][col] == 0.0) return 0.0;
        if (pivot != col) {
            for (int c = 0; c < 4; ++c) std::swap(a[col][c], a[pivot][c]);
            det = -det;
        }
        det *= a[col][col];
        for (int r = col + 1; r < 4; ++r) {
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 4; ++c) a[r][c] -= f * a[col][c];
        }
    }
    return det;
}

bool MMatrix::isEquivalent(const MMatrix& other, double tolerance) const {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(matrix[r][c] - other.matrix[r][c]) > tolerance) return false;
    return true;
}

// Compares bits, not numbers: 0.0 and -0.0 differ here, while isEquivalent accepts them even with
// a tolerance of 0.
bool MMatrix::operator==(const MMatrix& other) const { return std::memcmp(matrix, other.matrix, sizeof matrix) == 0; }

void MMatrix::get(double out[4][4]) const { std::memcpy(out, matrix, sizeof matrix); }

MFloatMatrix::MFloatMatrix() {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) matrix[r][c] = r == c ? 1.0f : 0.0f;
}

MFloatMatrix::MFloatMatrix(const MMatrix& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) matrix[r][c] = static_cast<float>(m.matrix[r][c]);
}

void MFloatMatrix::get(float out[4][4]) const { std::memcpy(out, matrix, sizeof matrix); }

MPoint MPoint::operator*(const MMatrix& m) const {
    const double* r0 = m.matrix[0];
    const double* r1 = m.matrix[1];
    const double* r2 = m.matrix[2];
    const double* r3 = m.matrix[3];
    return MPoint(x * r0[0] + y * r1[0] + z * r2[0] + w * r3[0], x * r0[1] + y * r1[1] + z * r2[1] + w * r3[1],
                  x * r0[2] + y * r1[2] + z * r2[2] + w * r3[2], x * r0[3] + y * r1[3] + z * r2[3] + w * r3[3]);
}

// Row 3 is left out, so a translation does not change a direction.
MVector MVector::operator*(const MMatrix& m) const {
    return MVector(x * m.matrix[0][0] + y * m.matrix[1][0] + z * m.matrix[2][0],
                   x * m.matrix[0][1] + y * m.matrix[1][1] + z * m.matrix[2][1],
                   x * m.matrix[0][2] + y * m.matrix[1][2] + z * m.matrix[2][2]);
}

MBoundingBox::MBoundingBox(const MPoint& a, const MPoint& b) {
    expand(a);
    expand(b);
}

void MBoundingBox::expand(const MPoint& p) {
    const MPoint q = p.cartesianize();
    if (empty_) {
        min_ = max_ = MPoint(q.x, q.y, q.z);
        empty_ = false;
        return;
    }
    min_ = MPoint(std::fmin(min_.x, q.x), std::fmin(min_.y, q.y), std::fmin(min_.z, q.z));
    max_ = MPoint(std::fmax(max_.x, q.x), std::fmax(max_.y, q.y), std::fmax(max_.z, q.z));
}

void MBoundingBox::expand(const MBoundingBox& box) {
    if (box.empty_) return;
    expand(box.min_);
    expand(box.max_);
}

void MBoundingBox::transformUsing(const MMatrix& m) {
    if (empty_) return;
    // The corners are copied because the first expand overwrites min_ and max_; setting empty_
    // makes that first corner start a new box.
    const MPoint a = min_, b = max_;
    empty_ = true;
    // Bits 0, 1 and 2 of i pick x, y and z from the low or the high corner: i = 5 gives (b.x, a.y,
    // b.z). A rotation can bring any corner to an extreme, so all eight are needed.
    for (int i = 0; i < 8; ++i) expand(MPoint(i & 1 ? b.x : a.x, i & 2 ? b.y : a.y, i & 4 ? b.z : a.z) * m);
}

bool MBoundingBox::contains(const MPoint& p) const {
    return !empty_ && p.x >= min_.x && p.x <= max_.x && p.y >= min_.y && p.y <= max_.y && p.z >= min_.z &&
           p.z <= max_.z;
}

// The margin t widens the test on each axis, and touching counts: a box ending at x = 1 meets one
// starting at 1.5 when t is 0.5.
bool MBoundingBox::intersects(const MBoundingBox& b, double t) const {
    if (empty_ || b.empty_) return false;
    return min_.x <= b.max_.x + t && b.min_.x <= max_.x + t && min_.y <= b.max_.y + t && b.min_.y <= max_.y + t &&
           min_.z <= b.max_.z + t && b.min_.z <= max_.z + t;
}
