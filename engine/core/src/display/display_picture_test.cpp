// Draws the shipped example groom's render items with a small depth-tested
// rasteriser, as a host would, and leaves the picture in display_patch.png
// in the run's scratch folder (QUORVANE_TEST_OUTPUT_DIR keeps it) for a
// person to look at.

#include <quorvane/display/display.h>
#include <quorvane/session/flow.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/image/png.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// The 16 cm window over 256 pixels gives 16 pixels per cm, which sets the scale for the pixel
// counts the tests expect.
constexpr int kSize = 256;
constexpr float kHalfExtent = 8.0f;  // cm either side of the patch's centre

// A view from above: x right, -z up the picture, y toward the viewer.
struct Picture {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(3 * kSize * kSize, 0);
    // Height above the scalp serves as depth, larger being nearer to the viewer. Starting at minus
    // infinity lets the first finite sample win at each pixel.
    std::vector<float> depth = std::vector<float>(kSize * kSize, -std::numeric_limits<float>::infinity());
    // Index of the item that last wrote the pixel, or -1 for background. The tests count these
    // instead of comparing colours.
    std::vector<int> owner = std::vector<int>(kSize * kSize, -1);

    // Maps -8 to 0, 0 to 128 and 8 to 256 on both axes. The last is already outside the picture,
    // and plot drops it.
    void project(const Vec3f& p, float& x, float& y) const {
        x = (p.x + kHalfExtent) / (2.0f * kHalfExtent) * kSize;
        y = (p.z + kHalfExtent) / (2.0f * kHalfExtent) * kSize;
    }
    void plot(int x, int y, float z, const Vec3f& c, int item, bool overlay) {
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
        const std::size_t i = static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x);
        // Written as a negated greater-than so that a NaN height is rejected too. At equal height
        // the sample drawn first stays.
        if (!overlay && !(z > depth[i])) return;
        // Overlays neither test nor store depth, so among themselves the one drawn last shows.
        // They still take over the owner, which lowers the count of whatever lies beneath.
        if (!overlay) depth[i] = z;
        owner[i] = item;
        for (int k = 0; k < 3; ++k)
            rgb[3 * i + static_cast<std::size_t>(k)] =
                static_cast<uint8_t>(std::lround(std::clamp((&c.x)[k], 0.0f, 1.0f) * 255.0f));
    }
    // Counts pixels the item still owns at the end, not those it once drew: an item covered
    // completely by others counts 0.
    int count(int item) const { return static_cast<int>(std::count(owner.begin(), owner.end(), item)); }
};

Vec3f at(const DisplayBuffer<float>& v, std::size_t i) { return Vec3f(v[3 * i], v[3 * i + 1], v[3 * i + 2]); }

Vec3f colourOf(const DisplayGeometry& g, const DisplayItem& item, std::size_t v) {
    const Vec3f style(item.color[0], item.color[1], item.color[2]);
    if (g.colors.size() != 4 * g.vertexCount()) return style;
    const Vec3f c(g.colors[4 * v], g.colors[4 * v + 1], g.colors[4 * v + 2]);
    return g.card_textures ? c * 2.0f : c;
}

