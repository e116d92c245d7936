// The preview's statistics and its check against the CPU.

#include "gpu_preview_fixture.h"

#include <quorvane/platform/json.h>

#include <quorvane/look/look_engine.h>

#include <limits>

namespace quorvane::maya::testing {
namespace {

using PreviewReports = GpuPreviewTest;

// No run has been made, so there is neither an engine nor valid bounds. That is why this test
// needs no OpenGL, and why the keys listed below must be missing rather than zero.
TEST_F(PreviewReports, AnUnplannedPreviewReportsOnlyWhatNeedsNoEngine) {
    makePreview();
    const std::string text = preview->statsJson(false);
    const nlohmann::json stats = nlohmann::json::parse(text);
    EXPECT_EQ(stats.at("runs"), 0u);
    EXPECT_EQ(stats.at("why"), "");
    EXPECT_EQ(stats.at("stages"), "");
    EXPECT_EQ(stats.at("displayMB"), 0.0);
    EXPECT_EQ(stats.at("stroke").at("armed"), false);
    EXPECT_EQ(stats.at("api"), "OpenGLCoreProfile");
    for (const char* key : {"inPlace", "sameContext", "gpu", "walk", "uploadMs", "uploads", "baseChanges", "videoMB",
                            "bounds", "displayRefs", "fieldsMB", "fieldsReadMs", "inputsReadMs", "guidesMade"})
        EXPECT_FALSE(stats.contains(key)) << key;
    // Compact, keys in byte order.
    EXPECT_EQ(text.substr(0, 39), "{\"api\":\"OpenGLCoreProfile\",\"cpuMs\":0.0,");
    // Holds for the whole text because the reasons and stages are still empty; a filled-in reason
    // would bring spaces of its own.
    EXPECT_EQ(text.find(' '), std::string::npos);
    // Comparing the whole text pins the set of keys, their order and the number types: times print
    // as 0.0, counters as 0.
    EXPECT_EQ(stats.at("stroke").dump(),
              "{\"armed\":false,\"dabs\":0,\"last\":{\"cpuMs\":0.0,\"prepareMs\":0.0,\"prepareParts\":[0.0,0.0,0.0],"
              "\"runMs\":0.0,\"runUploadMB\":0.0,\"setBaseMs\":0.0},\"runs\":0,\"slowest\":{\"cpuMs\":0.0,"
              "\"prepareMs\":0.0,\"prepareParts\":[0.0,0.0,0.0],\"runMs\":0.0,\"runUploadMB\":0.0,\"setBaseMs\":0.0},"
              "\"why\":\"\"}");
}

// One point against none: the lengths differ, so no point is compared. The largest deviation is
// then non-finite, which JSON prints as null, while the mean stays 0.0.
TEST_F(PreviewReports, DeviationsOfDifferentLengthsPrintNull) {
    nlohmann::json out = nlohmann::json::object();
    writeDeviation(out, "positions", pointDeviation({Vec3f(0, 0, 0)}, {}));
    EXPECT_EQ(out.dump(), "{\"positions\":{\"count\":0,\"max\":null,\"mean\":0.0}}");
}

TEST_F(PreviewReports, StatisticsAfterARunCarryTheEngineKeys) {
    QV_NEED_GL();
    makePreview();
    const uint32_t points = shownPoints();
    ViewportLines l;
    // Positions alone are enough for a run; without normals and tangents the lines have no frames.
    l.positions = buffer(MHWRender::MGeometry::kPosition, 3, points);
    l.pointCount = points;
    PreviewBuffers out;
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    const nlohmann::json stats = nlohmann::json::parse(preview->statsJson(true));
    EXPECT_EQ(stats.at("api"), "OpenGLCoreProfile");
    // One evaluateLines call raises both the preview's run counter and the stroke's line-run
    // counter.
    EXPECT_EQ(stats.at("runs"), 1u);
    EXPECT_EQ(stats.at("stroke").at("runs"), 1u);
    EXPECT_EQ(stats.at("stages"), "interpolate length width");
    EXPECT_EQ(stats.at("inPlace"), true);
    EXPECT_EQ(stats.at("sameContext"), true);
    EXPECT_EQ(stats.at("baseChanges"), "unknown");
    // Minimum x, y, z, followed by maximum x, y, z.
    EXPECT_EQ(stats.at("bounds").size(), 6u);
    EXPECT_EQ(stats.at("walk").size(), 3u);
    EXPECT_GT(stats.at("videoMB").get<double>(), 0.0);
    // The plan state's reading of fields and stage inputs, and the field data the engine holds.
    EXPECT_EQ(stats.at("fieldsMB"), static_cast<double>(preview->engine->fieldBytes()) / 1e6);
    // Exact equality of doubles is sound here, since the JSON library prints enough digits for
    // parsing to give back the same value.
    EXPECT_EQ(stats.at("fieldsReadMs"), preview->planState.fieldsReadMs);
    EXPECT_EQ(stats.at("inputsReadMs"), preview->planState.inputs.lastReadMs);
    EXPECT_GT(stats.at("inputsReadMs").get<double>(), 0.0);
    EXPECT_EQ(stats.at("guidesMade"), preview->planState.inputs.guidesPrepared);
    // Guards the type as well as the value: a count stored as a double would print with a decimal
    // point and parse as a float.
    EXPECT_TRUE(stats.at("guidesMade").is_number_unsigned());
    EXPECT_GT(stats.at("guidesMade").get<uint64_t>(), 0u);
}

// A mapped parameter's values are field data the engine holds for the run.
TEST_F(PreviewReports, AMappedParameterShowsAsFieldMegabytes) {
    QV_NEED_GL();
    makePreview();
    nlohmann::json graph = patch.document.at("graph");
    for (auto& node : graph["nodes"])
        if (node["name"] == "length") node["params"]["fraction"] = nlohmann::json{{"expression", "0.5 + 0.5 * $u"}};
    // The graph is changed before the points are counted, so that the position buffer is sized for
    // the strands of the new graph.
    setText(patch.nodes.shape, "graph", graph.dump());
    const uint32_t points = shownPoints();
    ViewportLines l;
    l.positions = buffer(MHWRender::MGeometry::kPosition, 3, points);
    l.pointCount = points;
    PreviewBuffers out;
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    const nlohmann::json stats = nlohmann::json::parse(preview->statsJson(true));
    EXPECT_EQ(stats.at("fieldsMB"), static_cast<double>(preview->engine->fieldBytes()) / 1e6);
    // The equality above would also hold with zero on both sides; this shows that the expression
    // really left field data in the engine.
    EXPECT_GT(stats.at("fieldsMB").get<double>(), 0.0);
}

TEST_F(PreviewReports, ACheckWithNoPointsOrNoStartSaysWhy) {
    QV_NEED_GL();
    makePreview();
    shownPoints();
    // Only the opening is compared, which leaves the wording of the reason free. It still tells
    // failure from success, because a full report has no `why` and its sorted keys begin with
    // `normals`.
    EXPECT_EQ(checkJson(*preview, *shape, "scalp").substr(0, 8), "{\"why\":\"");
    nlohmann::json graph = patch.document.at("graph");
    for (auto& node : graph["nodes"])
        if (node["name"] == "scatter") node["params"]["density"] = 0;
    setText(patch.nodes.shape, "graph", graph.dump());
    shownPoints();
    // Zero density leaves no strands to compare. Here the entire text is pinned, showing that a
    // failed check returns the reason and no empty deviations beside it.
    EXPECT_EQ(checkJson(*preview, *shape, "*"), "{\"why\":\"no points\"}");
}

}  // namespace
}  // namespace quorvane::maya::testing
