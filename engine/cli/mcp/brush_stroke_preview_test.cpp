// A scripted comb drag on the shipped example through the session's stroke
// host, pictured before and after (the PNGs are left in the build tree for a
// person to look at), then undone and redone.

#include "preview_render.h"

#include <quorvane/tools/brush_tool.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/tools/tool_view.h>

#include <gtest/gtest.h>

#include <fstream>

namespace quorvane {
namespace {

std::vector<uint8_t> picture(GroomSession& session, const char* file) {
    ViewRequest request;
    request.density = 0.5f;
    const ViewResult& view = session.view(request);
    EXPECT_NE(view.strands(), nullptr);
    cli::PreviewOptions options;
    options.size = 256;
    options.views = {"top"};
    const cli::PreviewImage image = cli::renderPreview(session.scalp().get(), view.strands().get(), options);
    std::ofstream(std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.png.data()), static_cast<std::streamsize>(image.png.size()));
    return image.png;
}

TEST(BrushStrokePreview, ACombDragChangesThePictureAndUndoesExactly) {
    GroomScene scene(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    GroomSession& session = *scene.session;
    SessionStrokeHost host(session);
    // Looking down -y at the patch (x and z from -5 to 5 under 200 pixels,
    // y from 10 to 12 between the near plane at 20 and the far plane at 0).
    std::array<double, 16> m{};
    m[0] = 1.0 / 6.0;
    m[9] = -1.0 / 6.0;
    m[6] = -0.1;
    m[14] = 1.0;
    m[15] = 1.0;
    const ToolView view(m, 200.0, 200.0);

    // The example's guides as a hierarchy the brushes edit.
    GuideHierarchy guides;
    guides.addGuides(guides.addGroup("primary", 0), *scene.file.data.guides, TubeProfile());
    session.setHierarchyJson(guides.toJson());
    const std::vector<uint8_t> before = picture(session, "brush_stroke_before.png");
    BrushTool tool;
    tool.settings.parseBrushKind("comb");
    tool.settings.screen_radius = 60.0f;
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i <= 20; ++i) points.emplace_back(100.0f + 3.0f * static_cast<float>(i), 100.0f);
    ASSERT_TRUE(tool.stroke(host, view, points, 1.0f, 0, nullptr));
    ASSERT_EQ(host.edits().size(), 1u);
    EXPECT_EQ(host.edits()[0].label, "comb");
    const std::vector<uint8_t> after = picture(session, "brush_stroke_after.png");
    EXPECT_NE(after, before);

    ASSERT_TRUE(host.undo());
    EXPECT_EQ(picture(session, "brush_stroke_undone.png"), before);
    ASSERT_TRUE(host.redo());
    EXPECT_EQ(picture(session, "brush_stroke_redone.png"), after);
}

}  // namespace
}  // namespace quorvane
