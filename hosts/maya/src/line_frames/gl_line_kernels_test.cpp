// The strand line kernels on the headless context, against the display's
// lit frames and ribbons and the engine's carry onto a posed scalp.

#include "line_frames/gl_line_frames.h"
#include "line_frames/gl_line_test_support.h"

#include "display/display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/cards/surface_frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace quorvane::gpu::test {
namespace {

// Reads the i-th xyz triple of a tightly packed float array. The index counts points or vertices,
// not floats, so at(v, 5) reads floats 15 to 17 and v must hold at least 18.
Vec3f at(const std::vector<float>& v, std::size_t i) { return Vec3f(v[3 * i], v[3 * i + 1], v[3 * i + 2]); }

// Strands as the kernels take them: points, offsets, 4 floats of root normal
// per strand, a (u, width) pair per point.
struct Lines {
    // Starts with 0 so that strand s covers points offsets[s] up to, but not including, offsets[s
    // + 1]. There is one more entry than there are strands, which strands() relies on.
    std::vector<uint64_t> offsets{0};
    std::vector<float> points;
    std::vector<float> rootNormals;
    std::vector<float> uvWidths;

    // Appends one strand and keeps all four arrays in step. Every point gets the same width, and a
    // test that wants varying widths overwrites the odd entries of uvWidths afterwards.
    void add(const std::vector<Vec3f>& pts, const Vec3f& up, float width = 0.1f) {
        for (std::size_t k = 0; k < pts.size(); ++k) {
            points.insert(points.end(), {pts[k].x, pts[k].y, pts[k].z});
            // The u runs evenly from 0 at the root to 1 at the tip by point index, not by length:
            // three points get 0, 0.5 and 1. A strand of one point gets 0, which avoids dividing
            // by zero.
            const float u = pts.size() > 1 ? static_cast<float>(k) / static_cast<float>(pts.size() - 1) : 0.0f;
            uvWidths.insert(uvWidths.end(), {u, width});
        }
        offsets.push_back(offsets.back() + pts.size());
        // The fourth float only fills the stride of four floats per strand.
        rootNormals.insert(rootNormals.end(), {up.x, up.y, up.z, 0.0f});
    }
    std::size_t strands() const { return offsets.size() - 1; }
    std::size_t count() const { return points.size() / 3; }
};

class LineKernels : public GlLineTest {
protected:
    // Hands strands to the kernels. Layout and root normals go into the shared frames object,
    // while points and (u, width) pairs become buffers that each call names itself. A second load
    // replaces both buffers, so handles taken from the earlier ones must not be used again.
    void load(const Lines& l) {
        frames->setLayout(l.offsets.data(), l.strands(), 0);
        frames->setRootNormals(l.rootNormals.data(), l.rootNormals.size(), 0);
        in = std::make_unique<GlBuffer>(l.points);
        aux = std::make_unique<GlBuffer>(l.uvWidths);
    }
    // Null until load() has run, so a test that skips load() has to bring buffers of its own.
    std::unique_ptr<GlBuffer> in, aux;
};

TEST_F(LineKernels, FramesOfOnePointStrandsEndsAndARootNormalAlongTheTangent) {
    Lines l;
    l.add({Vec3f(1, 2, 3)}, Vec3f(0, 0, 1));
    // The buffers are indexed across strands: the single point above is 0, this strand is points 1
    // to 4, and the next one is points 5 to 7.
    l.add({Vec3f(0, 0, 0), Vec3f(1, 0.5f, 0), Vec3f(2, 0.5f, 1), Vec3f(2.5f, 2, 1)}, Vec3f(0, 1, 0));
    l.add({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, Vec3f(0, 1, 0));  // up along the tangent
    load(l);
    const std::size_t n = l.count();
    // Three packed floats, 12 bytes, per point in each output.
    GlBuffer normals(n * 12), tangents(n * 12);
    frames->computeFrames(in->handle(), normals.handle(), tangents.handle());
    const std::vector<float> nrm = normals.read<float>(3 * n), tan = tangents.read<float>(3 * n);

    // One point: the tangent is the root normal, the normal perpendicular.
    EXPECT_EQ(at(tan, 0), Vec3f(0, 0, 1));
    // Any unit vector perpendicular to the root normal would do here, so only the angle and the
    // length are checked, not a direction.
    EXPECT_NEAR(dot(at(nrm, 0), Vec3f(0, 0, 1)), 0.0f, 1e-7f);
    EXPECT_NEAR(at(nrm, 0).length(), 1.0f, 1e-6f);
    // Ends: one-sided differences; inside: central.
    const std::vector<Vec3f> s1 = {at(l.points, 1), at(l.points, 2), at(l.points, 3), at(l.points, 4)};
    // Exact equality is asked for, not closeness. The first difference is (1, 0.5, 0), the central
    // one at point 2 is (2, 0.5, 1), and the last is (0.5, 1.5, 0), each then normalized.
    EXPECT_EQ(at(tan, 1), (s1[1] - s1[0]).normalized());
    EXPECT_EQ(at(tan, 2), (s1[2] - s1[0]).normalized());
    EXPECT_EQ(at(tan, 4), (s1[3] - s1[2]).normalized());
    // Every point as the display's lit frame.
    for (std::size_t j = 0; j < 4; ++j) {
        // litFrameAt counts within the strand, while the buffers count over all strands, hence j
        // on one side and 1 + j on the other.
        const LitFrame f = litFrameAt(s1.data(), 4, j, Vec3f(0, 1, 0), false);
        EXPECT_EQ(at(nrm, 1 + j), f.normal) << j;
        EXPECT_EQ(at(tan, 1 + j), f.tangent) << j;
    }
    // Up along the tangent: the normal is the root normal.
    for (std::size_t j = 5; j < 8; ++j) {
        EXPECT_EQ(at(tan, j), Vec3f(0, 1, 0));
        // With the root normal parallel to the tangent, taking away its tangent part would leave
        // nothing to normalize. The expected result is the root normal unchanged, so here normal
        // and tangent coincide.
        EXPECT_EQ(at(nrm, j), Vec3f(0, 1, 0));
    }

    // ... and the ribbon's side is anyPerpendicular of the tangent.
    GlBuffer pos(n * 24), rn(n * 24), rt(n * 24);
    const float light[3] = {0, 1, 0};
    // The scale multiplies the width before it is halved: 0.1 x 2.0 x 0.5 gives the offset of 0.1
    // to each side that is checked below.
    frames->computeRibbons(in->handle(), aux->handle(), 2.0f, true,
                           RibbonStreams{pos.handle(), rn.handle(), rt.handle(), nullptr}, light, nullptr);
    const std::vector<float> p = pos.read<float>(6 * n);
    const Vec3f side = anyPerpendicular(Vec3f(0, 1, 0));
    // Point 6 is the middle of the third strand. Each point gives two vertices, 2i on the minus
    // side and 2i + 1 on the plus side, so its pair is 12 and 13.
    const Vec3f q = at(l.points, 6);
    EXPECT_EQ(at(p, 12), q - side * 0.1f);
    EXPECT_EQ(at(p, 13), q + side * 0.1f);
}

TEST_F(LineKernels, WidthsFillTheSecondFloatAndKeepU) {
    Lines l;
    l.add({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, Vec3f(0, 1, 0));
    l.add({Vec3f(1, 0, 0), Vec3f(1, 1, 0)}, Vec3f(0, 1, 0));
    load(l);
    // The -1 has to arrive unchanged. Replacing a negative width is left to the kernels that build
    // ribbons, not to the one that stores widths.
    const std::vector<float> widths = {0.5f, -1.0f, 2.0f, 3.0f, 4.0f};
    // The return value matches the size of the widths in bytes: five floats of four bytes. The
    // buffer is updated in place, which is why aux itself is read back below.
    EXPECT_EQ(frames->computeWidths(aux->handle(), widths.data(), widths.size()), 20u);
    const std::vector<float> uv = aux->read<float>(10);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(uv[2 * i], l.uvWidths[2 * i]);
        EXPECT_EQ(uv[2 * i + 1], widths[i]);
    }
}

TEST_F(LineKernels, RibbonWidthsNegativeCountAsAHundredthAndFacingKeepsTheLeastWidth) {
    Lines l;
    l.add({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, Vec3f(0, 0, 1), -1.0f);
    l.add({Vec3f(3, 0, 0), Vec3f(3, 1, 0), Vec3f(3, 2, 0)}, Vec3f(0, 0, 1), 0.2f);
    load(l);
    const std::size_t n = l.count();
    GlBuffer pos(n * 24), rn(n * 24), rt(n * 24);
    const float light[3] = {0, 1, 0};
    const RibbonStreams streams{pos.handle(), rn.handle(), rt.handle(), nullptr};
    frames->computeRibbons(in->handle(), aux->handle(), 1.0f, true, streams, light, nullptr);
    std::vector<float> p = pos.read<float>(6 * n);
    // Vertices 0 and 1 belong to point 0, whose width is -1, and the full width comes out as 0.01.
    // Vertices 6 and 7 belong to point 3, the first of the second strand, which keeps its own 0.2.
    EXPECT_FLOAT_EQ((at(p, 1) - at(p, 0)).length(), 0.01f);
    EXPECT_NEAR((at(p, 7) - at(p, 6)).length(), 0.2f, 1e-6f);

    // Facing a far eye: the half width is at least gValue2.w x distance, and
    // the side lies across the view.
    RibbonView view;
    view.eye[0] = 0;
    view.eye[1] = 1;
    view.eye[2] = 100;
    // In perspective this is the world size of a pixel at distance 1, so it grows with the
    // distance from the eye: 0.001 at 100 units makes a pixel 0.1 wide.
    view.pixelSize = 0.001f;
    view.minPixels = 2.0f;
    frames->computeRibbons(in->handle(), aux->handle(), 1.0f, true, streams, light, &view);
    p = pos.read<float>(6 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3f q = at(l.points, i);
        const float d = (Vec3f(0, 1, 100) - q).length();
        // At point 1 the distance is 100, so the least half width is 2 x 0.5 x 0.001 x 100 = 0.1,
        // far above that strand's own 0.005. At point 4 the distance is about 100.045, so the
        // limit of 0.100045 just beats the strand's own 0.1.
        const float least = 2.0f * 0.5f * 0.001f * d;
        const float half = 0.5f * (at(p, 2 * i + 1) - at(p, 2 * i)).length();
        EXPECT_GE(half, least * (1 - 1e-6f)) << i;
        const float own = i < 3 ? 0.005f : 0.1f;
        EXPECT_NEAR(half, std::max(own, least), 1e-6f) << i;
        // Across the view: perpendicular to the tangent (y) and the eye ray.
        const Vec3f across = (at(p, 2 * i + 1) - at(p, 2 * i)).normalized();
        EXPECT_NEAR(across.y, 0.0f, 1e-6f);
        EXPECT_NEAR(dot(across, (Vec3f(0, 1, 100) - q).normalized()), 0.0f, 1e-5f);
    }
}

TEST_F(LineKernels, UnshadedOrthographicRibbonsTakeTheStrandColourAndTheLeastWidth) {
    Lines l;
    l.add({Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, Vec3f(0, 0, 1), 0.02f);
    l.add({Vec3f(1, 0, 0), Vec3f(1, 1, 0)}, Vec3f(0, 0, 1), 0.5f);
    load(l);
    // One RGBA colour per strand. The fourth values are 9 so that a copied alpha would show, since
    // the ribbons must come out with alpha 1.
    const std::vector<float> colours = {0.25f, 0.5f, 0.75f, 9.0f, 1.0f, 0.125f, 0.0f, 9.0f};
    frames->setColors(colours.data(), 2, colours.size(), 0);
    RibbonView view;
    view.orthographic = true;
    // In an orthographic view the eye holds a direction, not a position, and distance plays no
    // part in the least width.
    view.eye[0] = 1.0f;  // towards the viewer along +x
    view.pixelSize = 0.05f;
    view.minPixels = 2.0f;  // a least half width of 0.05
    view.unshaded = true;
    const std::size_t n = l.count();
    // Two vertices per point: 24 bytes for two positions, 32 bytes for two RGBA colours.
    GlBuffer pos(n * 24), col(n * 32);
    const float light[3] = {0, 0, 1};
    frames->computeRibbons(in->handle(), aux->handle(), 1.0f, false,
                           RibbonStreams{pos.handle(), nullptr, nullptr, col.handle()}, light, &view);
    const std::vector<float> c = col.read<float>(8 * n), p = pos.read<float>(6 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (int v = 0; v < 2; ++v) {
            // Both strands have two points, so the point index halved is the strand index.
            const std::size_t s = i / 2;
            EXPECT_EQ(c[8 * i + 4 * v], colours[4 * s]);
            EXPECT_EQ(c[8 * i + 4 * v + 1], colours[4 * s + 1]);
            EXPECT_EQ(c[8 * i + 4 * v + 2], colours[4 * s + 2]);
            EXPECT_EQ(c[8 * i + 4 * v + 3], 1.0f);
        }
    // Across y and the view direction: along z, half width max(own, 0.05).
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3f d = at(p, 2 * i + 1) - at(p, 2 * i);
        EXPECT_EQ(d.x, 0.0f);
        EXPECT_EQ(d.y, 0.0f);
        // These are full widths. The first strand's half width of 0.01 is raised to 0.05, giving
        // 0.1; the second keeps 0.25, giving 0.5. The sign of the side is left open, hence fabs.
        EXPECT_NEAR(std::fabs(d.z), i < 2 ? 0.1f : 0.5f, 1e-6f) << i;
    }
}

TEST_F(LineKernels, SplitDrawsEverySegmentAsAQuadOrALineNeverBoth) {
    // Orthographic, pixel size 0.25: a width of 0.5 is exactly 2 pixels.
    Lines l;
    l.add({Vec3f(0, 0, 0), Vec3f(0, 1, 0)}, Vec3f(0, 0, 1), 0.5f);
    l.add({Vec3f(1, 0, 0), Vec3f(1, 1, 0), Vec3f(1, 2, 0)}, Vec3f(0, 0, 1), -1.0f);
    load(l);
    RibbonView view;
    view.orthographic = true;
    view.eye[2] = 1;
    // A power of two keeps the pixel widths exact in floating point, so the thresholds below can
    // be tested right at equality: 0.5 / 0.25 is 2, and 0.01f / 0.25f is the same float as 0.04f.
    view.pixelSize = 0.25f;
    const std::size_t n = l.count();
    // Every point owns a fixed slot of six triangle indices and two line indices for the segment
    // that starts there. The form that is not drawn is collapsed onto one vertex, so nothing has
    // to be compacted.
    GlBuffer tris(n * 24), lines(n * 8);
    const auto split = [&](float threshold) {
        frames->splitRibbons(tris.handle(), lines.handle(), in->handle(), aux->handle(), 1.0f, view, threshold);
        return std::make_pair(tris.read<uint32_t>(6 * n), lines.read<uint32_t>(2 * n));
    };
    auto [t, ln] = split(2.0f);
    // A width equal to the threshold still counts as a quad. Points 0 and 1 own vertices 0 to 3,
    // which make the triangles 0 1 2 and 1 3 2, while the line slot holds one vertex twice and
    // draws nothing.
    EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + 6), (std::vector<uint32_t>{0, 1, 2, 1, 3, 2}));
    EXPECT_EQ(ln[0], ln[1]);
    // Just above the threshold: a line along the minus edge.
    std::tie(t, ln) = split(std::nextafter(2.0f, 3.0f));
    EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + 6), std::vector<uint32_t>(6, 0));
    // Vertices 0 and 2 are the minus-side vertices of points 0 and 1, so a line needs no vertices
    // beyond those of the ribbon.
    EXPECT_EQ(ln[0], 0u);
    EXPECT_EQ(ln[1], 2u);
    // A negative width is 0.01: 0.04 pixels, a quad only at or below that.
    std::tie(t, ln) = split(0.04f);
    // The second strand starts at point 2, so its first slot begins at index 12 and its vertices
    // at 4. The fifth index of a quad is first vertex + 3, here 7; in a collapsed slot it is 4
    // again.
    EXPECT_EQ(t[6 * 2], 4u);
    EXPECT_EQ(t[6 * 2 + 4], 7u);
    std::tie(t, ln) = split(0.0401f);
    EXPECT_EQ(t[6 * 2 + 4], 4u);
    EXPECT_EQ(ln[2 * 2 + 1], 6u);

