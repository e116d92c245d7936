/*
 * Chooses which strands a camera view should draw and copies those out with adjusted widths.
 * planLod runs its view, facing and distance tests on the strands in parallel, storing one verdict
 * per strand, then gathers the verdicts serially into a LodPlan of kept indices, width scales and
 * counts. applyLod checks a plan against a strand set and builds the reduced set from it. A plan
 * refers to strands by index, so it can be reused on another set, such as a second motion key, as
 * long as the strands come in the same order.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

// The matrix has four floats per row: rows 0 to 2 are the camera axes and row 3 its position. The
// fourth float is ignored.
Vec3f row(const LodCamera& c, int r) { return Vec3f(c.matrix[4 * r], c.matrix[4 * r + 1], c.matrix[4 * r + 2]); }

// Normalising takes out a scale baked into the matrix, so that dot products with the axes are true
// distances. A zero row gives the fallback axis.
Vec3f unitRow(const LodCamera& c, int r, const Vec3f& fallback) {
    const Vec3f v = row(c, r);
    const float len = v.length();
    return len > 0.0f ? v / len : fallback;
}

// Hashes the id to a fixed fraction in [0, 1): the top 24 bits times 2^-24 fit a float exactly and
// cannot round up to 1. Since the draw depends on the id alone, a strand drawing 0.07 is kept at
// density 0.1 and dropped at 0.05, so lowering the density removes strands without bringing others
// in.
float thinningDraw(uint64_t id) {
    uint64_t h = id ^ (lodThinningTag + 0x9E3779B97F4A7C15ull + (id << 6) + (id >> 2));
    uint64_t z = h + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    return static_cast<float>(z >> 40) * 0x1p-24f;
}

// A setting that is not finite (a hand-written scene, a script) counts as
// its default: a NaN margin would cull every strand, a NaN lowest density
// would give every kept strand a width scale that is not a number.
LodSettings finiteSettings(const LodSettings& given) {
    const LodSettings defaults;
    LodSettings settings = given;
    for (auto field : {&LodSettings::near_distance, &LodSettings::far_distance, &LodSettings::min_density,
                       &LodSettings::width_compensation, &LodSettings::margin, &LodSettings::backface_angle})
        if (!std::isfinite(settings.*field)) settings.*field = defaults.*field;
    return settings;
}

}  // namespace

LodPlan planLod(const StrandSet& strands, const LodCamera& camera, const LodSettings& given,
                const ScalpMesh* scalp) {
    const LodSettings settings = finiteSettings(given);
    LodPlan plan;
    const std::size_t n = strands.strandCount();
    plan.kept.reserve(n);
    plan.width_scale.reserve(n);

    const Vec3f X = unitRow(camera, 0, Vec3f(1, 0, 0)), Y = unitRow(camera, 1, Vec3f(0, 1, 0)),
                Z = unitRow(camera, 2, Vec3f(0, 0, 1));
    const Vec3f P = row(camera, 3);
    // The margin is added on both sides of a half extent: 0.1 turns a half width of 4.14 into
    // 4.968.
    const float k = 1.0f + 2.0f * settings.margin;
    const float tx = k * camera.tan_half_fov_x, ty = k * camera.tan_half_fov_y;
    const float ox = k * std::max(camera.ortho_half_width, 0.0f), oy = k * std::max(camera.ortho_half_height, 0.0f);
    const bool ortho = camera.orthographic;
    const bool thinning = settings.distance && !ortho;
    const float nearD = settings.near_distance > 0.0f ? settings.near_distance : 0.0f;
    const float farD = settings.far_distance > nearD + 1e-6f ? settings.far_distance : nearD + 1e-6f;
    const float dmin = std::clamp(settings.min_density, 0.0f, 1.0f);
    // The test compares the cosine between normal and view direction with this. 30 degrees gives
    // -0.5, so a strand goes once its normal is turned more than 120 degrees from the viewer.
    const float threshold = -std::sin(std::clamp(settings.backface_angle, 0.0f, 90.0f) * 0.017453292f);

    // 0 is kept, 1 culled, 2 thinned, 3 backfacing. Tasks write just their own slot, so no lock is
    // needed.
    std::vector<uint8_t> verdict(n, 0);
    std::vector<float> scale(n, 1.0f);
    const std::vector<StrandRoot>& roots = strands.roots();
    const std::vector<uint64_t>& ids = strands.ids();
    auto inside = [&](const Vec3f& q) {
        const Vec3f d = q - P;
        const float depth = -dot(d, Z);
        // Written as a negation so that a NaN depth counts as outside too.
        if (!(depth > 0.0f)) return false;
        if (ortho) return std::fabs(dot(d, X)) <= ox && std::fabs(dot(d, Y)) <= oy;
        return std::fabs(dot(d, X)) <= depth * tx && std::fabs(dot(d, Y)) <= depth * ty;
    };
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t np = strands.strandPointCount(i);
            // A strand without points keeps verdict 0 and scale 1, so it stays in the plan.
            if (np == 0) return;
            const Vec3f* pts = strands.strandPoints(i);
            if (settings.frustum) {
                bool any = false;
                for (std::size_t j = 0; j < np && !any; ++j) any = inside(pts[j]);
                if (!any) {
                    verdict[i] = 1;
                    return;
                }
            }
            if (settings.backface && i < roots.size()) {
                Vec3f N;
                if (scalp && scalp->contains(roots[i])) {
                    N = scalp->normalAt(roots[i]);
                } else {
                    // Without a scalp normal, the direction from the root to the first point that
                    // differs from it stands in. If the points all coincide the result is the zero
                    // vector, which skips the facing test.
                    std::size_t j = 1;
                    while (j < np && pts[j] == pts[0]) ++j;
                    const Vec3f d = pts[std::min(j, np - 1)] - pts[0];
                    const float len = d.length();
                    N = len > 0.0f ? d / len : Vec3f();
                }
                if (!(N == Vec3f())) {
                    // Orthographic view rays are parallel, so the camera's Z axis serves for the
                    // whole view.
                    const Vec3f V = ortho ? Z : (P - pts[0]).normalized();
                    if (dot(N, V) < threshold) {
                        verdict[i] = 3;
                        return;
                    }
                }
            }
            float b = 1.0f;
            if (thinning) {
                const float t = std::clamp(((pts[0] - P).length() - nearD) / (farD - nearD), 0.0f, 1.0f);
                // Smoothstep from full density at nearD to dmin at farD: with dmin 0.1 and t 0.5
                // the density is 1 - 0.9 * 0.5 = 0.55.
                b = 1.0f + (dmin - 1.0f) * t * t * (3.0f - 2.0f * t);
                if (thinningDraw(ids[i]) >= b) {
                    verdict[i] = 2;
                    return;
                }
            }
            // Survivors widen to make up for lost neighbours: density 0.1 at compensation 1 gives
            // 10, and 0.05 would give 20 but is held to 10.
            if (b < 1.0f)
                scale[i] = std::min(std::pow(std::max(b, 0.001f), -settings.width_compensation), 10.0f);
        },
        1024);
    // Gathering in index order keeps plan.kept ascending and lined up with plan.width_scale.
    for (std::size_t i = 0; i < n; ++i) {
        switch (verdict[i]) {
            case 1: ++plan.culled; break;
            case 2: ++plan.thinned; break;
            case 3: ++plan.backfacing; break;
            default:
                plan.kept.push_back(i);
                plan.width_scale.push_back(scale[i]);
        }
    }
    return plan;
}

StrandSet applyLod(const StrandSet& strands, const LodPlan& plan) {
    const std::size_t n = strands.strandCount();
    // The whole plan is checked before anything is copied; spare width scales are accepted,
    // missing ones are not.
    bool fits = plan.width_scale.size() >= plan.kept.size();
    for (std::size_t i = 0; fits && i < plan.kept.size(); ++i) fits = plan.kept[i] < n;
    if (!fits) throw std::invalid_argument("applyLod: the plan does not fit these strands");
    const std::vector<std::size_t> indices(plan.kept.begin(), plan.kept.end());
    StrandSet out = strands.subset(indices);
    bool scaled = false;
    for (std::size_t i = 0; i < indices.size() && !scaled; ++i) scaled = plan.width_scale[i] != 1.0f;
    // Scaling needs one width per point; otherwise the subset is returned with its widths as they
    // are.
    if (!scaled || out.widths().size() != out.pointCount()) return out;
    std::vector<float>& widths = out.mutableWidths();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const float f = plan.width_scale[i];
        if (f == 1.0f) continue;
        const std::size_t b = out.strandBegin(i), e = b + out.strandPointCount(i);
        for (std::size_t p = b; p < e; ++p) widths[p] *= f;
    }
    return out;
}

}  // namespace quorvane
