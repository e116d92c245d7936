/*
 * Turns each photo of a head, with its camera, into the working data a guide search can read: a
 * cropped and resized photo, a hair mask, scalp depth and coverage, and a field of hair
 * directions. prepareReferenceViews checks the settings once, then checks and prepares the views
 * one after another. prepareOne does the work in a fixed order: crop, analysis size, depth, mask,
 * field, hints, flow, and last the measures of hair beyond the scalp. Each stage reads what
 * earlier ones left in the PreparedView, so moving one changes its input. Input that cannot be
 * used ends in std::invalid_argument.
 */
#include <quorvane/photos/reference_views.h>

#include "photos/views/hint_directions.h"
#include "photos/views/view_depth.h"
#include "photos/views/view_masks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

// Stands in the depth image for a pixel where nothing was drawn; the border search below compares
// against it exactly.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Halves away from zero, as std::lround, on values already bounded.
int32_t nearest(double value) { return int32_t(std::lround(value)); }

// A photo point in the pixels of the crop.
std::array<float, 2> intoCrop(const std::array<float, 2>& p, double s, int32_t x0, int32_t y0) {
    return {float(s * p[0] - x0), float(s * p[1] - y0)};
}

// Starts inside out, so the first extend sets all four sides. A box never extended stays inside
// out: clamped to the photo it gives a negative width, which fails the 16 pixel minimum and leaves
// the view uncropped.
struct CropBox {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();
    void extend(double x0, double y0, double x1, double y1) {
        minX = std::min(minX, x0);
        minY = std::min(minY, y0);
        maxX = std::max(maxX, x1);
        maxY = std::max(maxY, y1);
    }
};

// Brings a box side into [0, hi], infinities included, so that the conversion to int32_t that
// follows is defined.
double clampTo(double v, double hi) {
    if (!(v >= 0.0)) return 0.0;  // also NaN
    return std::min(v, hi);
}

// Exclude runs last and so wins where both kinds of stroke cover a pixel. An empty list changes
// nothing.
void applyStrokes(RefImage& mask, const std::vector<uint8_t>& include, const std::vector<uint8_t>& exclude) {
    for (std::size_t i = 0; i < include.size(); ++i)
        if (include[i]) mask.pixels[i] = 1.0f;
    for (std::size_t i = 0; i < exclude.size(); ++i)
        if (exclude[i]) mask.pixels[i] = 0.0f;
}

