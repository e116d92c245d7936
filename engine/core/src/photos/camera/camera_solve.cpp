/*
 * Finds the position, rotation and focal length of the camera behind a photo from pairs of image
 * picks and world points. solveCamera refuses unusable input first, then has cameraCandidates lay
 * out many starting cameras, refines each briefly and ranks them by cost. The best few are refined
 * again with the caller's iteration limit, and the cheapest one that has all points in front of it
 * becomes the result. Many starts are used because refinement from a single poor guess can settle
 * on a wrong camera. Refused input and a fruitless search come back as an error text in the
 * result.
 */
#include <quorvane/photos/camera_solve.h>

#include "photos/camera/camera_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sets the error alone, so a failed result carries default values in its other fields and no
// half-finished camera.
CameraSolveResult failure(std::string message) {
    CameraSolveResult r;
    r.error = std::move(message);
    return r;
}

Vec3d worldPoint(const CameraPointPair& p) { return {p.x, p.y, p.z}; }

Vec3d centroidOf(const std::vector<CameraPointPair>& pairs) {
    Vec3d c;
    for (const CameraPointPair& p : pairs) c = c + worldPoint(p);
    // Needs at least one pair. solveCamera has checked the count by then, and cameraCandidates
    // returns early on an empty list.
    return c * (1.0 / double(pairs.size()));
}

// Empty when the world points spread enough for the solve, else the reason.
std::string worldSpreadProblem(const std::vector<CameraPointPair>& pairs, bool fixFocal) {
    const Vec3d c = centroidOf(pairs);
    // The eigenvalues of this covariance are the squared spreads of the points along their three
    // main directions, whichever way the mesh is turned.
    std::vector<double> cov(9, 0.0);
    for (const CameraPointPair& p : pairs) {
        const Vec3d d = worldPoint(p) - c;
        const double e[3] = {d.x, d.y, d.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) cov[i * 3 + j] += e[i] * e[j];
    }
    for (double& v : cov) v /= double(pairs.size());
    std::vector<double> values;
    std::vector<double> vectors;
    symmetricEigen(cov, 3, values, vectors);
    // Rounding can leave a flat direction with a tiny negative eigenvalue, which sqrt would turn
    // into NaN. The names rely on the values arriving in ascending order.
    const double sMin = std::sqrt(std::max(values[0], 0.0));
    const double sMid = std::sqrt(std::max(values[1], 0.0));
    const double sMax = std::sqrt(std::max(values[2], 0.0));
    if (!(sMax > 0.0)) return "the points on the mesh are all the same point";
    // Both limits are relative to the largest spread, so the units of the mesh do not matter. With
    // sMax = 10, points count as a line when sMid is under 0.001 and as a plane when sMin is under
    // 0.2.
    if (sMid < 1e-4 * sMax) return "the points on the mesh lie on a line: pick points spread over the mesh";
    // A plane still determines the pose once the focal length is known, so it is refused only when
    // that is free.
    if (sMin < 0.02 * sMax && !fixFocal)
        return "the points on the mesh lie on one plane, which cannot fix the focal length: pick points at different "
               "depths, or fix the focal length";
    return {};
}

bool finitePairs(const std::vector<CameraPointPair>& pairs) {
    for (const CameraPointPair& p : pairs)
        if (!std::isfinite(p.u) || !std::isfinite(p.v) || !std::isfinite(p.x) || !std::isfinite(p.y) ||
            !std::isfinite(p.z))
            return false;
    return true;
}

}  // namespace

// Each pair gives two equations. A pose has 6 unknowns and a free focal length adds a seventh, so
// 4 pairs give 8 equations for 6 and 6 pairs give 12 for 7.
int minimumPairCount(bool fixFocal) { return fixFocal ? 4 : 6; }

// Uses the same depth limit as projectToPhoto. The negated comparison makes a NaN depth count as
// not in front, and an empty list passes.
bool allPairsInFront(const std::vector<CameraPointPair>& pairs, const CandidateCamera& camera) {
    const Vec3d r2 = camera.rotation.row(2);
    for (const CameraPointPair& p : pairs)
        if (!(dot(r2, worldPoint(p)) + camera.translation.z > 1e-12)) return false;
    return true;
}

