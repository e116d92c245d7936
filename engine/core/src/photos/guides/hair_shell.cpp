/*
 * Carves a grid of cells around the scalp down to the space where the photos allow hair, and
 * measures how much of the visible scalp is covered by hair. A cell survives when it is near
 * enough to the scalp and no view rules it out; survivors are then widened by one cell. The same
 * view test serves single points through viewsAdmit, without a grid. The work reads a shared
 * ReferenceGrowthContext, whose scalp and views pointers must be set and stay alive for the call.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/photos/reference_growth.h>

#include "photos/views/view_visibility.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

bool HairShell::contains(const Vec3f& point) const {
    // Written as a negation so that a NaN size is refused along with zero, before the divisions.
    if (!(cellSize > 0.0f)) return false;
    // Floor rather than a cast: a point half a cell below the origin gives -1 and is refused,
    // where truncation would give 0 and let it in.
    const float fx = std::floor((point.x - origin.x) / cellSize);
    const float fy = std::floor((point.y - origin.y) / cellSize);
    const float fz = std::floor((point.z - origin.z) / cellSize);
    // The range is tested in floats because casting a negative or huge float to an index is
    // undefined. NaN fails these comparisons and ends outside.
    if (!(fx >= 0.0f && fx < float(nx) && fy >= 0.0f && fy < float(ny) && fz >= 0.0f && fz < float(nz))) return false;
    const std::size_t i = (std::size_t(fz) * std::size_t(ny) + std::size_t(fy)) * std::size_t(nx) + std::size_t(fx);
    return i < cells.size() && cells[i] != 0;
}

float HairShell::fill() const {
    if (cells.empty()) return 0.0f;
    double sum = 0.0;
    // Cells built here hold 0 or 1, so their mean is the share of the box that may hold hair.
    for (uint8_t c : cells) sum += c;
    return float(sum / double(cells.size()));
}

namespace {

// The first view that carves the point ends the test.
bool carved(const ReferenceGrowthContext& context, const Vec3f& c, float dist) {
    const float factor = context.settings ? context.settings->inflate_factor : 1.0f;
    for (const PreparedView& view : *context.views) {
        ViewPixel at;
        // A view that does not have the point in its frame has no say about it.
        if (!projectsInside(view, c, at)) continue;
        // Background at the pixel carves only when nothing stands in front of the point; behind an
        // occluder the view cannot tell whether there is hair.
        if (sampleImage(view.grownMask, float(at.u), float(at.v), 0) < 0.5f && unoccluded(view, at)) return true;
        if (context.inflate && view.camera.focalPx > 0.0) {
            // Scene units per pixel at this depth: at depth 5 with focal length 100 one pixel is
            // 0.05.
            const double k = at.depth / view.camera.focalPx;
            // The pixel distances become scene units through k, and the margin never falls below
            // twice the offset. With scalpDistance 4, factor 1, k 0.05, border 0 and offset 0.05
            // the bound is 0.2 + 0.1 = 0.3.
            const double bound = double(view.scalpDistance[at.index]) * factor * k +
                                 std::max(double(view.borderDistance) * k, 2.0 * context.offset);
            if (dist > bound) return true;
        }
    }
    return false;
}

}  // namespace

// The given distance matters only when context.inflate is set. The mirrored point is not tested
// here, unlike in buildHairShell.
bool viewsAdmit(const ReferenceGrowthContext& context, const Vec3f& point, float scalpDistance) {
    return !carved(context, point, scalpDistance);
}

HairShell buildHairShell(const ReferenceGrowthContext& context) {
    HairShell shell;
    const ScalpMesh& scalp = *context.scalp;
    if (scalp.points.empty()) return shell;
    Vec3f lo = scalp.points[0], hi = scalp.points[0];
    for (const Vec3f& p : scalp.points) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const float L = context.maxLength;
    // Room for the full length on each side, so hair of that length growing from the box's edge
    // still fits.
    lo = lo - Vec3f(L, L, L);
    hi = hi + Vec3f(L, L, L);
    const Vec3f extent = hi - lo;
    const int32_t resolution =
        context.settings && context.settings->shell_resolution >= 9 ? context.settings->shell_resolution : 8;
    // Must stay ahead of the allocation below, whose size grows with the cube of the resolution.
    if (resolution > kMaxShellResolution)
        throw std::invalid_argument("buildHairShell: the resolution must be at most " +
                                    std::to_string(kMaxShellResolution));
    const float cell = std::max({extent.x, extent.y, extent.z}) / float(resolution);
    if (!(cell > 0.0f) || !std::isfinite(cell)) return shell;
    // Each count is at most the resolution (the longest side) give or take rounding.
    const auto count = [&](float e) {
        // Capped while still a float, so the cast cannot overflow; the extra 1 allows for the
        // longest side rounding up. A flat axis still gets one cell.
        return std::max(int32_t(std::min(std::ceil(e / cell), float(resolution) + 1.0f)), 1);
    };
    shell.origin = lo;
    shell.cellSize = cell;
    shell.nx = count(extent.x);
    shell.ny = count(extent.y);
    shell.nz = count(extent.z);
    const std::size_t nx = std::size_t(shell.nx), ny = std::size_t(shell.ny), nz = std::size_t(shell.nz);
    // Despite the name, 1 marks a cell that survived the carving.
    std::vector<uint8_t> carvedGrid(nx * ny * nz, 0);
    // One cell more than the length, so that cells straddling the limit are tested by their
    // centres too.
    const float reach = L + cell;
    const auto slice = [&](std::size_t z) {
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x) {
                const Vec3f c =
                    lo + Vec3f((float(x) + 0.5f) * cell, (float(y) + 0.5f) * cell, (float(z) + 0.5f) * cell);
                float dist = 0.0f;
                const SurfacePoint near = scalp.closestPoint(c, reach, &dist);
                if (near.root.face < 0) continue;
                dist = (c - near.position).length();
                if (carved(context, c, dist)) continue;
                // A cell must survive on both sides, so the shell stays symmetric even when the
                // photos show one side only. The mirrored centre reuses the distance measured for
                // the original.
                if (context.symmetry.active() && carved(context, context.symmetry.mirrorPoint(c), dist)) continue;
                carvedGrid[(z * ny + y) * nx + x] = 1;
            }
    };
    // Slices write to separate z layers, so they need no lock.
    parallelRange(std::size_t(0), nz, slice, 1);
    // The widening reads one grid and writes another; done in place, a new cell would spread to
    // its neighbours in turn.
    shell.cells.assign(carvedGrid.size(), 0);
    for (std::size_t z = 0; z < nz; ++z)
        for (std::size_t y = 0; y < ny; ++y)
            for (std::size_t x = 0; x < nx; ++x) {
                bool any = false;
                for (int dz = -1; dz <= 1 && !any; ++dz)
                    for (int dy = -1; dy <= 1 && !any; ++dy)
                        for (int dx = -1; dx <= 1 && !any; ++dx) {
                            // Signed, because x - 1 at the first cell would wrap around as a
                            // size_t.
                            const int64_t xx = int64_t(x) + dx, yy = int64_t(y) + dy, zz = int64_t(z) + dz;
                            if (xx < 0 || yy < 0 || zz < 0 || xx >= int64_t(nx) || yy >= int64_t(ny) ||
                                zz >= int64_t(nz))
                                continue;
                            any = carvedGrid[(std::size_t(zz) * ny + std::size_t(yy)) * nx + std::size_t(xx)] != 0;
                        }
                shell.cells[(z * ny + y) * nx + x] = any ? 1 : 0;
            }
    return shell;
}

float vertexCoverage(const ReferenceGrowthContext& context, std::size_t i) {
    const ScalpMesh& scalp = *context.scalp;
    const Vec3f& P = scalp.points[i];
    // Without a normal the facing value below is 0, so no view counts and the result is -1.
    const Vec3f N = i < scalp.pointNormals.size() ? scalp.pointNormals[i] : Vec3f(0.0f, 0.0f, 0.0f);
    double sum = 0.0, total = 0.0;
    for (const PreparedView& view : *context.views) {
        ViewPixel at;
        if (!visibleIn(view, P, at)) continue;
        const Vec3f toCamera =
            (Vec3f(float(view.camera.position.x), float(view.camera.position.y), float(view.camera.position.z)) - P)
                .normalized();
        const float f = dot(N, toCamera);
        // Skips views more than about 70 degrees off the normal, where the mask around a vertex
        // says little about the skin there.
        if (!(f >= 0.35f)) continue;
        int k = 0;
        for (int b = -1; b <= 1; ++b)
            for (int a = -1; a <= 1; ++a)
                if (sampleImage(view.mask, float(at.u + 1.5 * a), float(at.v + 1.5 * b), 0) >= 0.5f) ++k;
        // Nine samples give a share, weighted by how squarely the view faces the vertex. A frontal
        // view (1.0) seeing only hair and an oblique one (0.5) seeing none give 1 / 1.5 = 0.67.
        sum += double(f) * k / 9.0;
        total += f;
    }
    // 0 means seen and bare, while -1 means no view could judge.
    return total > 0.0 ? float(sum / total) : -1.0f;
}

// Only the scalp and the views are set, which is enough because vertexCoverage reads nothing else
// from the context.
std::vector<float> referenceScalpCoverage(const ScalpMesh& scalp, const std::vector<PreparedView>& views) {
    ReferenceGrowthContext context;
    context.scalp = &scalp;
    context.views = &views;
    std::vector<float> coverage(scalp.points.size(), -1.0f);
    parallelRange(
        std::size_t(0), coverage.size(), [&](std::size_t i) { coverage[i] = vertexCoverage(context, i); }, 64);
    return coverage;
}

HairShell referenceHairShell(const ScalpMesh& scalp, const std::vector<ReferenceView>& views,
                             const ReferenceGuideSettings& settings, float maxLength) {
    const float head = scalpDiagonal(scalp);
    const std::vector<PreparedView> prepared = prepareReferenceViews(scalp, views, settings, head);
    ReferenceGrowthContext context;
    context.scalp = &scalp;
    context.views = &prepared;
    context.settings = &settings;
    context.head = head;
    context.maxLength = maxLength;
    context.step = maxLength / 80.0f;
    context.offset = settings.scalp_offset > 0.0f ? settings.scalp_offset : 0.004f * head;
    // Positive turns the bound on and 0 turns it off. Negative turns it on for a single view,
    // which alone cannot limit the hair's depth along its own line of sight.
    context.inflate = settings.inflate > 0 || (settings.inflate < 0 && views.size() == 1);
    // Auto is not resolved here: like None it leaves the symmetry inactive, and no mirrored test
    // is made.
    if (settings.symmetry == ReferenceSymmetry::X || settings.symmetry == ReferenceSymmetry::Topology)
        resolveReferenceSymmetry(scalp, settings.symmetry, settings.symmetry_center, context.symmetry);
    return buildHairShell(context);
}

}  // namespace quorvane