// Builds one view's data. Expects checkReferenceScale and checkView to have passed, as it divides
// by sizes and depths without testing them again.
PreparedView prepareOne(const ScalpMesh& scalp, const ReferenceView& input, const ReferenceGuideSettings& settings,
                        float diagonal) {
    // A copy, because cropping rewrites the image, the mask, the hints and the strokes in place.
    ReferenceView view = input;
    PreparedView out;
    const bool hasImage = view.image.valid();
    // Read before the crop, so that the colour comes from the whole photo and not from a cut tight
    // around the subject.
    const std::array<float, 3> backdrop =
        hasImage ? estimateBackdropColor(view.image) : std::array<float, 3>{{0, 0, 0}};
    const std::size_t pointCount = scalp.points.size();
    // Longest hair expected, in scene units. Without a set length it is 0.3 of the scalp's
    // diagonal; the refinement further down falls back to the whole diagonal instead.
    const double longest = settings.max_length > 0.0f ? double(settings.max_length) : 0.3 * double(diagonal);

    // Crop to the subject.
    bool cropped = false;
    ReferenceCamera croppedCamera;
    // A given field has its own pixel grid, which would no longer match a cropped photo, so such a
    // view is left whole.
    if (settings.crop_to_subject && !view.field && hasImage) {
        const double W = view.image.width, H = view.image.height;
        ReferenceCamera camera = view.camera;
        if (!(camera.width > 0.0)) {
            camera.width = W;
            camera.height = H;
        }
        // From camera pixels to image pixels: a camera stated for a 4000 pixel width with an image
        // 2000 wide gives 0.5. Hint and stroke points need the same factor.
        const double s = W / camera.width;
        camera = camera.scaled(s);
        CropBox box;
        double margin = 0.0;
        // Visits every k-th point, which keeps the count below 40000: 100000 points give k = 5 and
        // 20000 visits.
        const std::size_t k = std::max<std::size_t>(pointCount / 20000, 1);
        for (std::size_t i = 0; i < pointCount; i += k) {
            const Vec3f& p = scalp.points[i];
            double u = 0.0, v = 0.0, d = 0.0;
            if (!camera.project({p.x, p.y, p.z}, u, v, &d)) continue;
            box.extend(u, v, u, v);
            // The longest hair as it would appear at the nearest visited point. With a focal
            // length of 1000, a length of 0.3 and depth 5 that is 60 pixels, added on every side
            // of the scalp's box.
            margin = std::max(margin, camera.focalPx * longest / d);
        }
        // A given mask already shows where the hair ends, so its box replaces the scalp's and the
        // length margin is dropped.
        if (view.mask.valid()) {
            box = CropBox();
            // Mask pixels are scaled to image pixels, and x + 1 takes in a pixel's far edge. A 600
            // wide mask over a 1200 wide photo with hair in columns 100 to 199 spans 200 to 400.
            const double sx = W / view.mask.width, sy = H / view.mask.height;
            for (int32_t y = 0; y < view.mask.height; ++y)
                for (int32_t x = 0; x < view.mask.width; ++x)
                    if (view.mask.pixels[view.mask.index(x, y, 0)] >= 0.5f)
                        box.extend(x * sx, y * sy, (x + 1) * sx, (y + 1) * sy);
            // False when no mask pixel reaches 0.5; the box then stays inside out and nothing is
            // cropped. Otherwise the padding is 5 % of the longer side: 200 to 400 becomes 190 to
            // 410.
            if (box.minX < box.maxX) {
                const double pad = 0.05 * std::max(box.maxX - box.minX, box.maxY - box.minY);
                box.extend(box.minX - pad, box.minY - pad, box.maxX + pad, box.maxY + pad);
                margin = 0.0;
            }
        }
        // Low sides round down and high sides up, so rounding never cuts into the box.
        const int32_t x0 = int32_t(std::floor(clampTo(box.minX - margin, W)));
        const int32_t y0 = int32_t(std::floor(clampTo(box.minY - margin, H)));
        const int32_t x1 = int32_t(std::ceil(clampTo(box.maxX + margin, W)));
        const int32_t y1 = int32_t(std::ceil(clampTo(box.maxY + margin, H)));
        const int32_t cw = x1 - x0, ch = y1 - y0;
        // Tiny boxes are ignored, and so are those that would save less than 5 % of the area: 1190
        // × 1190 in a 1200 × 1200 photo is about 98 % and stays uncropped.
        if (cw >= 16 && ch >= 16 && double(cw) * double(ch) < 0.95 * W * H) {
            cropped = true;
            croppedCamera = camera.cropped(x0, y0, cw, ch);
            // Kept before view.image is replaced: the mask and the hint image are brought to the
            // uncropped size first, so that the same rectangle fits them.
            const int32_t iw = view.image.width, ih = view.image.height;
            view.image = cropImage(view.image, x0, y0, cw, ch);
            for (RefImage* extra : {&view.mask, &view.hintImage}) {
                if (!extra->valid()) continue;
                if (extra->width != iw) *extra = resampleImage(*extra, iw, ih);
                *extra = cropImage(*extra, x0, y0, cw, ch);
            }
            // Points follow the image into the crop: with s = 0.5 and x0 = 190, a point at x = 600
            // moves to 110. A stroke's radius is a length, so it is scaled but not shifted.
            for (HintStroke& hint : view.hints)
                for (std::array<float, 2>& p : hint.points) p = intoCrop(p, s, x0, y0);
            for (MaskStroke& stroke : view.maskStrokes) {
                for (std::array<float, 2>& p : stroke.points) p = intoCrop(p, s, x0, y0);
                stroke.radius = float(stroke.radius * s);
            }
            out.crop = {{x0, y0, cw, ch}};
        }
    }
    // Without a photo the crop keeps its initial value, and previewReferenceView then draws no
    // lines.
    if (!cropped && hasImage) out.crop = {{0, 0, input.image.width, input.image.height}};

    // Working size.
    int32_t w = 0, h = 0;
    if (view.image.valid()) {
        w = view.image.width;
        h = view.image.height;
    } else if (view.mask.valid()) {
        w = view.mask.width;
        h = view.mask.height;
    }
    // The field's size overrides that of the image or mask, because its samples are used as they
    // are and the rest is resampled to match.
    if (view.field) {
        w = view.field->width;
        h = view.field->height;
    }
    if (w < 1 || h < 1) throw std::invalid_argument("guidesFromReference: a view has no image, mask or field");

    // The crop's camera already describes the cropped image. Either camera is then scaled so that
    // its width equals the working width.
    ReferenceCamera working = cropped ? croppedCamera : view.camera;
    if (!(working.width > 0.0)) {
        working.width = w;
        working.height = h;
    }
    working = working.scaled(double(w) / working.width);

    // Analysis size.
    const int32_t longSide = std::max(w, h);
    // Size limit for the longer side; a value below 1 means no limit.
    double target = settings.max_image_size;
    const double S = settings.subject_size;
    // Large crops are brought down towards S without a jump in size. With S = 512, a side of 700
    // is below 1.5 S = 768 and skips this; 800 gives 3 · 512 - 800 = 736; from 1024 on the result
    // is 512. At 768 itself the formula gives 768, so both branches meet.
    if (cropped && S >= 1.0 && longSide > 1.5 * S) {
        target = longSide >= 2.0 * S ? S : 3.0 * S - longSide;
        target = nearest(target);
        if (settings.max_image_size >= 1) target = std::min(target, double(settings.max_image_size));
    }
    // Only ever shrinks, and never touches a view with a given field. A side of 1200 with a target
    // of 300 gives 0.25.
    const double f = (!view.field && target >= 1.0 && target < longSide) ? target / longSide : 1.0;
    // A very thin image could round to 0 pixels, hence the lower bound of 1.
    out.width = std::max(nearest(w * f), 1);
    out.height = std::max(nearest(h * f), 1);
    out.camera = working.scaled(double(out.width) / w);
    // Takes working pixels to analysis pixels. It comes from the rounded width, so it agrees with
    // out.camera where f may be slightly off.
    const double r = double(out.width) / w;
    const std::size_t pixels = std::size_t(out.width) * std::size_t(out.height);

    if (view.image.valid())
        out.image = (view.image.width == out.width && view.image.height == out.height)
                        ? view.image
                        : resampleImage(view.image, out.width, out.height);

    // Depth and coverage.
    out.depth.assign(pixels, kInfinity);
    out.scalpCoverage.assign(pixels, 0);
    rasterizeDepth(scalp, projectMesh(scalp, out.camera), out.width, out.height, out.depth, &out.scalpCoverage);
    // Occluders write depth but no coverage: they can hide scalp points without counting as scalp.
    // They have to be drawn before visibility is tested below.
    for (const std::shared_ptr<const ScalpMesh>& occluder : settings.occluders)
        if (occluder)
            rasterizeDepth(*occluder, projectMesh(*occluder, out.camera), out.width, out.height, out.depth, nullptr);
    out.scalpDistance = distanceTransform(out.scalpCoverage, out.width, out.height);
    const bool anyCovered = std::find(out.scalpCoverage.begin(), out.scalpCoverage.end(), 1) != out.scalpCoverage.end();

    // Visible scalp points and their median depth.
    out.depthTolerance = 0.01f * diagonal;
    {
        std::vector<float> depths;
        // The same thinning as for the crop, here to fewer than 4000 points.
        const std::size_t k = std::max<std::size_t>(pointCount / 2000, 1);
        for (std::size_t i = 0; i < pointCount; i += k) {
            const Vec3f& p = scalp.points[i];
            double u = 0.0, v = 0.0, d = 0.0;
            if (!out.camera.project({p.x, p.y, p.z}, u, v, &d)) continue;
            if (!(u >= 0.0 && u < out.width && v >= 0.0 && v < out.height)) continue;
            const int32_t px = std::min(int32_t(u), out.width - 1), py = std::min(int32_t(v), out.height - 1);
            const double z = out.depth[std::size_t(py) * std::size_t(out.width) + std::size_t(px)];
            // A point counts as visible if it lies no deeper than the drawn surface plus a
            // tolerance. With a diagonal of 2 and a surface at depth 5 the slack is 0.02 + 0.05,
            // so 5.06 passes and 5.1 does not. Where nothing was drawn z is infinite and the point
            // passes.
            if (d <= z + out.depthTolerance + 0.01 * z) depths.push_back(float(d));
        }
        // With no visible point medianDepth is not set here, and the code below tests it before
        // dividing by it or converting pixels to lengths.
        if (!depths.empty()) {
            auto mid = depths.begin() + std::ptrdiff_t(depths.size() / 2);
            std::nth_element(depths.begin(), mid, depths.end());
            out.medianDepth = *mid;
        }
    }

    // The mask.
    if (view.mask.valid()) {
        // The mask comes from the first source there is: the given one, the photo's difference
        // from the backdrop, or, with only a field, every pixel as hair. It ends with one channel,
        // since later loops index one value per pixel.
        out.mask = (view.mask.width == out.width && view.mask.height == out.height)
                       ? view.mask
                       : resampleImage(view.mask, out.width, out.height);
        if (out.mask.channels > 1) out.mask = greyImage(out.mask);
    } else if (out.image.valid()) {
        out.mask = maskFromBackdrop(out.image, backdrop);
    } else {
        out.mask.width = out.width;
        out.mask.height = out.height;
        out.mask.channels = 1;
        out.mask.pixels.assign(pixels, 1.0f);
    }
    // Rasterised once at analysis size and used three times: on the first mask, as input to the
    // refinement, and on its result.
    const std::vector<uint8_t> include = rasterizeMaskStrokes(view.maskStrokes, float(r), out.width, out.height, true);
    const std::vector<uint8_t> exclude = rasterizeMaskStrokes(view.maskStrokes, float(r), out.width, out.height, false);
    applyStrokes(out.mask, include, exclude);

    // Refinement.
    const bool refine = out.image.valid() && out.image.channels >= 3 &&
                        (settings.refine_mask >= 1 || (settings.refine_mask < 0 && !view.mask.valid()));
    // A refine_mask of 1 or more asks for refinement, 0 turns it off, and a negative value refines
    // only a mask that was not supplied. Colour is needed in each case.
    if (refine) {
        std::vector<std::array<float, 2>> seeds;
        // Turns the flat index back into column and row: in a 100 wide image, index 250 is (50,
        // 2).
        for (std::size_t i = 0; i < include.size(); ++i)
            if (include[i]) seeds.push_back({float(i % std::size_t(out.width)), float(i / std::size_t(out.width))});
        for (const HintStroke& hint : view.hints)
            for (std::size_t i = 1; i < hint.points.size(); ++i) {
                // Hint lines lie on hair, so points along them become seeds at most about one
                // analysis pixel apart: 30 pixels at r = 0.5 make 15 steps and 16 seeds.
                const double ax = hint.points[i - 1][0], ay = hint.points[i - 1][1];
                const double dx = hint.points[i][0] - ax, dy = hint.points[i][1] - ay;
                const double steps = std::ceil(r * std::sqrt(dx * dx + dy * dy));
                // A segment longer than any photo, or not finite, seeds its ends only.
                const int64_t n = steps >= 1.0 && steps < 1e6 ? int64_t(steps) : 1;
                for (int64_t k = 0; k <= n; ++k) {
                    const double t = double(k) / double(n);
                    seeds.push_back({float(r * (ax + t * dx)), float(r * (ay + t * dy))});
                }
            }
        const double L = settings.max_length > 0.0f ? double(settings.max_length) : double(diagonal);
        // How far from the scalp hair can plausibly appear, in analysis pixels, with 15 % to
        // spare. A length of 0.3, a focal length of 1000 and a median depth of 5 give 69. Without
        // a median depth the reach is infinite and no pixel is ruled out by distance.
        const double reach = out.medianDepth > 0.0f ? L * 1.15 * out.camera.focalPx / out.medianDepth
                                                    : std::numeric_limits<double>::infinity();
        std::vector<uint8_t> background(pixels, 0), foreground(pixels, 0);
        const std::vector<float> inside = insideDistance(out.scalpCoverage, out.width, out.height);
        for (std::size_t i = 0; i < pixels; ++i) {
            // With no covered pixel every distance is the transform's stand-in
            // for none, which says nothing about the backdrop.
            if ((anyCovered && out.scalpDistance[i] > reach) || (i < exclude.size() && exclude[i])) background[i] = 1;
            // Only pixels well inside the scalp are fixed as hair; a rim of about 3 pixels is left
            // for the refinement to decide.
            if (out.scalpCoverage[i] && inside[i] > 3.0f) foreground[i] = 1;
        }
        out.mask = refineMask(out.image, out.mask, seeds, background, foreground);
        // The refined mask replaced the one the strokes were painted on, so they are painted again
        // to keep the user's word final.
        applyStrokes(out.mask, include, exclude);
    }

    // With a long side of 768, e is 3. The core mask is cut from the grown one, so e + 2 takes
    // back the growth of 2 and then goes about e pixels inside the original edge, while small gaps
    // closed by the growth stay closed.
    const int32_t e = std::max(nearest(0.004 * std::max(out.width, out.height)), 1);
    out.grownMask = dilateMask(out.mask, 2);
    out.coreMask = erodeMask(out.grownMask, e + 2);

    // The field.
    if (view.field) {
        out.field = view.field;
    } else {
        // Reached by a view with only a mask: that was enough to size it, but directions can only
        // be read from a photo.
        if (!out.image.valid())
            throw std::invalid_argument("guidesFromReference: a view without a field needs an image");
        out.field = std::make_shared<const OrientationField>(
            orientationField(greyImage(out.image), out.mask, settings.orientationSettings()));
    }

    // Both hint radii are shares of half the longer side: 0.25 on a 768 pixel image is 96 pixels.
    // Hints change out.field, so they must come before the flow is smoothed from it.
    if (!view.hints.empty() || view.hintImage.valid()) {
        const float half = 0.5f * float(std::max(out.width, out.height));
        const float radius = std::min(settings.hint_radius * half, hintRadiusLimit(out.width, out.height));
        applyHints(out, hintSamples(view, float(r), out.width, out.height, radius), radius,
                   settings.hint_line_radius * half);
    }

    // A given field gets neither flow nor curl measures, so readers of the result must expect flow
    // to be null.
    if (!view.field) {
        out.flow = std::make_shared<const OrientationField>(
            smoothOrientationField(*out.field, out.mask, 0.02f * float(std::max(out.width, out.height))));
        out.flowMeasures = measureCurls(*out.field, *out.flow, out.mask);
    }

    // Hair beyond the scalp; nothing to measure against without a covered pixel.
    if (anyCovered) {
        const int32_t W = out.width, H = out.height;
        const auto at = [W](int32_t x, int32_t y) { return std::size_t(y) * std::size_t(W) + std::size_t(x); };
        std::vector<float> border;
        // Leaves out the outermost ring, so each pixel looked at has four neighbours inside the
        // image.
        for (int32_t y = 1; y + 1 < H; ++y)
            for (int32_t x = 1; x + 1 < W; ++x) {
                const std::size_t i = at(x, y);
                if (out.mask.pixels[i] < 0.5f || out.scalpCoverage[i]) continue;
                bool open = false;
                // A border pixel is hair off the scalp next to a pixel that is neither hair nor
                // drawn surface. Hair that ends against an occluder is therefore not taken for the
                // hair's outer edge.
                for (const std::size_t j : {at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)})
                    if (out.mask.pixels[j] < 0.5f && out.depth[j] == kInfinity) open = true;
                if (open) border.push_back(out.scalpDistance[i]);
            }
        if (!border.empty()) {
            std::sort(border.begin(), border.end());
            // The lower quartile, so corners and stray locks do not stretch the value. Around a
            // scalp 40 pixels wide with hair 10 pixels beyond it on each side this gives 10, which
            // at depth 5 and focal length 100 is a length of 0.5.
            out.borderDistance = border[border.size() / 4];
            if (out.medianDepth > 0.0f) out.borderLength = out.worldLength(out.borderDistance);
        }
        std::vector<float> hair;
        for (std::size_t i = 0; i < pixels; ++i)
            if (out.mask.pixels[i] >= 0.5f && !out.scalpCoverage[i] && out.scalpDistance[i] < 1e8f)
                hair.push_back(out.scalpDistance[i]);
        if (!hair.empty() && out.medianDepth > 0.0f) {
            // The 90th percentile of the distances, so the farthest tenth does not set the reach:
            // of 11 values, index 9 is taken.
            auto q = hair.begin() + std::ptrdiff_t(std::size_t(0.9 * double(hair.size() - 1)));
            std::nth_element(hair.begin(), q, hair.end());
            out.hairReach = out.worldLength(*q);
        }
    }
    return out;
}