    // Random strands, perspective: each segment one way, the last point none.
    Lines r;
    // The fixed seed makes runs repeatable with one standard library. Another library may draw
    // other values from the distributions, so the checks below rest on no exact counts.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-1.0f, 1.0f), width(-0.02f, 0.05f);
    std::uniform_int_distribution<int> count(1, 9);
    for (int s = 0; s < 300; ++s) {
        std::vector<Vec3f> pts;
        Vec3f q(pos(rng) * 5, pos(rng) * 5, pos(rng) * 5);
        // The count is drawn once, when the loop starts. Strands of a single point can occur and
        // have no segment at all.
        for (int k = count(rng); k > 0; --k) {
            pts.push_back(q);
            q += Vec3f(pos(rng), pos(rng), pos(rng)) * 0.3f;
        }
        r.add(pts, Vec3f(0, 1, 0));
    }
    // Overwrites the constant width from add() with one per point. Negative values are included,
    // so the 0.01 rule is exercised here too.
    for (std::size_t i = 0; i < r.count(); ++i) r.uvWidths[2 * i + 1] = width(rng);
    // This load passes the same zero keys as the first one but other content; the checks below
    // hold only if the kernels read the new layout.
    load(r);
    RibbonView eye;
    eye.eye[2] = 20;
    // At 20 units a pixel is 0.04 wide, inside the range of widths drawn above, so both quads and
    // lines should occur at a threshold of one pixel.
    eye.pixelSize = 0.002f;
    const std::size_t m = r.count();
    GlBuffer t2(m * 24), l2(m * 8);
    frames->splitRibbons(t2.handle(), l2.handle(), in->handle(), aux->handle(), 1.0f, eye, 1.0f);
    const std::vector<uint32_t> tv = t2.read<uint32_t>(6 * m), lv = l2.read<uint32_t>(2 * m);
    std::size_t quads = 0, thin = 0;
    for (std::size_t s = 0; s < r.strands(); ++s) {
        for (uint64_t p = r.offsets[s]; p < r.offsets[s + 1]; ++p) {
            const uint32_t a = static_cast<uint32_t>(2 * p);
            // These two entries tell a drawn segment from a collapsed slot. For point 5, a is 10:
            // a quad is 10 11 12 11 13 12 and a line is 10 12, whereas a collapsed slot holds
            // neither 13 nor 12 in the places read.
            const bool quad = tv[6 * p + 4] == a + 3;
            const bool line = lv[2 * p + 1] == a + 2;
            if (p + 1 == r.offsets[s + 1]) {
                EXPECT_FALSE(quad || line) << p;
            } else {
                EXPECT_NE(quad, line) << p;
                quads += quad;
                thin += line;
            }
        }
    }
    // Without these two checks, a run that sent every segment the same way would still pass the
    // loop.
    EXPECT_GT(quads, 0u);
    EXPECT_GT(thin, 0u);
}