// Unit vectors from the centre of a 3 x 3 x 3 grid to its 26 other cells. The order matters, as
// candidates of equal cost are ranked in the order they were made.
std::vector<Vec3d> searchDirections() {
    std::vector<Vec3d> dirs;
    dirs.reserve(26);
    for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
            for (int k = -1; k <= 1; ++k) {
                if (i == 0 && j == 0 && k == 0) continue;
                const Vec3d d{double(i), double(j), double(k)};
                dirs.push_back(d * (1.0 / length(d)));
            }
    return dirs;
}

CandidateCamera lookAtCandidate(const Vec3d& eye, const Vec3d& target, double roll, double focal) {
    const Vec3d forward = normalized(target - eye);
    // When forward is within about 18 degrees of vertical, +Y is nearly parallel to it and the
    // cross product below would shrink towards zero, so +Z takes its place. eye and target must
    // differ, or forward itself is zero.
    const Vec3d hint = std::fabs(forward.y) > 0.95 ? Vec3d{0.0, 0.0, 1.0} : Vec3d{0.0, 1.0, 0.0};
    const Vec3d right0 = normalized(cross(forward, hint));
    // Already of unit length, since forward and right0 are perpendicular unit vectors.
    const Vec3d down0 = cross(forward, right0);
    const double c = std::cos(roll);
    const double s = std::sin(roll);
    // The roll turns right and down within the image plane and leaves forward alone. At a quarter
    // turn row0 is down0 and row1 is -right0.
    const Vec3d row0 = right0 * c + down0 * s;
    const Vec3d row1 = down0 * c - right0 * s;
    CandidateCamera cam;
    const Vec3d rows[3] = {row0, row1, forward};
    for (int r = 0; r < 3; ++r) {
        cam.rotation(r, 0) = rows[r].x;
        cam.rotation(r, 1) = rows[r].y;
        cam.rotation(r, 2) = rows[r].z;
    }
    cam.translation = -(cam.rotation * eye);
    cam.focal = focal;
    return cam;
}

namespace detail {

// Costs must not be NaN, which would break the ordering the sort relies on; solveCamera drops
// those before calling.
void rankCandidates(std::vector<ScoredCandidate>& scored) {
    // Stable on a strict less-than.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.cost < b.cost; });
}

std::vector<double> cameraFocalList(const CameraSolveOptions& options) {
    std::vector<double> list;
    // With a fixed focal length this is the only entry. A hint of 0 means none was given.
    if (options.focalPx > 0.0) list.push_back(options.focalPx);
    if (!options.fixFocal) {
        // Guesses from wide to long lenses, as multiples of the photo width. For width 1000 and
        // hint 900, 800 lies within 180 of the hint and is dropped, leaving 900, 1800 and 4000.
        for (double k : {0.8, 1.8, 4.0}) {
            const double f = k * options.width;
            // Compared with the first entry only, as the hint leads the list.
            if (list.empty() || std::fabs(f - list.front()) > 0.2 * list.front()) list.push_back(f);
        }
    }
    return list;
}

std::vector<CandidateCamera> cameraCandidates(const ReprojectionProblem& problem, const CameraSolveOptions& options) {
    std::vector<CandidateCamera> out;
    // The linear estimate brings a focal length of its own, so it has no place when the caller has
    // fixed one.
    if (!options.fixFocal) {
        CandidateCamera linear;
        if (linearCameraEstimate(problem, linear)) out.push_back(linear);
    }
    const std::vector<double> focals = cameraFocalList(options);
    if (options.hasInitial)
        for (double f : focals) out.push_back(poseToCandidate(options.initial, f));
    if (problem.pairs.empty()) return out;
    const Vec3d c = centroidOf(problem.pairs);
    double r = 0.0;
    // Radius of a sphere about the centroid that holds all the points.
    for (const CameraPointPair& p : problem.pairs) r = std::max(r, length(worldPoint(p) - c));
    for (const Vec3d& d : searchDirections()) {
        for (double f : focals) {
            // At this distance the sphere's radius r covers about 0.35 of the photo width. The
            // floor of 2r keeps the eye well outside the points: with width 1000 and r = 10, f =
            // 800 gives about 22.9, while f = 500 gives 14.3 and is raised to 20.
            const double far = f * r / (0.35 * options.width);
            const double distance = 2.0 * r > far ? 2.0 * r : far;
            const Vec3d eye = c + d * distance;
            // Four quarter-turn rolls cover photos held upright, sideways or upside down.
            for (int k = 0; k < 4; ++k) out.push_back(lookAtCandidate(eye, c, k * 0.5 * kPi, f));
        }
    }
    return out;
}

}  // namespace detail