void drawGeometry(Picture& pic, const DisplayGeometry& source, const DisplayItem& item) {
    // By-reference lines and ribbons draw the buffers they stand for.
    const DisplayGeometry g = !source.lines ? source
                              : source.line_ribbons ? expandStrandRibbons(*source.lines, source.ribbon_width_scale)
                                                    : expandStrandLines(*source.lines);
    const bool overlay = g.overlay;
    if (g.triangles) {
        for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
            float x[3], y[3], z[3];
            for (int k = 0; k < 3; ++k) {
                const Vec3f p = at(g.positions, g.indices[t + static_cast<std::size_t>(k)]);
                pic.project(p, x[k], y[k]);
                z[k] = p.y;
            }
            // Twice the signed area in pixels. A zero area, such as a triangle seen edge-on from
            // above, must be skipped because the weights below divide by it.
            const float area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            if (area == 0.0f) continue;
            // The box around the triangle is cut to the picture, so a triangle reaching far
            // outside costs no extra pixels.
            const int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))));
            const int x1 = std::min(kSize - 1, static_cast<int>(std::ceil(std::max({x[0], x[1], x[2]}))));
            const int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))));
            const int y1 = std::min(kSize - 1, static_cast<int>(std::ceil(std::max({y[0], y[1], y[2]}))));
            // The triangle is drawn flat in the colour of its first vertex; only the height is
            // interpolated.
            const Vec3f c = colourOf(g, item, g.indices[t]);
            for (int py = y0; py <= y1; ++py)
                for (int px = x0; px <= x1; ++px) {
                    const float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
                    // Barycentric weights of the pixel centre. Dividing by the signed area makes
                    // them positive inside for either winding, so triangles facing away are drawn
                    // as well. The third weight is the remainder, which keeps the sum at one.
                    const float w0 = ((x[1] - cx) * (y[2] - cy) - (x[2] - cx) * (y[1] - cy)) / area;
                    const float w1 = ((x[2] - cx) * (y[0] - cy) - (x[0] - cx) * (y[2] - cy)) / area;
                    const float w2 = 1.0f - w0 - w1;
                    if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
                    pic.plot(px, py, w0 * z[0] + w1 * z[1] + w2 * z[2], c, item.index, overlay);
                }
        }
        return;
    }
    // Lines come as index pairs, one pair per segment, so consecutive segments of a strand do not
    // depend on one another here.
    for (std::size_t s = 0; s + 1 < g.indices.size(); s += 2) {
        const Vec3f a = at(g.positions, g.indices[s]), b = at(g.positions, g.indices[s + 1]);
        float ax, ay, bx, by;
        pic.project(a, ax, ay);
        pic.project(b, bx, by);
        // One step per pixel along the longer axis leaves no gaps in the line. At least one step
        // is needed, since a segment seen end-on has no length in the picture and f would divide
        // by zero.
        const int steps = std::max(1, static_cast<int>(std::ceil(std::max(std::fabs(bx - ax), std::fabs(by - ay)))));
        const Vec3f c = colourOf(g, item, g.indices[s]);
        for (int k = 0; k <= steps; ++k) {
            const float f = static_cast<float>(k) / static_cast<float>(steps);
            pic.plot(static_cast<int>(ax + (bx - ax) * f), static_cast<int>(ay + (by - ay) * f), a.y + (b.y - a.y) * f,
                     c, item.index, overlay);
        }
    }
}

// Two passes are needed because overlays leave no depth behind: a strand drawn after an overlay
// would cover it. Items without geometry are skipped.
Picture draw(const DisplayBuilder& b) {
    Picture pic;
    // Surfaces and strands first, then the overlays over them.
    for (int pass = 0; pass < 2; ++pass)
        for (const DisplayItem& item : b.items)
            if (item.geometry && item.geometry->overlay == (pass == 1)) drawGeometry(pic, *item.geometry, item);
    return pic;
}

class PatchPicture : public ::testing::Test {
protected:
    // Loads the groom once for the whole suite, as the tests only read it. The guides are copied
    // into the hierarchy before file.data is moved into the session, and view_ keeps the address
    // of what view() returns, so the session has to stay alive while tests run.
    static void SetUpTestSuite() {
        GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        // The example's guides as the hierarchy a host's guide tools show.
        auto hierarchy = std::make_shared<GuideHierarchy>();
        hierarchy->addGuides(hierarchy->addGroup("guides", 0), *file.data.guides, TubeProfile());
        hierarchy_ = hierarchy;
        session_ = new GroomSession(std::move(file.data));
        ViewRequest request;
        request.density = 0.5f;
        request.viewport = true;
        view_ = &session_->view(request);
    }
    static void TearDownTestSuite() {
        hierarchy_.reset();
        delete session_;
        session_ = nullptr;
    }

    // Completes the view's inputs with a part, a flow line and a painted map so that these items
    // have something to show. Each call builds new objects with the same content, which is why the
    // fixed version numbers can stay the same between updates.
    DisplayInputs inputs() const {
        DisplayInputs in = displayInputsFromView(*view_);
        // The hierarchy built from the example's guides only stands in when the view brings none.
        if (!in.hierarchy) {
            in.hierarchy = hierarchy_;
            in.hierarchy_version = 1;
        }
        const ScalpMesh& scalp = *in.scalp;
        PartSet parts;
        parts.parts.push_back(makePart("middle", {Vec3f(0, 12, -4), Vec3f(0, 12, 0), Vec3f(0.5f, 12, 4)}, scalp));
        in.parts = std::make_shared<const PartLines>(parts, scalp);
        FlowSet flow;
        for (int i = 0; i < 4; ++i) {
            const Vec3f at(-3.0f + static_cast<float>(i), 12.0f, 3.0f);
            FlowPin pin = makeFlowPin(scalp, scalp.closestPoint(at), Vec3f(1, 0, 0.3f));
            pin.line = 0;
            pin.seq = i;
            flow.pins.push_back(pin);
        }
        in.flow = std::make_shared<const FlowField>(flow, scalp);
        // A map painted bright on the +x half.
        auto values = std::make_shared<std::vector<float>>(scalp.points.size());
        // The two values differ by a factor of five, which leaves room for the factor of two that
        // the test asks of the drawn halves.
        for (std::size_t v = 0; v < scalp.points.size(); ++v) (*values)[v] = scalp.points[v].x > 0.0f ? 1.0f : 0.2f;
        in.scalp_map.name = "painted";
        in.scalp_map.kind = "vertices";
        in.scalp_map.values = values;
        in.scalp_map.version = 1;
        return in;
    }