TEST_F(LineKernels, IndicesUvsAndColorsByMode) {
    Lines l;
    l.add({Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)}, Vec3f(0, 0, 1), 0.3f);
    l.add({Vec3f(1, 0, 0)}, Vec3f(0, 0, 1), 0.4f);
    load(l);
    const std::size_t n = l.count();
    GlBuffer tris(n * 24), uvs(n * 16), colours(n * 32);
    frames->ribbonIndices(tris.handle(), nullptr, nullptr);
    // The last point of a strand starts no segment, so point 2 fills its slot with its own vertex
    // 4. The strand of one point does the same with vertex 6.
    EXPECT_EQ(tris.read<uint32_t>(24),
              (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 4, 4, 4, 4, 4, 6, 6, 6, 6, 6, 6}));
    frames->ribbonIndices(tris.handle(), uvs.handle(), nullptr);
    // Without a (u, width) buffer, u comes from the point's place in its strand and the second
    // coordinate is 0.5 throughout. Both vertices of a point get the same pair.
    EXPECT_EQ(uvs.read<float>(16),
              (std::vector<float>{0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 1, 0.5f, 0, 0.5f, 0, 0.5f}));
    // Entry 2 is the u of point 1. Changing it from 0.5 to 0.75 shows whether u is read from the
    // buffer or worked out from the layout.
    l.uvWidths[2] = 0.75f;
    GlBuffer aux2(l.uvWidths);
    frames->ribbonIndices(tris.handle(), uvs.handle(), aux2.handle());
    EXPECT_EQ(uvs.read<float>(16)[4], 0.75f);
    frames->ribbonUvs(uvs.handle(), aux2.handle());
    // Here the second coordinate is the width from the buffer, 0.3, and not the constant 0.5 seen
    // above.
    EXPECT_EQ(uvs.read<float>(8), (std::vector<float>{0, 0.3f, 0, 0.3f, 0.75f, 0.3f, 0.75f, 0.3f}));
    std::vector<float> pointColours;
    for (std::size_t i = 0; i < n; ++i) pointColours.insert(pointColours.end(), {0.1f * i, 0.2f, 0.3f, 0.4f});
    // The count is the number of points, 4, where the unshaded test passes its 2 strands. All four
    // floats are then expected on both vertices, the alpha of 0.4 included.
    frames->setColors(pointColours.data(), n, pointColours.size(), 0);
    frames->ribbonColors(colours.handle());
    const std::vector<float> c = colours.read<float>(8 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (int v = 0; v < 2; ++v)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(c[8 * i + 4 * v + k], pointColours[4 * i + k]);
}

