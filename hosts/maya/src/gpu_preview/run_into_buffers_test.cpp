// Runs into the viewport's OpenGL line buffers: which buffers are written,
// and the reasons a run refuses.

#include "gpu_preview_fixture.h"

#include <quorvane/foundation/strand_set.h>

#include <cstring>

namespace quorvane::maya::testing {
namespace {

using RunIntoBuffers = GpuPreviewTest;

// The fixture fills each buffer with -7, so one differing float is enough to show a write.
bool untouched(const MHWRender::MVertexBuffer* b) {
    for (float v : mayastandin::vertexBufferFloats(*b))
        if (v != -7.0f) return false;
    return true;
}

// The patch graph with its width node taken out: length feeds the output.
std::string graphWithoutWidth(nlohmann::json graph) {
    // The graph came in by value, so the edits below leave the patch's own document as it was.
    auto& nodes = graph["nodes"];
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if ((*it)["name"] == "width") {
            // Erasing invalidates the iterator, so the loop has to end here.
            nodes.erase(it);
            break;
        }
    nlohmann::json connections = nlohmann::json::array();
    for (const auto& c : graph["connections"]) {
        // Links into the width node are dropped and links out of it start at length instead:
        // length to width to output becomes length to output.
        if (c["to"] == "width") continue;
        nlohmann::json k = c;
        if (k["from"] == "width") k["from"] = "length";
        connections.push_back(k);
    }
    graph["connections"] = connections;
    return graph.dump();
}

// With tangents null, runIntoBuffers takes the frames as absent, so the normals bound here must
// keep their fill.
TEST_F(RunIntoBuffers, NormalsWithoutTangentsWriteOnlyThePositions) {
    QV_NEED_GL();
    makePreview();
    const uint32_t points = shownPoints();
    ViewportLines l = lines(points, false, false);
    l.normals = buffer(MHWRender::MGeometry::kNormal, 3, points);
    PreviewBuffers out;
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    EXPECT_FALSE(untouched(l.positions));
    EXPECT_TRUE(untouched(l.normals));
    EXPECT_EQ(out.positions, nullptr) << "OpenGL hands back no buffers of its own";
    EXPECT_EQ(preview->vp2Buffer, "OpenGL buffer " + std::to_string(openGLBufferName(l.positions)));
    // The text for a null change set: setBase had no list of changed strands to give for this run.
    EXPECT_EQ(preview->baseChanges, "unknown");
}

TEST_F(RunIntoBuffers, FramesAndWidthsGoToTheirBuffers) {
    QV_NEED_GL();
    makePreview();
    const uint32_t points = shownPoints();
    ViewportLines l = lines(points);
    PreviewBuffers out;
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    for (const MHWRender::MVertexBuffer* b : {l.positions, l.normals, l.tangents, l.widths}) EXPECT_FALSE(untouched(b));
    EXPECT_TRUE(preview->bounds.valid);
    // The grown bounds are computed with 2 where the plain ones use 1, and must enclose them on
    // all three axes.
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(preview->grownBounds.minimum[k], preview->bounds.minimum[k]);
        EXPECT_GE(preview->grownBounds.maximum[k], preview->bounds.maximum[k]);
    }
}

TEST_F(RunIntoBuffers, APlanWritingNoWidthsLeavesTheWidthStream) {
    QV_NEED_GL();
    // The graph is replaced before the preview is made and the points are counted, so both work
    // from the version without widths.
    setText(patch.nodes.shape, "graph", graphWithoutWidth(patch.document.at("graph")));
    makePreview();
    const uint32_t points = shownPoints();
    ViewportLines l = lines(points);
    PreviewBuffers out;
    ASSERT_TRUE(preview->evaluateLines(*shape, l, out)) << preview->whyLines;
    EXPECT_EQ(preview->stages, "interpolate length");
    EXPECT_FALSE(untouched(l.positions));
    // A width buffer is bound, but the plan's writesWidths() is false, so no target is set for it.
    EXPECT_TRUE(untouched(l.widths));
}

TEST_F(RunIntoBuffers, RefusalsNameWhatIsWrong) {
    QV_NEED_GL();
    makePreview();
    const uint32_t points = shownPoints();
    PreviewBuffers out;
    // One point too many is enough for a refusal, since the counts must be equal.
    ViewportLines other = lines(points + 1);
    EXPECT_FALSE(preview->evaluateLines(*shape, other, out));
    EXPECT_EQ(preview->whyLines, "the strands drawn are not the graph's output");
    // Buffers whose handles carry no name.
    static const uint32_t noName = 0;
    ViewportLines unnamed = lines(points);
    // The handles are not null but lead to the name 0, which reaches the name check rather than
    // the null-handle path. Being static, the zero outlives the test body, as the fixture's
    // buffers do.
    for (MHWRender::MVertexBuffer* b : {unnamed.positions, unnamed.normals, unnamed.tangents})
        b->resourceHandle(const_cast<uint32_t*>(&noName), points);
    EXPECT_FALSE(preview->evaluateLines(*shape, unnamed, out));
    EXPECT_EQ(preview->whyLines, "the viewport's buffers have no OpenGL names");
    // The line streams' own name for the positions is enough without frames.
    ViewportLines named = unnamed;
    // Without frames only the positions need a name, so the zero handles left on this line item no
    // longer matter.
    named.normals = named.tangents = nullptr;
    // The fixture owns the buffer made here until TearDown, so its name stays valid for the run.
    named.positionsName = openGLBufferName(lines(points, false, false).positions);
    EXPECT_TRUE(preview->evaluateLines(*shape, named, out)) << preview->whyLines;
    EXPECT_EQ(preview->whyLines, "");
    // The two refusals above are not counted, only the run that succeeded.
    EXPECT_EQ(preview->runs, 1u);
}

}  // namespace
}  // namespace quorvane::maya::testing
