/*
 * Builds the whole set of guides for a scalp from reference views. It measures the views, derives
 * length, step and curl from them, and fills one growth context that the later stages read. Each
 * growable root gets two opposite growths in parallel, and a serial vote among neighbours then
 * picks one. The winners are smoothed, trimmed, resampled and mirrored, and colour, clumps and
 * coverage are measured last. The context holds pointers to locals of guidesFromReference, so it
 * must be filled before the growth starts and must not outlive the call.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/photos/reference_guides.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes a copy because nth_element reorders its input. For an even count it gives the upper middle
// value: 1, 2, 3, 4 yields 3. An empty list yields 0.
float medianOf(std::vector<float> values) {
    if (values.empty()) return 0.0f;
    auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// NaN fails every "> 0" test, so without this check it would quietly pass for an unset value and
// select the default.
void requireFinite(float value, const char* name) {
    if (!std::isfinite(value))
        throw std::invalid_argument(std::string("guidesFromReference: '") + name + "' is not a finite number");
}

std::vector<Vec3f> resamplePolyline(const std::vector<Vec3f>& points, int32_t n) {
    if (points.size() < 2 || n < 2) return points;
    return resampleUniform(points.data(), points.size(), std::size_t(n));
}

// Tells whether the normals point away from the centroid (1) or towards it (-1), by summing the
// dot product of each point's offset with its normal. Missing normals count as zero, so a mesh
// without any gives 1. A null or empty mesh gives 0, which growGuide skips.
int32_t occluderSign(const std::shared_ptr<const ScalpMesh>& mesh) {
    if (!mesh || mesh->points.empty()) return 0;
    double cx = 0, cy = 0, cz = 0;
    for (const Vec3f& p : mesh->points) {
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    const double n = double(mesh->points.size());
    cx /= n;
    cy /= n;
    cz /= n;
    double sum = 0.0;
    for (std::size_t i = 0; i < mesh->points.size(); ++i) {
        const Vec3f& p = mesh->points[i];
        const Vec3f normal = i < mesh->pointNormals.size() ? mesh->pointNormals[i] : Vec3f(0, 0, 0);
        sum += (p.x - cx) * normal.x + (p.y - cy) * normal.y + (p.z - cz) * normal.z;
    }
    return sum >= 0.0 ? 1 : -1;
}

// The two opposite growths of one root, with the score each has before the neighbours vote.
struct Growth {
    GrownGuide guide[2];  // +1, then -1
    float base[2] = {0.0f, 0.0f};
};

}  // namespace

// A positive setting is a length and a negative one a multiple of the rim length: -1.5 with a rim
// of 0.4 gives 0.6. Zero, or a negative setting without a rim, falls through to the measured
// reach, and without a reach the head size is used.
float referenceMaxLength(const ReferenceGuideSettings& settings, float head, float rimLength, float reachLength) {
    float maxLength = head;
    if (settings.max_length > 0.0f) {
        maxLength = settings.max_length;
    } else if (settings.max_length < 0.0f && rimLength > 0.0f) {
        maxLength = -settings.max_length * rimLength;
    } else if (reachLength > 0.0f) {
        // Short reaches are stretched more. For head = 21 a reach of 2 gives 2.4, below 3, so it
        // doubles to 4; a reach of 3 gives 3.6, which stays. The result is then held between 0.02
        // and 1 times the head size.
        const float c = reachLength * (head / 7.0f > 1.2f * reachLength ? 2.0f : 1.2f);
        maxLength = c > head ? head : std::max(c, 0.02f * head);
    }
    // A rim multiple can still overflow.
    return std::isfinite(maxLength) ? maxLength : head;
}

// Blends each point with its neighbours by 1/4, 1/2, 1/4. The first two points and the last stay
// fixed, which keeps the root, its lift off the skin and the tip in place.
std::vector<Vec3f> smoothPolyline(std::vector<Vec3f> points, int passes) {
    if (points.size() < 4) return points;
    std::vector<Vec3f> previous;
    for (int pass = 0; pass < passes; ++pass) {
        // Reads from a copy, so a point is not blended with a neighbour already moved in this
        // pass.
        previous = points;
        for (std::size_t i = 2; i + 1 < points.size(); ++i)
            points[i] = 0.25f * previous[i - 1] + 0.5f * previous[i] + 0.25f * previous[i + 1];
    }
    return points;
}

std::vector<Vec3f> trimPolyline(const std::vector<Vec3f>& points, float length) {
    if (points.empty()) return points;
    std::vector<Vec3f> out{points[0]};
    float travelled = 0.0f;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const float segment = (points[i] - points[i - 1]).length();
        if (travelled + segment >= length) {
            const float t = segment < 1e-12f ? 0.0f : (length - travelled) / segment;
            out.push_back(points[i - 1] + (points[i] - points[i - 1]) * t);
            return out;
        }
        travelled += segment;
        out.push_back(points[i]);
    }
    return out;
}

ReferenceGuideResult guidesFromReference(const ScalpMesh& scalp, const std::vector<ReferenceView>& inputs,
                                         const ReferenceGuideSettings& settings) {
    const auto started = std::chrono::steady_clock::now();
    ReferenceGuideResult result;
    if (scalp.triangles.empty()) throw std::invalid_argument("guidesFromReference: the scalp has no triangles");
    if (inputs.empty()) throw std::invalid_argument("guidesFromReference: no views");
    const float head = scalpDiagonal(scalp);
    requireFinite(settings.step, "step");
    requireFinite(settings.scalp_offset, "scalp_offset");
    checkReferenceScale(settings, head);

    std::vector<PreparedView> views = prepareReferenceViews(scalp, inputs, settings, head);
    for (const PreparedView& view : views) {
        // The largest value over the views counts, so one view that shows the hair at full length
        // is enough.
        result.rim_length = std::max(result.rim_length, view.borderLength);
        result.reach_length = std::max(result.reach_length, view.hairReach);
    }

    const float maxLength = referenceMaxLength(settings, head, result.rim_length, result.reach_length);
    const float offset = settings.scalp_offset > 0.0f ? settings.scalp_offset : 0.004f * head;
    const bool shortHair = referenceShortHair(head, maxLength);

    ReferenceGrowthContext context;
    context.scalp = &scalp;
    context.views = &views;
    context.settings = &settings;
    context.head = head;
    context.maxLength = maxLength;
    context.offset = offset;
    // Short hair is held to the scalp twice as strongly and feels a fifth of the gravity.
    context.surfacePrior = settings.surface_prior * (shortHair ? 2.0f : 1.0f);
    context.gravityPrior = settings.gravity_prior * (shortHair ? 0.2f : 1.0f);

    float step = maxLength / 80.0f;
    if (settings.step > 0.0f) {
        step = settings.step;
    } else if (!scalp.points.empty()) {
        double smallest = std::numeric_limits<double>::infinity();
        const Vec3f& first = scalp.points[0];
        for (const PreparedView& view : views) {
            double u = 0, v = 0, d = 0;
            // Depth over focal length is the size of one pixel at the first scalp point. At depth
            // 2 and focal length 1000 the floor is 0.003, so a default step of 0.002 is raised to
            // it. The view with the finest pixels sets the floor.
            if (view.camera.focalPx > 0.0 && view.camera.project({first.x, first.y, first.z}, u, v, &d))
                smallest = std::min(smallest, 1.5 * d / view.camera.focalPx);
        }
        if (std::isfinite(smallest)) step = std::max(step, float(smallest));
    }
    context.step = step;
    // A negative setting means automatic, which switches this on for a single view.
    context.inflate = settings.inflate > 0 || (settings.inflate < 0 && inputs.size() == 1);
    for (const std::shared_ptr<const ScalpMesh>& occluder : settings.occluders)
        context.occluderSigns.push_back(occluderSign(occluder));

    // Curl from the views' flow.
    MeasuredLook curl;
    {
        std::vector<float> S, A, W;
        for (const PreparedView& view : views) {
            const CurlMeasures& m = view.flowMeasures;
            if (m.profiles < 5) continue;
            S.push_back(m.periodicShare);
            if (m.period > 0.0f && view.medianDepth > 0.0f && view.camera.focalPx > 0.0) {
                A.push_back(m.amplitude);
                // Turns a period in pixels into scene units: 10 pixels at depth 2 and focal length
                // 1000 give 0.02.
                W.push_back(float(double(view.medianDepth) * m.period / view.camera.focalPx));
            }
        }
        if (!S.empty()) {
            curl.curl_share = medianOf(S);
            const float amplitude = medianOf(A);
            curl.curl_amplitude_deg = float(amplitude * 180.0 / kPi);
            const float L = settings.max_length > 0.0f ? settings.max_length : maxLength;
            // Hair shorter than a seventh of the head size is not called curly, whatever the flow
            // shows.
            curl.curly = curl.curl_share > 0.22f && curl.curl_amplitude_deg > 7.5f && head / 7.0f <= L;
            if (!W.empty()) {
                const float J = medianOf(W);
                curl.curl_frequency = 1.0f / std::max(J, 1e-6f);
                // The tangent is capped at 1.2 radians since it grows without bound near a right
                // angle. A period of 0.02 and an amplitude of 0.5 give a radius of about 0.007.
                curl.curl_radius = float(J * 4.0 * std::tan(std::min(amplitude, 1.2f)) / (2.0 * kPi));
            }
        }
    }
    // Positive forces the flow field, negative uses it when the hair measured curly, and zero
    // leaves the field alone. The swap has to come before the growth, which reads view.field
    // through the context.
    if (settings.curl_flow > 0 || (settings.curl_flow < 0 && curl.curly))
        for (PreparedView& view : views)
            if (view.flow) view.field = view.flow;

    // Fills context.symmetry, which sampleViews consults at each point, so this too must come
    // before the growth.
    result.symmetry = resolveReferenceSymmetry(scalp, settings.symmetry, settings.symmetry_center, context.symmetry);
    result.step = step;
    result.max_length = maxLength;
    result.scalp_offset = offset;
    const HairShell shell = buildHairShell(context);
    result.shell_fill = shell.fill();
    // A null shell turns off the containment test in growGuide. The shell itself must stay alive
    // until the growth is done.
    context.shell = shell.cells.empty() ? nullptr : &shell;

    const bool explicitRoots = !settings.roots.empty();
    std::vector<ReferenceRoot> roots = explicitRoots
                                           ? explicitScalpRoots(scalp, settings.roots)
                                           : sampleScalpRoots(scalp, settings.guide_count, uint64_t(settings.seed));
    // The mean distance between roots: an area of 400 with 100 roots gives 2. It is taken before
    // the thinning, while the root count still belongs to the whole scalp.
    const float spacing = float(std::sqrt(double(scalp.totalArea) / double(std::max<std::size_t>(roots.size(), 1))));
    std::vector<uint8_t> middle;
    thinToOneSide(context.symmetry, explicitRoots, spacing, roots, middle);
    result.roots_tried = int32_t(roots.size());

    const std::vector<RootStatus> status = classifyRoots(context, roots);
    // Maps a growth index to its root index. Both roots and middle are read through it, so neither
    // may be reordered from here on.
    std::vector<std::size_t> growable;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (status[i] == RootStatus::Unseen) ++result.roots_unseen;
        if (status[i] == RootStatus::Bald) ++result.roots_bald;
        if (status[i] == RootStatus::Growable) growable.push_back(i);
    }

    // Sized up front so that each parallel task writes its own slot and needs no lock.
    std::vector<Growth> growths(growable.size());
    parallelRange(
        std::size_t(0), growable.size(),
        [&](std::size_t g) {
            growths[g].guide[0] = growGuide(context, roots[growable[g]], 1);
            growths[g].guide[1] = growGuide(context, roots[growable[g]], -1);
        },
        1);

    // One growth per root: down, confident, along the hints, then agreeing with the neighbours.
    const Vec3f up = settings.up.normalized();
    bool anyHints = false;
    for (const PreparedView& view : views) anyHints |= !view.hintDirections.empty();
    for (std::size_t g = 0; g < growths.size(); ++g) {
        Growth& pair = growths[g];
        const float total = pair.guide[0].confidentLength + pair.guide[1].confidentLength;
        const float T = total > 1e-9f ? total : 1e-9f;
        for (int k = 0; k < 2; ++k) {
            const GrownGuide& grown = pair.guide[k];
            // Confident lengths of 3 and 1 count as 0.75 and 0.25. If both are zero, the floor in
            // T makes the shares 0 rather than NaN.
            pair.base[k] = settings.down_bias * -dot(up, grown.start) + grown.confidentLength / T;
            if (anyHints) {
                float agreement = hintAgreement(views, grown.points);
                if (context.symmetry.active() && !middle[growable[g]]) {
                    std::vector<Vec3f> mirrored;
                    // Eight points are enough, as hintAgreement reads no more than the first
                    // seven.
                    for (std::size_t i = 0; i < grown.points.size() && i < 8; ++i)
                        mirrored.push_back(context.symmetry.mirrorPoint(grown.points[i]));
                    agreement += hintAgreement(views, mirrored);
                }
                pair.base[k] += agreement * settings.hint_weight;
            }
        }
    }
    std::vector<uint8_t> choice(growths.size());
    for (std::size_t g = 0; g < growths.size(); ++g) choice[g] = growths[g].base[1] > growths[g].base[0] ? 1 : 0;
    std::vector<std::vector<std::size_t>> neighbours(growths.size());
    for (std::size_t g = 0; g < growths.size(); ++g) {
        std::vector<std::pair<float, std::size_t>> byDistance;
        for (std::size_t o = 0; o < growths.size(); ++o)
            if (o != g) byDistance.push_back({(roots[growable[o]].position - roots[growable[g]].position).length(), o});
        const std::size_t keep = std::min<std::size_t>(6, byDistance.size());
        // Pairs compare by distance and then by index, so equal distances give the same neighbours
        // on every run. Comparing all pairs makes the cost grow with the square of the number of
        // growths.
        std::partial_sort(byDistance.begin(), byDistance.begin() + std::ptrdiff_t(keep), byDistance.end());
        for (std::size_t k = 0; k < keep; ++k)
            if (byDistance[k].first < 3.0f * spacing) neighbours[g].push_back(byDistance[k].second);
    }
    for (int pass = 0; pass < 6; ++pass) {
        // Each pass votes on the choices of the previous one, so the outcome does not depend on
        // the order of the roots.
        std::vector<uint8_t> next(choice.size());
        for (std::size_t g = 0; g < growths.size(); ++g) {
            float score[2] = {growths[g].base[0], growths[g].base[1]};
            if (!neighbours[g].empty()) {
                for (int k = 0; k < 2; ++k) {
                    float sum = 0.0f;
                    for (std::size_t o : neighbours[g])
                        sum += dot(growths[g].guide[k].start, growths[o].guide[choice[o]].start);
                    // The mean agreement of unit directions lies between -1 and 1, so neighbours
                    // move a score by at most 0.6 and cannot overturn a base lead of more than
                    // 1.2. Ties go to the first growth.
                    score[k] += 0.6f * sum / float(neighbours[g].size());
                }
            }
            next[g] = score[1] > score[0] ? 1 : 0;
        }
        choice = std::move(next);
    }

    // Finish.
    const float minLength = settings.min_length > 0.0f ? settings.min_length : 3.0f * step;
    std::vector<ReferenceGuide> finished;
    std::vector<uint8_t> finishedMiddle;
    for (std::size_t g = 0; g < growths.size(); ++g) {
        const GrownGuide& grown = growths[g].guide[choice[g]];
        if (grown.points.size() < 3 || polylineLength(grown.points.data(), grown.points.size()) < minLength) {
            ++result.roots_short;
            continue;
        }
        std::vector<Vec3f> points = smoothPolyline(grown.points, 3);
        // Trims a guide only when it ran into a length the caller set. Doing this before the
        // resampling keeps the point count as requested.
        if (settings.max_length > 0.0f && grown.stop == "length" && settings.length_trim < 1.0f)
            points = trimPolyline(points, polylineLength(points.data(), points.size()) * settings.length_trim);
        points = resamplePolyline(points, std::max(settings.points, 2));
        const ReferenceRoot& root = roots[growable[g]];
        points[0] = root.position;
        ReferenceGuide guide;
        guide.points = std::move(points);
        guide.root = root.root;
        guide.confidence = grown.confidence;
        guide.stop = grown.stop;
        finished.push_back(std::move(guide));
        finishedMiddle.push_back(middle[growable[g]]);
    }
    // A mirrored copy follows its source directly and is given the source's index in
    // result.guides. Guides on the middle line get no copy. The list finished stays one-sided, and
    // the colour is measured from that.
    for (std::size_t i = 0; i < finished.size(); ++i) {
        result.guides.push_back(finished[i]);
        if (!context.symmetry.active() || finishedMiddle[i]) continue;
        ReferenceGuide copy;
        if (mirroredGuide(context, finished[i], int32_t(result.guides.size() - 1), copy))
            result.guides.push_back(std::move(copy));
    }

    result.look = measureLookColor(views, finished, settings);
    // The curl values go in after measureLookColor, because its assignment replaces the whole
    // look.
    result.look.curly = curl.curly;
    result.look.curl_share = curl.curl_share;
    result.look.curl_amplitude_deg = curl.curl_amplitude_deg;
    result.look.curl_frequency = curl.curl_frequency;
    result.look.curl_radius = curl.curl_radius;
    measureLookClumps(views, maxLength, shortHair, result.look);

    result.scalp_coverage.assign(scalp.points.size(), -1.0f);
    parallelRange(
        std::size_t(0), scalp.points.size(),
        [&](std::size_t i) { result.scalp_coverage[i] = vertexCoverage(context, i); }, 64);
    double covered = 0.0;
    std::size_t told = 0;
    for (float c : result.scalp_coverage)
        if (c >= 0.0f) {
            covered += c;
            ++told;
        }
    result.look.coverage = told ? float(covered / double(told)) : 0.0f;

    if (settings.keep_fields)
        for (const PreparedView& view : views) {
            // After a swap to the flow, this is the field the growth really used.
            result.kept_fields.push_back(view.field);
            result.kept_masks.push_back(view.mask);
            result.kept_crops.push_back(view.crop);
        }
    result.seconds =
        double(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count()) /
        1e9;
    return result;
}

}  // namespace quorvane
