// A render in curves mode says in the render log each input it went on
// without: a simulation bake or a guide cache it could not read, by file.

#include "curves_translator_fixture.h"
#include "node_scene.h"

#include <string>

namespace quorvane::maya::testing {
namespace {

using CurvesUnreadInputsTest = CurvesTranslatorTest;

TEST_F(CurvesUnreadInputsTest, EachBakeAndGuideCacheItCannotReadIsInTheRenderLog) {
    const std::string bake = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/translator_missing_bake.abc";
    const std::string cache = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/translator_missing_guides.abc";
    setText(path.node(), "simCaches", R"({"sim":{"file":")" + bake + R"(","object":"sim"}})");
    setText(path.node(), "guideCache", cache);
    aistandin::clearLog();
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, message("rendering without simCaches: sim: ")),
              1u);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, bake), 1u) << "names the bake's file";
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, message("rendering without guideCache: ")), 1u);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, cache), 1u) << "names the guide cache";

    // Readable again (nothing to read): the next render says nothing.
    setText(path.node(), "simCaches", "");
    setText(path.node(), "guideCache", "");
    aistandin::clearLog();
    ASSERT_TRUE(session->update(path));
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Warning, "rendering without"), 0u);
}

}  // namespace
}  // namespace quorvane::maya::testing
