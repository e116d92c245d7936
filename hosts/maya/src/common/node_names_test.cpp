#include "common/node_names.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

TEST(NodeNames, CleanNodeNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"1abc", "_1abc"}, {"", "_"}, {"a-b", "a_b"}, {"Hair01", "Hair01"}, {"_x y", "_x_y"}, {"\xc3\xa9t\xc3\xa9", "__t__"}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(cleanNodeName(text), expected) << text;
}

TEST(NodeNames, ChannelAttributeNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"clump id", "qvClump_id"}, {"width", "qvWidth"}, {"_tip", "qv_tip"}, {"3d", "qv3d"}, {"", "qv"}, {"a.b", "qvA_b"}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(channelAttributeName(text), expected) << text;
}

TEST(NodeNames, ExportObjectNames) {
    EXPECT_EQ(exportObjectName("a:b|c/d"), "a_b_c_d");
    EXPECT_EQ(exportObjectName("groom1"), "groom1");
}

}  // namespace
}  // namespace quorvane::maya
