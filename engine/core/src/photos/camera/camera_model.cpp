/*
 * Converts between two ways of describing a camera and holds the small vector and matrix routines
 * this needs. A CameraPose keeps the camera's axes in the columns of its rotation, looking along
 * its own -Z with +Y up, plus its position in the world. A CandidateCamera keeps right, down and
 * forward in the rows, plus a translation, so it maps world points straight to camera space.
 * poseToCandidate and candidateToPose undo each other, and projectToPhoto goes through the
 * candidate form to reach pixels.
 */
#include <quorvane/photos/camera_solve.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

double length(const Vec3d& a) { return std::sqrt(dot(a, a)); }

Vec3d normalized(const Vec3d& a) {
    const double len = length(a);
    // Written as a negated test so that a NaN length is caught along with 0; both give the zero
    // vector.
    if (!(len > 0.0)) return {};
    return a * (1.0 / len);
}

double determinant(const Mat3d& a) {
    return a(0, 0) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) - a(0, 1) * (a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) +
           a(0, 2) * (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0));
}

Mat3d inverse(const Mat3d& a) {
    // The determinant must not be 0. Each entry below is a cofactor from the transposed position
    // times this factor.
    const double inv = 1.0 / determinant(a);
    Mat3d r;
    r(0, 0) = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) * inv;
    r(0, 1) = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) * inv;
    r(0, 2) = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) * inv;
    r(1, 0) = (a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2)) * inv;
    r(1, 1) = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) * inv;
    r(1, 2) = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) * inv;
    r(2, 0) = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) * inv;
    r(2, 1) = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) * inv;
    r(2, 2) = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) * inv;
    return r;
}

Mat3d transpose(const Mat3d& a) {
    Mat3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = a(j, i);
    return r;
}

Vec3d operator*(const Mat3d& a, const Vec3d& v) { return {dot(a.row(0), v), dot(a.row(1), v), dot(a.row(2), v)}; }

Mat3d operator*(const Mat3d& a, const Mat3d& b) {
    Mat3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
    return r;
}

CandidateCamera poseToCandidate(const CameraPose& pose, double focal) {
    CandidateCamera c;
    for (int col = 0; col < 3; ++col) {
        c.rotation(0, col) = pose.rotation(col, 0);
        // Up becomes down and backward becomes forward, so two of the three axes change sign and
        // the result stays a rotation, not a mirror image.
        c.rotation(1, col) = -pose.rotation(col, 1);
        c.rotation(2, col) = -pose.rotation(col, 2);
    }
    // Chosen so that the camera's own position maps to the origin of camera space.
    c.translation = -(c.rotation * pose.position);
    c.focal = focal;
    return c;
}

CameraPose candidateToPose(const CandidateCamera& camera) {
    CameraPose pose;
    for (int r = 0; r < 3; ++r) {
        pose.rotation(r, 0) = camera.rotation(0, r);
        pose.rotation(r, 1) = -camera.rotation(1, r);
        pose.rotation(r, 2) = -camera.rotation(2, r);
    }
    // The transpose stands in for the inverse, which holds only while the rows are orthonormal.
    pose.position = -(transpose(camera.rotation) * camera.translation);
    return pose;
}

bool projectToPhoto(const CameraPose& pose, double focal, double width, double height, const Vec3d& point, double& u,
                    double& v) {
    const CandidateCamera c = poseToCandidate(pose, focal);
    const double depth = dot(c.rotation.row(2), point) + c.translation.z;
    // A point behind the camera or level with it has no image. Returning before the division
    // leaves u and v as the caller set them.
    if (depth <= 1e-12) return false;
    // For the default pose with focal 1000 and width 1920, the point (1, 0, -10) has depth 10, so
    // u = 1 * 1000 / 10 + 960 = 1060.
    u = (dot(c.rotation.row(0), point) + c.translation.x) * focal / depth + width * 0.5;
    v = (dot(c.rotation.row(1), point) + c.translation.y) * focal / depth + height * 0.5;
    return true;
}

Vec3d rotationToEulerXyzDegrees(const Mat3d& m) {
    // Rounding can push the entry slightly past 1, where asin would return NaN.
    const double s = std::clamp(-m(2, 0), -1.0, 1.0);
    const double ry = std::asin(s);
    double rx = 0.0;
    double rz = 0.0;
    if (std::fabs(s) < 0.9999999999) {
        rz = std::atan2(m(1, 0), m(0, 0));
        rx = std::atan2(m(2, 1), m(2, 2));
    } else {
        // With ry at 90 degrees either way, the x and z turns act about the same axis and only
        // their combination is known. rz stays 0 and rx takes the whole turn.
        rx = std::atan2(-m(1, 2), m(1, 1));
    }
    const double k = 57.29577951308232;
    return {rx * k, ry * k, rz * k};
}

Mat3d eulerXyzDegreesToRotation(const Vec3d& a) {
    const double k = 0.017453292519943295;
    const Mat3d rx = axisAngleToRotation({a.x * k, 0.0, 0.0});
    const Mat3d ry = axisAngleToRotation({0.0, a.y * k, 0.0});
    const Mat3d rz = axisAngleToRotation({0.0, 0.0, a.z * k});
    // The x turn acts first and the z turn last, the order that rotationToEulerXyzDegrees takes
    // apart.
    return rz * ry * rx;
}

Mat3d axisAngleToRotation(const Vec3d& w) {
    const double theta = length(w);
    Mat3d r;
    // Too short to give a dependable axis, so r keeps its default, the identity.
    if (theta < 1e-15) return r;
    const Vec3d a = w * (1.0 / theta);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Rodrigues' formula for a turn by theta about the unit axis a.
    const double k = 1.0 - c;
    r(0, 0) = a.x * a.x * k + c;
    r(0, 1) = a.x * a.y * k - a.z * s;
    r(0, 2) = a.x * a.z * k + a.y * s;
    r(1, 0) = a.x * a.y * k + a.z * s;
    r(1, 1) = a.y * a.y * k + c;
    r(1, 2) = a.y * a.z * k - a.x * s;
    r(2, 0) = a.x * a.z * k - a.y * s;
    r(2, 1) = a.y * a.z * k + a.x * s;
    r(2, 2) = a.z * a.z * k + c;
    return r;
}

double focalMmToPixels(double focalMm, double widthPx, double apertureInches) {
    // An aperture that is no number is no film back, and a focal length that
    // is none is no focal length: the result is not one either, so every
    // consumer refuses it as it refuses such a focal length, where 0 (an
    // aperture of 0 or below) would be drawn as a camera that sees all at one
    // pixel.
    if (!std::isfinite(apertureInches) || !std::isfinite(focalMm)) return std::numeric_limits<double>::quiet_NaN();
    if (!(apertureInches > 0.0)) return 0.0;
    // 25.4 turns inches into millimetres: 35 mm on a 1.417 inch aperture at 1920 pixels gives
    // about 1867.09 pixels.
    return focalMm / (apertureInches * 25.4) * widthPx;
}

double focalPixelsToMm(double focalPx, double widthPx, double apertureInches) {
    if (!(widthPx > 0.0)) return 0.0;
    return focalPx / widthPx * apertureInches * 25.4;
}

}  // namespace quorvane
