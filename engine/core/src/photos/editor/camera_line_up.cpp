/*
 * Solves a photo camera from landmark pairs and, on request, marks the pairs that disagree with
 * the rest. The editor's OLD markers are photo pixels and its NEW markers mesh points, matched by
 * index. Checks on size, pair count and focal length come first, and each one that fails returns
 * early with its reason in `why`. The search for bad pairs starts from the finished solve and only
 * fills `bad`, so camera, rms and errors still describe all the pairs.
 */
#include <quorvane/photos/reference_overlays.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr int kSolvePairs = 6;
constexpr int kFixedFocalPairs = 4;

}  // namespace

// The limit is the largest of 3 pixels, 1/200 of the width and 2.5 times the median. For errors 1,
// 1, 1, 1, 10 at width 1600 it is max(3, 8, 2.5) = 8, and just the 10 is flagged.
std::vector<bool> outlierFlags(const std::vector<double>& errors, double width) {
    std::vector<bool> flags(errors.size(), false);
    if (errors.size() < 2) return flags;
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double threshold = std::max({3.0, width / 200.0, 2.5 * median});
    for (std::size_t k = 0; k < errors.size(); ++k) flags[k] = errors[k] > threshold;
    return flags;
}

LandmarkLineUp lineUpCamera(const ReferencePhotoEditor& editor, double width, double height, double focalPx,
                            bool keepFocal, const std::optional<CameraPose>& initial, bool findBad) {
    LandmarkLineUp out;
    const std::vector<MarkerPoint> photo = editor.points(MarkerSide::OLD);
    const std::vector<MarkerPoint> mesh = editor.points(MarkerSide::NEW);
    const std::size_t pairs = std::min(photo.size(), mesh.size());
    out.pairs = pairs;
    // A NaN size passes and fails in the solve.
    if (width <= 0.0 || height <= 0.0) {
        out.why = "the photo's size is unknown";
        return out;
    }
    // With 4 or 5 pairs the focal length is held even if the caller did not ask for it, and must
    // then be known.
    const bool fixFocal = keepFocal || pairs < std::size_t(kSolvePairs);
    if (pairs < std::size_t(kFixedFocalPairs)) {
        out.why = std::to_string(kFixedFocalPairs) + " landmark pairs line the camera up (" + std::to_string(pairs) +
                  " placed)";
        return out;
    }
    // Written as a negation so that a NaN focal length is refused too.
    if (fixFocal && !(focalPx > 0.0)) {
        out.why = "the focal length is unknown: place " + std::to_string(kSolvePairs) + " pairs to solve it";
        return out;
    }
    std::vector<CameraPointPair> list(pairs);
    for (std::size_t i = 0; i < pairs; ++i)
        list[i] = {photo[i].point.x, photo[i].point.y, mesh[i].point.x, mesh[i].point.y, mesh[i].point.z};
    CameraSolveOptions options;
    options.width = width;
    options.height = height;
    options.focalPx = focalPx;
    options.fixFocal = fixFocal;
    if (initial) {
        options.hasInitial = true;
        options.initial = *initial;
    }
    options.maxIterations = 200;
    const CameraSolveResult solved = solveCamera(list, options);
    if (!solved.ok) {
        out.why = solved.error.empty() ? "the camera could not be solved" : solved.error;
        return out;
    }
    out.ok = true;
    out.focalSolved = !fixFocal;
    out.camera.rotation = solved.rotation;
    out.camera.position = solved.position;
    out.camera.focalPx = solved.focalPx;
    out.camera.width = width;
    out.camera.height = height;
    out.rms = solved.rms;
    out.errors = solved.errors;
    const CameraPose pose{solved.rotation, solved.position};
    for (const CameraPointPair& p : list) {
        // A pair that does not project gets (-1, -1) instead of being skipped, which keeps
        // `projected` in step with the pair indices.
        double u = -1.0, v = -1.0;
        if (!projectToPhoto(pose, solved.focalPx, width, height, {p.x, p.y, p.z}, u, v)) u = v = -1.0;
        out.projected.push_back({u, v});
    }
    out.bad.assign(pairs, false);
    if (!findBad) return out;

    // Holds original pair indices, so that `bad` is still written at the right place after
    // erasures.
    std::vector<std::size_t> remaining(pairs);
    for (std::size_t i = 0; i < pairs; ++i) remaining[i] = i;
    CameraSolveOptions again;
    again.width = width;
    again.height = height;
    again.focalPx = solved.focalPx;
    again.fixFocal = true;
    again.hasInitial = true;
    again.initial = pose;
    again.maxIterations = 200;
    // Leaving one of five out still gives the solve four pairs, the least it needs with a fixed
    // focal length.
    while (remaining.size() >= 5) {
        std::vector<double> e(remaining.size());
        std::vector<CameraPointPair> others;
        for (std::size_t k = 0; k < remaining.size(); ++k) {
            others.clear();
            for (std::size_t j = 0; j < remaining.size(); ++j)
                if (j != k) others.push_back(list[remaining[j]]);
            const CameraPointPair& p = list[remaining[k]];
            // The error from the full solve stands in when the solve without this pair fails or
            // does not project its point.
            e[k] = solved.errors.size() > remaining[k] ? solved.errors[remaining[k]] : 0.0;
            const CameraSolveResult left = solveCamera(others, again);
            double u = 0.0, v = 0.0;
            if (left.ok &&
                projectToPhoto({left.rotation, left.position}, left.focalPx, width, height, {p.x, p.y, p.z}, u, v))
                e[k] = std::hypot(u - p.u, v - p.v);
        }
        const std::vector<bool> flags = outlierFlags(e, width);
        // One pair goes per round, the worst, because a wrong pair also distorts the solves that
        // judge the good ones.
        const std::size_t m = std::size_t(std::max_element(e.begin(), e.end()) - e.begin());
        if (!flags[m]) break;
        out.bad[remaining[m]] = true;
        remaining.erase(remaining.begin() + std::ptrdiff_t(m));
    }
    return out;
}

}  // namespace quorvane