// The shipped example's strands on its scalp, as the viewport draws them.
struct Example {
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const ScalpMesh> scalp;
};

const Example& example() {
    // Built on first use and shared by the tests that follow, so the groom file is read once per
    // process.
    static Example e = [] {
        GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        GroomSession session(std::move(file.data));
        ViewRequest request;
        request.density = 0.5f;
        request.viewport = true;
        // The session ends with this lambda. The example holds shared pointers to the strands and
        // the scalp, which keep both alive after that.
        const ViewResult& view = session.view(request);
        return Example{view.strands(), view.scalp};
    }();
    return e;
}

struct Spread {
    // The largest distance seen so far. One outlier is enough to fail a limit, where a mean would
    // hide it.
    float worst = 0.0f;
    void add(const Vec3f& a, const Vec3f& b) { worst = std::max(worst, (a - b).length()); }
};

TEST_F(LineKernels, ExampleFramesAndRibbonsAgreeWithTheDisplaysLitOnes) {
    const Example& ex = example();
    ASSERT_TRUE(ex.strands && ex.strands->strandCount() > 100);
    const StrandSet& s = *ex.strands;
    auto lit = makeStrandLines(ex.strands, ex.scalp, true, nullptr);
    const std::size_t n = s.pointCount(), strands = s.strandCount();
    std::vector<float> rootNormals(4 * strands), uvw(2 * n);
    // The kernels get the root normals and (u, width) pairs that the display itself derives, so
    // any difference measured below comes from the calculation and not from the inputs.
    strandRootNormals(*lit, rootNormals.data());
    strandLineUvs(*lit, 2, uvw.data());
    frames->setLayout(s.offsets().data(), strands, 0);
    frames->setRootNormals(rootNormals.data(), rootNormals.size(), 0);
    // These locals hide the fixture's members of the same names, which stay null in this test.
    GlBuffer in(n * 12, s.positions().data()), aux(uvw);

    std::vector<float> cpuNormals(3 * n), cpuTangents(3 * n);
    strandLineFrames(*lit, cpuNormals.data(), cpuTangents.data());
    GlBuffer normals(n * 12), tangents(n * 12);
    frames->computeFrames(in.handle(), normals.handle(), tangents.handle());
    const std::vector<float> gn = normals.read<float>(3 * n), gt = tangents.read<float>(3 * n);
    Spread frameSpread;
    for (std::size_t i = 0; i < n; ++i) {
        frameSpread.add(at(gn, i), at(cpuNormals, i));
        frameSpread.add(at(gt, i), at(cpuTangents, i));
    }
    EXPECT_LT(frameSpread.worst, 1e-6f);

    const float scale = 1.5f;
    const DisplayGeometry cpu = expandStrandRibbons(*lit, scale);
    GlBuffer pos(n * 24), rn(n * 24), rt(n * 24), rc(n * 32);
    const Vec3f light = ribbonLightDirection();
    const float l3[3] = {light.x, light.y, light.z};
    frames->computeRibbons(in.handle(), aux.handle(), scale, true,
                           RibbonStreams{pos.handle(), rn.handle(), rt.handle(), nullptr}, l3, nullptr);
    const std::vector<float> gp = pos.read<float>(6 * n), grn = rn.read<float>(6 * n), grt = rt.read<float>(6 * n);
    const std::vector<float> cp(cpu.positions.begin(), cpu.positions.end());
    const std::vector<float> cn(cpu.normals.begin(), cpu.normals.end()), ct(cpu.tangents.begin(), cpu.tangents.end());
    Spread ribbonSpread, ribbonFrameSpread;
    for (std::size_t v = 0; v < 2 * n; ++v) {
        ribbonSpread.add(at(gp, v), at(cp, v));
        // Normals and tangents share one limit, tighter than that for positions.
        ribbonFrameSpread.add(at(grn, v), at(cn, v));
        ribbonFrameSpread.add(at(grt, v), at(ct, v));
    }
    EXPECT_LT(ribbonSpread.worst, 1e-5f);
    EXPECT_LT(ribbonFrameSpread.worst, 1e-6f);

    // Unlit: shaded in the strand colour.
    auto flat = makeStrandLines(ex.strands, ex.scalp, false, nullptr);
    const DisplayGeometry cpuFlat = expandStrandRibbons(*flat, scale);
    std::vector<float> strandColours;
    for (std::size_t i = 0; i < strands; ++i)
        strandColours.insert(strandColours.end(),
                             {kDefaultStrandColor.x, kDefaultStrandColor.y, kDefaultStrandColor.z, 1});
    // Every strand gets the default colour, because the colours are compared with flat ribbons
    // from the display. The layout and root normals set earlier are still in use.
    frames->setColors(strandColours.data(), strands, strandColours.size(), 0);
    frames->computeRibbons(in.handle(), aux.handle(), scale, false,
                           RibbonStreams{pos.handle(), nullptr, nullptr, rc.handle()}, l3, nullptr);
    const std::vector<float> gc = rc.read<float>(8 * n);
    float colourSpread = 0.0f;
    for (std::size_t i = 0; i < 8 * n; ++i) colourSpread = std::max(colourSpread, std::fabs(gc[i] - cpuFlat.colors[i]));
    EXPECT_LT(colourSpread, 1e-6f);
    // Recorded in the test report, so that the margin to the limits can be read even when the test
    // passes.
    RecordProperty("frames_worst", std::to_string(frameSpread.worst));
    RecordProperty("ribbons_worst", std::to_string(ribbonSpread.worst));
    RecordProperty("colours_worst", std::to_string(colourSpread));
    std::printf("worst differences: frames %.3g, ribbon positions %.3g, ribbon frames %.3g, colours %.3g\n",
                frameSpread.worst, ribbonSpread.worst, ribbonFrameSpread.worst, colourSpread);
}

