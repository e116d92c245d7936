#pragma once

// A reference photo's pinhole camera: the conventions the camera code shares
// (photo pixels from the top-left corner, u right and v down, the principal
// point at the image centre, square pixels), the conversions between a
// camera's pose and the solve's working form, and the solve from pairs of a
// photo pixel and the scalp point it shows. Everything is double precision.

#include <string>
#include <vector>

namespace quorvane {

struct Vec3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Row-major: the entry of row r and column c is m[3r + c].
struct Mat3d {
    double m[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

    double& operator()(int r, int c) { return m[3 * r + c]; }
    double operator()(int r, int c) const { return m[3 * r + c]; }
    Vec3d row(int r) const { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }
    Vec3d column(int c) const { return {m[c], m[3 + c], m[6 + c]}; }
};

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d operator-(const Vec3d& a) { return {-a.x, -a.y, -a.z}; }
inline Vec3d operator*(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3d operator*(double s, const Vec3d& a) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const Vec3d& a);
// The zero vector when the length is not above 0.
Vec3d normalized(const Vec3d& a);

// By cofactors along the first row.
double determinant(const Mat3d& a);
// Cofactors over the determinant; a singular matrix is not tested for.
Mat3d inverse(const Mat3d& a);
Mat3d transpose(const Mat3d& a);
Vec3d operator*(const Mat3d& a, const Vec3d& v);
Mat3d operator*(const Mat3d& a, const Mat3d& b);

// A camera as callers give and receive it: the rotation's columns are the
// camera's right, up and backward axes in world space (it looks along minus
// the third column); the position is the camera centre.
struct CameraPose {
    Mat3d rotation;
    Vec3d position;
};

// The solve's working form: R maps world to camera, its rows the camera's
// right, down and forward directions; a point p has depth (R·p + t).z.
struct CandidateCamera {
    Mat3d rotation;
    Vec3d translation;
    double focal = 1.0;
};

CandidateCamera poseToCandidate(const CameraPose& pose, double focal);
// The focal length is dropped.
CameraPose candidateToPose(const CandidateCamera& camera);

// The pixel (u, v) of a world point; false, leaving u and v untouched, when
// the point is not in front of the camera.
bool projectToPhoto(const CameraPose& pose, double focal, double width, double height, const Vec3d& point, double& u,
                    double& v);

// Maya's xyz order (x applied first): M = Rz · Ry · Rx, angles in degrees.
Vec3d rotationToEulerXyzDegrees(const Mat3d& rotation);
Mat3d eulerXyzDegreesToRotation(const Vec3d& anglesDegrees);
// Rodrigues' rotation of axis times angle (radians); identity below 1e-15.
Mat3d axisAngleToRotation(const Vec3d& w);

// The aperture is the film back's horizontal width in inches; 0 when the
// aperture (or, for the inverse, the width) is not above 0, NaN when the
// aperture or the focal length is NaN or infinite.
double focalMmToPixels(double focalMm, double widthPx, double apertureInches);
double focalPixelsToMm(double focalPx, double widthPx, double apertureInches);

// A landmark: the photo pixel (u, v) and the world point (x, y, z) it shows.
struct CameraPointPair {
    double u = 0.0;
    double v = 0.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct CameraSolveOptions {
    double width = 0.0;
    double height = 0.0;
    // A hint unless fixFocal; 0 means none.
    double focalPx = 0.0;
    bool fixFocal = false;
    bool hasInitial = false;
    CameraPose initial;
    // The limit of the final refinements of the best candidates.
    int maxIterations = 200;
};

// A failed solve leaves every field at its default but `error`.
struct CameraSolveResult {
    bool ok = false;
    std::string error;
    Mat3d rotation;
    Vec3d position;
    double focalPx = 0.0;
    double rms = 0.0;
    // The pixel distance of each pair's projection from its picked pixel.
    std::vector<double> errors;
};

// Never throws for bad input: failures come back with ok false and a
// sentence saying what is wrong. Pure and deterministic.
CameraSolveResult solveCamera(const std::vector<CameraPointPair>& pairs, const CameraSolveOptions& options);

// 6, or 4 with the focal length fixed.
int minimumPairCount(bool fixFocal);
// Every world point's depth above 1e-12; true for no pairs.
bool allPairsInFront(const std::vector<CameraPointPair>& pairs, const CandidateCamera& camera);
// The 26 unit directions of (i, j, k) in {-1, 0, 1}³ \ 0, i outermost.
std::vector<Vec3d> searchDirections();
// A camera at eye looking at target, turned by roll radians about its view.
CandidateCamera lookAtCandidate(const Vec3d& eye, const Vec3d& target, double roll, double focal);

}  // namespace quorvane