// Columns of unit length at right angles, within what typed or rounded
// numbers give; a scaled or flattened matrix would project the scalp
// anywhere and grow no guide.
bool isRotation(const Mat3d& r) {
    // Allowed error of each dot product: a column scaled by 1.01 has a squared length of 1.0201
    // and is refused.
    constexpr double kTolerance = 1e-2;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double d = dot(r.column(i), r.column(j)) - (i == j ? 1.0 : 0.0);
            // Written as a negated comparison so that NaN fails as well.
            if (!(std::fabs(d) <= kTolerance)) return false;
        }
    return true;
}

// How the camera sees the scalp's triangles: any in front of it, and any of
// those showing it their outer side (the side hair grows from).
struct ScalpSight {
    bool inFront = false, outerSide = false;
};

// Looks at triangle centres only, and ignores triangles whose indices fall outside the points.
ScalpSight sightOf(const ScalpMesh& scalp, const ReferenceCamera& camera) {
    ScalpSight sight;
    const auto valid = [&](int32_t i) { return i >= 0 && std::size_t(i) < scalp.points.size(); };
    for (const ScalpMesh::Triangle& t : scalp.triangles) {
        if (!valid(t[0]) || !valid(t[1]) || !valid(t[2])) continue;
        const Vec3f a = scalp.points[t[0]], b = scalp.points[t[1]], c = scalp.points[t[2]];
        const Vec3f centre = (a + b + c) * (1.0f / 3.0f);
        double u = 0.0, v = 0.0;
        if (!camera.project({centre.x, centre.y, centre.z}, u, v)) continue;
        sight.inFront = true;
        // The corner order decides which side is outer: the cross product gives the normal, and a
        // positive dot product with the direction to the camera means that side is seen.
        const Vec3f n = cross(b - a, c - a);
        const Vec3d toCamera = camera.position - Vec3d{centre.x, centre.y, centre.z};
        if (n.x * toCamera.x + n.y * toCamera.y + n.z * toCamera.z > 0.0) {
            sight.outerSide = true;
            // Both answers are known by now, so the remaining triangles cannot change the result.
            break;
        }
    }
    return sight;
}

