// MFnNurbsCurve::createWithEditPoints: the control vertices of a clamped
// B-spline whose knots are the edit points' parameters, solved so the curve
// passes through every edit point, then made by create().

#include <maya/MDoubleArray.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MPointArray.h>

#include <cmath>
#include <vector>

namespace {

// Cox-de Boor basis N(i, p) at u, the last span closed at its end so that the
// curve reaches its last point.
double basis(const std::vector<double>& U, int i, int p, double u) {
    if (p == 0) {
        // Half-open, so a parameter on an inner knot counts for one span only.
        if (U[i] <= u && u < U[i + 1]) return 1.0;
        // At the very end only the last span that is not empty answers 1: for U = 0 0 0 1 1 1 and
        // u = 1 that is i = 2.
        return (u == U.back() && U[i] < U[i + 1] && U[i + 1] == U.back()) ? 1.0 : 0.0;
    }
    double value = 0.0;
    // A width of zero comes from repeated knots; its term counts as zero and is skipped, which
    // avoids dividing by zero.
    const double left = U[i + p] - U[i], right = U[i + p + 1] - U[i + 1];
    if (left > 0.0) value += (u - U[i]) / left * basis(U, i, p - 1, u);
    if (right > 0.0) value += (U[i + p + 1] - u) / right * basis(U, i + 1, p - 1, u);
    return value;
}

// The k-th derivative of N(i, p) at u.
double derivative(const std::vector<double>& U, int i, int p, double u, int k) {
    if (k == 0) return basis(U, i, p, u);
    // Degree 0 pieces are constant, so any derivative still to be taken is zero. This also ends
    // the recursion before the degree turns negative.
    if (p == 0) return 0.0;
    double value = 0.0;
    const double left = U[i + p] - U[i], right = U[i + p + 1] - U[i + 1];
    if (left > 0.0) value += p / left * derivative(U, i, p - 1, u, k - 1);
    if (right > 0.0) value -= p / right * derivative(U, i + 1, p - 1, u, k - 1);
    return value;
}

// Gaussian elimination with partial pivoting; false for a singular system.
bool solve(std::vector<std::vector<double>> a, std::vector<MPoint>& rhs) {
    // The matrix is a working copy, while rhs is overwritten with the solution. After a false
    // return rhs is left partly reduced.
    const size_t n = a.size();
    for (size_t col = 0; col < n; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-12) return false;
        std::swap(a[pivot], a[col]);
        std::swap(rhs[pivot], rhs[col]);
        // Clears the column above the pivot as well as below, so the matrix ends up diagonal and
        // the last loop only has to divide.
        for (size_t r = 0; r < n; ++r) {
            if (r == col || a[r][col] == 0.0) continue;
            const double f = a[r][col] / a[col][col];
            for (size_t c = col; c < n; ++c) a[r][c] -= f * a[col][c];
            rhs[r].x -= f * rhs[col].x;
            rhs[r].y -= f * rhs[col].y;
            rhs[r].z -= f * rhs[col].z;
        }
    }
    for (size_t r = 0; r < n; ++r) {
        rhs[r].x /= a[r][r];
        rhs[r].y /= a[r][r];
        rhs[r].z /= a[r][r];
        // The system is solved for x, y and z alone. The weight is set here because the rows for
        // the end conditions come in with a weight of 0.
        rhs[r].w = 1.0;
    }
    return true;
}

}  // namespace

// Gives each edit point a parameter, builds a clamped knot vector from those, and solves one
// linear system for the control points. Five points at degree 3 give seven control points and nine
// knots.
MObject MFnNurbsCurve::createWithEditPoints(const MPointArray& editPoints, unsigned int degree, Form form,
                                            bool create2D, bool createRational, bool uniformParam, MObject owner,
                                            MStatus* status) {
    const int n = static_cast<int>(editPoints.length());
    const int d = static_cast<int>(degree);
    // The upper limit on the degree matters further down: d - 1 extra rows are taken from an array
    // of two ends.
    if (form != kOpen || d < 1 || d > 3 || n < d + 1) {
        if (status) *status = MStatus::kInvalidParameter;
        return MObject();
    }
    std::vector<double> params(static_cast<size_t>(n), 0.0);
    for (int k = 1; k < n; ++k)
        params[k] = params[k - 1] + (uniformParam ? 1.0 : editPoints[k].distanceTo(editPoints[k - 1]));
    // With uniform parameters repeated points pass, as each step is 1. The negated test also
    // refuses NaN distances.
    for (int k = 1; k < n; ++k)
        if (!(params[k] > params[k - 1])) {
            // Repeated points give no chord to parametrise by.
            if (status) *status = MStatus::kInvalidParameter;
            return MObject();
        }
    // d + 1 equal knots at each end make the curve start and finish on the outer edit points.
    std::vector<double> U(static_cast<size_t>(d + 1), params.front());
    for (int k = 1; k + 1 < n; ++k) U.push_back(params[k]);
    U.insert(U.end(), static_cast<size_t>(d + 1), params.back());
    // There are n points to meet but n + d - 1 unknowns, so d - 1 more equations are needed.
    const int m = n + d - 1;
    std::vector<std::vector<double>> rows;
    std::vector<MPoint> rhs;
    for (int k = 0; k < n; ++k) {
        std::vector<double> row(static_cast<size_t>(m));
        for (int j = 0; j < m; ++j) row[j] = basis(U, j, d, params[k]);
        rows.push_back(row);
        rhs.push_back(MPoint(editPoints[k].x, editPoints[k].y, editPoints[k].z));
    }
    const double ends[] = {params.front(), params.back()};
    // The missing equations ask for a zero second derivative: none at degree 1, at the start for
    // degree 2, and at both ends for degree 3.
    for (int e = 0; e < d - 1; ++e) {
        std::vector<double> row(static_cast<size_t>(m));
        for (int j = 0; j < m; ++j) row[j] = derivative(U, j, d, ends[e], 2);
        rows.push_back(row);
        rhs.push_back(MPoint(0.0, 0.0, 0.0, 0.0));
    }
    if (!solve(rows, rhs)) {
        if (status) *status = MStatus::kFailure;
        return MObject();
    }
    MPointArray cvs;
    for (const MPoint& p : rhs) cvs.append(p);
    MDoubleArray knots;
    // create() expects knots without the outermost one at each end, so 0 0 0 1 1 1 is passed on as
    // 0 0 1 1.
    for (size_t i = 1; i + 1 < U.size(); ++i) knots.append(U[i]);
    return create(cvs, knots, degree, form, create2D, createRational, owner, status);
}