    static GroomSession* session_;
    static const ViewResult* view_;
    static std::shared_ptr<const GuideHierarchy> hierarchy_;
};

std::shared_ptr<const GuideHierarchy> PatchPicture::hierarchy_;
GroomSession* PatchPicture::session_ = nullptr;
const ViewResult* PatchPicture::view_ = nullptr;

TEST_F(PatchPicture, DrawsEveryPartOfTheExample) {
    ASSERT_TRUE(view_->strands());
    ASSERT_GT(view_->strands()->strandCount(), 100u);
    const DisplayInputs fromView = displayInputsFromView(*view_);
    EXPECT_EQ(fromView.strands, view_->strands());
    EXPECT_EQ(fromView.scalp, view_->scalp);
    EXPECT_EQ(fromView.strands_version, view_->strandsVersion);
    EXPECT_EQ(fromView.strands_serial, view_->strandsSerial);
    EXPECT_EQ(fromView.changes_since, view_->changesBaseSerial);
    EXPECT_EQ(fromView.strand_meshes_version, view_->strandMeshesSerial);
    EXPECT_FALSE(fromView.stroke);
    DisplayBuilder b;
    DisplaySettings s;
    s.tubes = true;
    b.update(inputs(), s);
    const Picture pic = draw(b);
    // The picture is written before the counts are checked, so it is there to look at when one of
    // them fails.
    writePngFile(std::string(QUORVANE_PICTURE_DIR) + "/display_patch.png", kSize, kSize, 3, pic.rgb);
    EXPECT_GT(pic.count(1), 1000);  // strands
    EXPECT_GT(pic.count(7), 50);    // guides
    EXPECT_GT(pic.count(11), 10);   // the part
    EXPECT_GT(pic.count(12), 10);   // the flow line
    EXPECT_GT(pic.count(13), 10);   // the flow field

    // Without hair no strand pixel is left; the overlays and the map stay.
    s.show_hair = false;
    // The same builder is updated again, so this also covers items that had geometry going away.
    b.update(inputs(), s);
    const Picture bare = draw(b);
    for (int item = 0; item <= 6; ++item) EXPECT_EQ(bare.count(item), 0) << item;
    EXPECT_EQ(bare.count(7), pic.count(7));
    EXPECT_EQ(bare.count(11), pic.count(11));
    EXPECT_EQ(bare.count(12), pic.count(12));
    // The map lies under the hair, so it gains the pixels the strands owned before.
    EXPECT_GT(bare.count(15), pic.count(15));

    // The painted half of the map is the brighter one.
    double left = 0.0, right = 0.0;
    int nl = 0, nr = 0;
    // Averages the red byte of the map's pixels on each side. The split is at column 124, a
    // quarter of a cm left of the centre, so the few pixels in between count as right; the
    // expected ratio is loose enough for that.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kSize + static_cast<std::size_t>(x);
            if (bare.owner[i] != 15) continue;
            (x < kSize / 2 - 4 ? left : right) += bare.rgb[3 * i];
            (x < kSize / 2 - 4 ? nl : nr) += 1;
        }
    // Besides asking for a useful sample, these stop the test before the averages divide by zero.
    ASSERT_GT(nl, 100);
    ASSERT_GT(nr, 100);
    EXPECT_GT(right / nr, 2.0 * (left / nl));
}

TEST_F(PatchPicture, ByReferenceLinesAndRibbonsDrawTheirExpansionsBytes) {
    for (bool ribbons : {false, true}) {
        DisplayBuilder byRef, filled;
        byRef.setLinesByReference(true);
        byRef.setRibbonsByReference(true);
        DisplaySettings s;
        s.ribbons = ribbons;
        byRef.update(inputs(), s);
        filled.update(inputs(), s);
        // Makes sure the first builder really refers to the strands; otherwise the comparison
        // would set two filled geometries against each other.
        ASSERT_TRUE(byRef.items[ribbons ? 3 : 1].geometry->lines);
        const Picture a = draw(byRef), c = draw(filled);
        EXPECT_EQ(a.rgb, c.rgb) << ribbons;
        // Two empty pictures would be equal as well, so the item must own a fair number of pixels.
        EXPECT_GT(a.count(ribbons ? 3 : 1), 1000);
    }
}

}  // namespace
}  // namespace quorvane