// A camera that cannot see the head from outside grows no guide, so it is
// refused rather than left silent.
void checkView(const ReferenceView& view, std::size_t index, const ScalpMesh& scalp) {
    // The index counts from 0, so the second view is reported as "view 1's".
    const std::string which = "guidesFromReference: view " + std::to_string(index) + "'s ";
    const std::pair<const RefImage*, const char*> images[] = {
        {&view.image, "image"}, {&view.mask, "mask"}, {&view.hintImage, "hint image"}};
    // An image without pixels counts as not given and passes; one with pixels must match its
    // stated size.
    for (const auto& [image, name] : images)
        if (!image->pixels.empty() && !image->valid())
            throw std::invalid_argument(which + name + " does not hold width x height x channels values");
    // A view with nothing to size it fails on that first.
    if (view.field ? view.field->width < 1 || view.field->height < 1 : !view.image.valid() && !view.mask.valid())
        return;
    // Finite numbers are checked first, since the rotation and sight tests calculate with them.
    const ReferenceCamera& c = view.camera;
    checkCameraNumbers(c, which);
    if (!isRotation(c.rotation)) throw std::invalid_argument(which + "camera rotation is not a rotation");
    const ScalpSight sight = sightOf(scalp, c);
    if (!sight.inFront) throw std::invalid_argument(which + "camera does not look at the scalp");
    if (!sight.outerSide) throw std::invalid_argument(which + "camera is inside the head");
}

}  // namespace