// The scalp posed: turned, moved and bent, so that every root frame moves.
std::shared_ptr<const ScalpMesh> posed(const ScalpMesh& rest) {
    std::vector<Vec3f> pts = rest.points;
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    for (Vec3f& p : pts) {
        // The bend uses the rest position and comes before the turn about y and the move. The
        // origin, for example, lands at (0.3, -0.2, 1).
        const Vec3f bent(p.x, p.y + 0.05f * std::sin(3.0f * p.x), p.z);
        p = Vec3f(c * bent.x + s * bent.z + 0.3f, bent.y - 0.2f, -s * bent.x + c * bent.z + 1.0f);
    }
    // Keeping the triangles and their order is what lets bindings computed on the rest scalp be
    // applied to the posed one.
    return std::make_shared<ScalpMesh>(std::move(pts), rest.triangles);
}

struct FollowRun {
    std::vector<float> points;
};

// Keys are content stamps: the current scalp's key names its pose.
FollowRun runFollow(GLLineFrames& frames, const StrandSet& s, const ScalpMesh& rest, const ScalpMesh& current,
                    uint64_t currentKey) {
    const std::size_t n = s.pointCount(), strands = s.strandCount();
    std::vector<RootBinding> roots(strands);
    // Bindings are computed against the rest scalp alone; the pose enters only through scalp slot
    // 1.
    computeRootBindings(s, rest, roots.data());
    frames.setLayout(s.offsets().data(), strands, 0);
    // Relies on Vec3f being three packed floats. The sizes passed for points and normals therefore
    // count floats, 3 per point, while the roots are counted in bindings.
    const float* pts = reinterpret_cast<const float*>(s.positions().data());
    frames.setRestStrands(pts, 3 * n, 11);
    frames.setRoots(roots.data(), roots.size(), 12);
    const std::size_t v = rest.points.size();
    const auto floats = [](const std::vector<Vec3f>& a) { return reinterpret_cast<const float*>(a.data()); };
    // Slot 0 is the scalp the strands were bound to, slot 1 the one they are carried onto.
    // Swapping them would carry the strands the wrong way.
    frames.setScalp(0, floats(rest.points), floats(rest.pointNormals), v, 3 * v, 3 * v, 13);
    frames.setScalp(1, floats(current.points), floats(current.pointNormals), v, 3 * v, 3 * v, currentKey);
    GlBuffer out(n * 12);
    frames.follow(out.handle());
    FollowRun run;
    run.points = out.read<float>(3 * n);
    return run;
}

