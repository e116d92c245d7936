#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/tube_edit.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// Copying or walking a parsed value recurses: every guide reader refuses a
// deep text before parsing it, wherever the depth sits.
TEST(GuideJsonDepth, DeepTextsAreRefusedBeforeParsing) {
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    struct Case {
        const char* reader;
        std::string text;
        std::function<void(const std::string&)> read;
        const char* message;
    };
    const auto hierarchy = [](const std::string& t) { GuideHierarchy::fromJson(t); };
    const auto tube = [](const std::string& t) { applyTubeEdit(TubeProfile{}, t, 1.0f, 0); };
    const Case cases[] = {
        {"hierarchy groups", R"({"groups":)" + deep + "}", hierarchy,
         "invalid guide data: the text nests deeper than 512 levels"},
        {"hierarchy guide", R"({"guides":[{"id":1,"points":)" + deep + "}]}", hierarchy,
         "invalid guide data: the text nests deeper than 512 levels"},
        {"tube width", R"({"width":)" + deep + "}", tube, "tube: the text nests deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        try {
            c.read(c.text);
            ADD_FAILURE() << c.reader;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.reader;
        }
    }
}

}  // namespace
}  // namespace quorvane