// The length of the bounding box's diagonal, which other sizes here are scaled by. Without points
// it is 0, which checkReferenceScale refuses.
float scalpDiagonal(const ScalpMesh& scalp) {
    if (scalp.points.empty()) return 0.0f;
    Vec3f lo = scalp.points[0], hi = scalp.points[0];
    for (const Vec3f& p : scalp.points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // In double, because squares of large floats would overflow: 1e20 squared is past float's
    // range.
    const double dx = double(hi.x) - lo.x, dy = double(hi.y) - lo.y, dz = double(hi.z) - lo.z;
    return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// Runs before any view is read, so a bad setting fails before image work starts. The negated
// comparison also catches a NaN diagonal.
void checkReferenceScale(const ReferenceGuideSettings& settings, float diagonal) {
    if (!(diagonal > 0.0f) || !std::isfinite(diagonal))
        throw std::invalid_argument("guidesFromReference: the scalp has no size");
    // Every number of the record a caller sets: NaN slips through every
    // clamp and comparison unseen, so it is refused here, by its name.
    const std::pair<const char*, float> numbers[] = {
        {"max_length", settings.max_length},
        {"min_length", settings.min_length},
        {"length_trim", settings.length_trim},
        {"step", settings.step},
        {"scalp_offset", settings.scalp_offset},
        {"symmetry_center", settings.symmetry_center},
        {"inflate_factor", settings.inflate_factor},
        {"surface_prior", settings.surface_prior},
        {"continuity_prior", settings.continuity_prior},
        {"gravity_prior", settings.gravity_prior},
        {"orientation_weight", settings.orientation_weight},
        {"down_bias", settings.down_bias},
        {"hint_radius", settings.hint_radius},
        {"hint_line_radius", settings.hint_line_radius},
        {"hint_weight", settings.hint_weight},
        {"look_quantile", settings.look_quantile},
        {"up", settings.up.x},
        {"up", settings.up.y},
        {"up", settings.up.z},
    };
    for (const auto& [name, value] : numbers)
        if (!std::isfinite(value))
            throw std::invalid_argument(std::string("guidesFromReference: '") + name + "' is not a finite number");
    // The share of a guide's length kept: nothing kept, or less than
    // nothing (a guide turned back into the head), makes no guide.
    if (!(settings.length_trim > 0.0f))
        throw std::invalid_argument("guidesFromReference: 'length_trim' must be above 0");
    // Only the tops bound memory: a count of 0 or less samples no roots and
    // fewer than 3 points make two-point guides. Explicit roots are grown as
    // given: the count is not read then.
    if (settings.roots.empty() && settings.guide_count > kMaxReferenceGuides)
        throw std::invalid_argument("guidesFromReference: 'guide_count' must be at most " +
                                    std::to_string(kMaxReferenceGuides));
    if (settings.points > kMaxReferenceGuidePoints)
        throw std::invalid_argument("guidesFromReference: 'points' must be at most " +
                                    std::to_string(kMaxReferenceGuidePoints));
    // The limits themselves are accepted: a shell_resolution of 512 passes and 513 is refused.
    if (settings.shell_resolution > kMaxShellResolution)
        throw std::invalid_argument("guidesFromReference: 'shell_resolution' must be at most " +
                                    std::to_string(kMaxShellResolution));
    if (settings.orientations > kMaxOrientations)
        throw std::invalid_argument("guidesFromReference: 'orientations' must be at most " +
                                    std::to_string(kMaxOrientations));
    if (settings.scales > kMaxScales)
        throw std::invalid_argument("guidesFromReference: 'scales' must be at most " + std::to_string(kMaxScales));
}

// Returns one entry per view, in the order given; previewReferenceView relies on this when it
// passes one view and takes the front. No views give an empty list, though the settings are still
// checked.
std::vector<PreparedView> prepareReferenceViews(const ScalpMesh& scalp, const std::vector<ReferenceView>& views,
                                                const ReferenceGuideSettings& settings, float diagonal) {
    checkReferenceScale(settings, diagonal);
    std::vector<PreparedView> prepared;
    prepared.reserve(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        // Each view is checked just before it is prepared, so a bad second view throws after the
        // first has been worked on, and nothing is returned.
        checkView(views[i], i, scalp);
        prepared.push_back(prepareOne(scalp, views[i], settings, diagonal));
    }
    return prepared;
}

}  // namespace quorvane