TEST_F(LineKernels, ExampleFollowAgreesWithTheEnginesCarry) {
    const Example& ex = example();
    ASSERT_TRUE(ex.scalp);
    const StrandSet& s = *ex.strands;
    const auto current = posed(*ex.scalp);
    const auto carried = carryOntoScalp(ex.strands, *ex.scalp, *current);
    // The carry must return a new strand set. If it handed back the rest strands, the comparison
    // would say nothing about the pose.
    ASSERT_TRUE(carried && carried != ex.strands);
    const FollowRun run = runFollow(*frames, s, *ex.scalp, *current, 14);
    float worst = 0.0f;
    for (std::size_t i = 0; i < s.pointCount(); ++i)
        worst = std::max(worst, (at(run.points, i) - carried->positions()[i]).length());
    EXPECT_LT(worst, 1e-5f);
    std::printf("worst follow difference: %.3g\n", worst);
    // No root normals are uploaded in this test, and the flag must still be false after follow()
    // although that kernel writes root normals itself.
    EXPECT_FALSE(frames->rootNormalsSet);
}

TEST_F(LineKernels, FollowCopiesStrandsOffTheScalpAndStandsStillOnAnUnmovedScalp) {
    const Example& ex = example();
    const StrandSet& s = *ex.strands;
    const std::vector<float> rest(reinterpret_cast<const float*>(s.positions().data()),
                                  reinterpret_cast<const float*>(s.positions().data()) + 3 * s.pointCount());
    // Identical scalps: every point bit for bit.
    FollowRun still = runFollow(*frames, s, *ex.scalp, *ex.scalp, 15);
    // The sizes must agree before memcmp reads that many bytes from both arrays.
    ASSERT_EQ(still.points.size(), rest.size());
    // Comparing bytes is stricter than comparing floats, since it also tells -0 from 0. Points
    // taken into a root frame and back could pick up rounding and fail here.
    EXPECT_EQ(std::memcmp(still.points.data(), rest.data(), rest.size() * 4), 0);

    // Edge selectors of 3 or more: copied, with root normal (0, 1, 0); the
    // others get the current scalp's normal.
    std::vector<RootBinding> roots(s.strandCount());
    computeRootBindings(s, *ex.scalp, roots.data());
    // Only strands 0 and 2 are altered. Strand 1 keeps its valid binding and serves as the control
    // that has to move.
    roots[0].corner = 3;
    roots[2].corner = 7;
    const auto current = posed(*ex.scalp);
    const std::size_t n = s.pointCount(), strands = s.strandCount();
    frames->setLayout(s.offsets().data(), strands, 0);
    frames->setRestStrands(rest.data(), rest.size(), 21);
    // The roots now differ from those runFollow uploaded under key 12, so they need a new key; the
    // old one would name the earlier content.
    frames->setRoots(roots.data(), roots.size(), 22);
    const std::size_t v = ex.scalp->points.size();
    const auto floats = [](const std::vector<Vec3f>& a) { return reinterpret_cast<const float*>(a.data()); };
    frames->setScalp(0, floats(ex.scalp->points), floats(ex.scalp->pointNormals), v, 3 * v, 3 * v, 23);
    frames->setScalp(1, floats(current->points), floats(current->pointNormals), v, 3 * v, 3 * v, 24);
    GlBuffer out(n * 12);
    frames->follow(out.handle());
    const std::vector<float> moved = out.read<float>(3 * n);
    for (std::size_t strand : {std::size_t(0), std::size_t(2)})
        for (uint64_t p = s.offsets()[strand]; p < s.offsets()[strand + 1]; ++p)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(moved[3 * p + k], rest[3 * p + k]);
    // Shows that the kernel ran with the new pose; otherwise the copied strands above would match
    // even if nothing had moved.
    EXPECT_NE(moved[3 * s.offsets()[1]], rest[3 * s.offsets()[1]]);
    // The rewritten root normals are the up vectors Frames then reads.
    GlBuffer in(n * 12, moved.data()), fn(n * 12), ft(n * 12);
    // No root normals are set between follow() and this call, so the frames show what follow()
    // left behind.
    frames->computeFrames(in.handle(), fn.handle(), ft.handle());
    const std::vector<float> nn = fn.read<float>(3 * n);
    const Vec3f* p0 = reinterpret_cast<const Vec3f*>(moved.data()) + s.offsets()[0];
    const std::size_t count0 = s.strandPointCount(0);
    const LitFrame expect0 = litFrameAt(p0, count0, 0, Vec3f(0, 1, 0), false);
    // The up vector (0, 1, 0) is a plain constant, so this frame is compared exactly. Strand 1
    // below uses a normal evaluated separately on the CPU and gets a small tolerance.
    EXPECT_EQ(at(nn, s.offsets()[0]), expect0.normal);
    const StrandRoot& r1 = s.roots()[1];
    const Vec3f up1 = current->normalAt(r1);
    const Vec3f* p1 = reinterpret_cast<const Vec3f*>(moved.data()) + s.offsets()[1];
    const LitFrame expect1 = litFrameAt(p1, s.strandPointCount(1), 0, up1, false);
    EXPECT_LT((at(nn, s.offsets()[1]) - expect1.normal).length(), 1e-6f);
}

}  // namespace
}  // namespace quorvane::gpu::test