CameraSolveResult solveCamera(const std::vector<CameraPointPair>& pairs, const CameraSolveOptions& options) {
    const std::size_t n = pairs.size();
    const int need = minimumPairCount(options.fixFocal);
    // Runs before the other checks because they divide by the count and read pairs[0].
    if (n < std::size_t(need)) {
        return failure("needs at least " + std::to_string(need) + " point pairs" +
                       (options.fixFocal ? " with the focal length fixed" : " (4 with the focal length fixed)") +
                       "; got " + std::to_string(n));
    }
    // The negated comparisons refuse NaN as well as 0 and below; infinity needs the separate test.
    if (!(options.width > 0.0) || !(options.height > 0.0) || !std::isfinite(options.width) ||
        !std::isfinite(options.height))
        return failure("the image size must be positive");
    if (options.fixFocal && !(options.focalPx > 0.0 && std::isfinite(options.focalPx)))
        return failure("a fixed focal length must be positive");
    if (!finitePairs(pairs)) return failure("a point is not a finite number");
    const std::string spread = worldSpreadProblem(pairs, options.fixFocal);
    if (!spread.empty()) return failure(spread);
    double imageSpread = 0.0;
    // Distance is taken from the first pick, which costs one pass instead of comparing all picks
    // with each other.
    for (const CameraPointPair& p : pairs)
        imageSpread = std::max(imageSpread, std::hypot(p.u - pairs[0].u, p.v - pairs[0].v));
    if (imageSpread < 1.0) return failure("the points on the image are all the same point");

    ReprojectionProblem problem;
    problem.pairs = pairs;
    problem.cx = options.width * 0.5;
    problem.cy = options.height * 0.5;
    // Grows with the photo size, so that it stays in proportion to pixel errors: 1920 x 1080 gives
    // 30000.
    problem.penalty = (options.width + options.height) * 10.0;

    const std::vector<CandidateCamera> candidates = detail::cameraCandidates(problem, options);
    std::vector<ScoredCandidate> scored;
    scored.reserve(candidates.size());
    for (const CandidateCamera& c : candidates) {
        // A short run of 25 is enough to rank the starts without paying for a full refinement of
        // hundreds of them.
        const RefinedCamera refined = refineCamera(problem, c, options.fixFocal, 25);
        if (std::isfinite(refined.cost)) scored.push_back({refined.cost, refined.camera});
    }
    detail::rankCandidates(scored);

    CandidateCamera best;
    double bestCost = std::numeric_limits<double>::infinity();
    // Several finalists, because the lowest cost after a short run need not stay the lowest. With
    // none, the loop is skipped and the search reports failure.
    const std::size_t finalists = std::min<std::size_t>(6, scored.size());
    for (std::size_t i = 0; i < finalists; ++i) {
        const RefinedCamera refined = refineCamera(problem, scored[i].camera, options.fixFocal, options.maxIterations);
        // A camera with points behind it can still have the lowest cost, so it is ruled out here
        // explicitly. best and bestCost change together, which lets a finite bestCost stand for a
        // camera having been found.
        if (refined.cost < bestCost && allPairsInFront(pairs, refined.camera) && refined.camera.focal > 0.0) {
            best = refined.camera;
            bestCost = refined.cost;
        }
    }
    if (!std::isfinite(bestCost))
        return failure("no camera sees every point in front of it: check that the pairs match");

    CameraSolveResult result;
    const std::vector<double> r = reprojectionResiduals(problem, best);
    result.errors.resize(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The residuals hold u and v of each pair side by side. Offsets of 3 and 4 pixels give an
        // error of 5.
        result.errors[i] = std::hypot(r[2 * i], r[2 * i + 1]);
        sum += result.errors[i] * result.errors[i];
    }
    // Averaged over pairs, not over the 2n coordinates.
    result.rms = std::sqrt(sum / double(n));
    const CameraPose pose = candidateToPose(best);
    result.rotation = pose.rotation;
    result.position = pose.position;
    result.focalPx = best.focal;
    result.ok = true;
    return result;
}

}  // namespace quorvane
