// A picture for a person to look at: a synthetic photo of a sphere head,
// with the preview's mask, its orientation lines and the mesh outline drawn
// over it, left as reference_preview.png in the run's scratch folder.

#include "photos/reference_test_support.h"

#include <quorvane/image/png.h>
#include <quorvane/photos/reference_overlays.h>
#include <quorvane/photos/reference_views.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace quorvane {
namespace {

constexpr int32_t kSize = 320;
constexpr double kFocal = 300.0, kDistance = 5.0;
constexpr double kPi = 3.14159265358979323846;

void drawLine(std::vector<uint8_t>& rgb, float x0, float y0, float x1, float y1, uint8_t r, uint8_t g, uint8_t b) {
    const int steps = int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const int x = int(x0 + t * (x1 - x0)), y = int(y0 + t * (y1 - y0));
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) continue;
        uint8_t* p = &rgb[3 * (std::size_t(y) * kSize + std::size_t(x))];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
}

TEST(ReferencePreviewPicture, SphereHeadWithMaskLinesAndOutline) {
    const ScalpMesh head = test::sphereScalp(1.0f, 32, 64);
    ReferenceView view;
    view.camera = test::frontCamera(kFocal, kSize, kSize, kDistance);
    // Hair with vertical stripes over the head's disk and hanging below it, on a dark backdrop.
    const double rim = kFocal / std::sqrt(kDistance * kDistance - 1.0);
    view.image = test::stripedImage(kSize, kSize, 6.0f);
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) {
            const double dx = x + 0.5 - kSize / 2, dy = y + 0.5 - kSize / 2;
            const bool hair = dx * dx + dy * dy <= rim * rim || (std::fabs(dx) <= rim && dy > 0 && dy < 2 * rim);
            if (!hair)
                for (int c = 0; c < 3; ++c) view.image.pixels[view.image.index(x, y, c)] = 0.02f;
        }
    ReferenceGuideSettings settings;
    settings.max_length = 0.8f;
    settings.refine_mask = 0;
    const ReferenceViewPreview preview = previewReferenceView(head, view, settings, 0.0f);
    ASSERT_GT(preview.lines.size(), 20u);
    const std::vector<std::array<float, 4>> outline = meshOverlay(head, view.camera, true);
    ASSERT_GT(outline.size(), 20u);

    // The outline lies on the projected rim.
    for (const std::array<float, 4>& s : outline)
        for (int e = 0; e < 2; ++e)
            EXPECT_LT(std::fabs(std::hypot(s[2 * e] - kSize / 2.0, s[2 * e + 1] - kSize / 2.0) - rim), 0.01 * rim);
    // The lines follow the stripes: vertical.
    for (const std::array<float, 4>& l : preview.lines) {
        const double angle = std::atan2(double(l[2] - l[0]), double(l[3] - l[1]));
        const double off = std::fabs(std::remainder(angle, kPi));
        EXPECT_LT(off, kPi / 32) << l[0] << ", " << l[1];
    }

    // The picture: the photo, the mask tinted, the lines green, the outline yellow.
    std::vector<uint8_t> rgb(std::size_t(kSize) * kSize * 3);
    for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) {
            const std::size_t i = std::size_t(y) * kSize + std::size_t(x);
            const float v = 0.5f * view.image.pixels[3 * i];  // dimmed, so the lines stand out
            // The mask covers the crop, stretched over it.
            const int32_t mx = int32_t((x - preview.crop[0]) * double(preview.width) / preview.crop[2]);
            const int32_t my = int32_t((y - preview.crop[1]) * double(preview.height) / preview.crop[3]);
            const bool inside = mx >= 0 && my >= 0 && mx < preview.width && my < preview.height &&
                                preview.mask[std::size_t(my) * std::size_t(preview.width) + std::size_t(mx)] >= 0.5f;
            rgb[3 * i] = uint8_t(std::min(255.0f, 255.0f * v + (inside ? 60.0f : 0.0f)));
            rgb[3 * i + 1] = uint8_t(255.0f * v);
            rgb[3 * i + 2] = uint8_t(255.0f * v);
        }
    for (const std::array<float, 4>& l : preview.lines) drawLine(rgb, l[0], l[1], l[2], l[3], 40, 230, 60);
    for (const std::array<float, 4>& s : outline) drawLine(rgb, s[0], s[1], s[2], s[3], 250, 220, 40);
    const std::vector<uint8_t> png = encodePng(kSize, kSize, 3, rgb);
    std::ofstream(std::string(QUORVANE_TEST_OUTPUT_DIR) + "/reference_preview.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

}  // namespace
}  // namespace quorvane
