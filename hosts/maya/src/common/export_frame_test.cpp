#include "common/export_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane::maya {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

ExportFrameRange range(double start, double end, double step) {
    ExportFrameRange r;
    r.startFrame = start;
    r.endFrame = end;
    r.step = step;
    return r;
}

TEST(ExportFrame, FrameCounts) {
    EXPECT_EQ(frameCount(range(1, 2, 0.1)), 11u);
    EXPECT_EQ(frameCount(range(1, 2, 0.3)), 4u);  // 1, 1.3, 1.6, 1.9
    EXPECT_EQ(frameCount(range(1, 1, 1)), 1u);
    EXPECT_EQ(frameCount(range(1, 24, 1)), 24u);
}

TEST(ExportFrame, RangesOfTooManyFramesAreRefused) {
    for (double step : {1e-300, kNaN}) {
        try {
            frameCount(range(1, 2, step));
            FAIL() << "step " << step << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "the frame range makes more than 1000000 frames: use a larger step");
        }
    }
}

TEST(ExportFrame, EffectiveDensity) {
    ExportRenderSettings render;
    render.density = 0.5f;
    EXPECT_DOUBLE_EQ(effectiveDensity(render, 0.5), 0.25);
    render.density = std::numeric_limits<float>::quiet_NaN();
    EXPECT_DOUBLE_EQ(effectiveDensity(render, 0.5), 0.5);
    render.density = 1.5f;
    EXPECT_DOUBLE_EQ(effectiveDensity(render, 0.5), 0.5);
    render.density = -1.0f;
    EXPECT_DOUBLE_EQ(effectiveDensity(render, 0.5), 0.0);
}

TEST(ExportFrame, ReportText) {
    EXPECT_EQ(exportReportText("quorvaneExportAlembic", 10, 12345, "f.abc"),
              "quorvaneExportAlembic: wrote 10 frame(s), 1234 strands per frame on average, to f.abc");
}

}  // namespace
}  // namespace quorvane::maya
