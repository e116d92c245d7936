// Grouping on the shipped example: every edited text loads, and a session
// evaluates the grouped graph as the graph it was grouped from.

#include <quorvane/nodes/graph_edit.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/strand_set.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace quorvane {
namespace {

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool sameStrands(const StrandSet& a, const StrandSet& b) {
    return a.strandCount() == b.strandCount() && sameBytes(a.positions(), b.positions()) &&
           sameBytes(a.widths(), b.widths()) && sameBytes(a.ids(), b.ids()) && a.contentHash() == b.contentHash();
}

std::shared_ptr<const StrandSet> viewed(GroomSession& session, const std::string& node) {
    ViewRequest request;
    request.viewNode = node;
    return session.view(request).sourceStrands;
}

TEST(CompoundExample, EditedTextsLoad) {
    const GroomFile groom = readGroomFile(kExample);
    GraphEdit edit(groom.data.graphJson);
    const std::string clump = edit.addNode("Clump");
    edit.connect("interpolate", clump, "strands");
    edit.connectByHand("guides", clump, "centers");
    loadGraphJson(edit.toJson());
    edit.connect(clump, "length", "strands");
    edit.checkConnections();
    loadGraphJson(edit.toJson());
    const std::string group = edit.collapse({"length", "width", clump});
    loadGraphJson(edit.toJson());
    edit.expand(group);
    loadGraphJson(edit.toJson());
    GraphEdit flat(edit);
    flat.collapse({"length", "width"});
    flat.flattenCompounds();
    loadGraphJson(flat.toJson());
    edit.renameNode(clump, "tuft");
    edit.removeNode("tuft");
    edit.completeParams();
    loadGraphJson(edit.toJson());
}

TEST(CompoundExample, AGroupEvaluatesAsTheNodesItHolds) {
    const GroomFile groom = readGroomFile(kExample);
    GraphEdit edit(groom.data.graphJson);
    EXPECT_EQ(edit.collapse({"length", "width"}, "compound1"), "compound1");

    GroomData plainData = groom.data;
    GroomSession plain(std::move(plainData));
    GroomData groupedData = groom.data;
    groupedData.graphJson = edit.toJson();
    GroomSession grouped(std::move(groupedData));

    const auto ungroupedStrands = plain.evaluate(1.0f, 0.0);
    const auto groupedStrands = grouped.evaluate(1.0f, 0.0);
    ASSERT_TRUE(ungroupedStrands && groupedStrands);
    EXPECT_GT(groupedStrands->strandCount(), 0u);
    EXPECT_TRUE(sameStrands(*ungroupedStrands, *groupedStrands));

    const auto width = viewed(plain, "width");
    const auto compound = viewed(grouped, "compound1");
    ASSERT_TRUE(width && compound);
    EXPECT_TRUE(sameStrands(*width, *compound));

    // The held nodes' times add up under the group's name.
    std::map<std::string, double> times;
    for (const auto& entry : grouped.nodeTimes()) times[entry.first] = entry.second;
    ASSERT_TRUE(times.count("compound1") && times.count("compound1/length") && times.count("compound1/width"));
    EXPECT_DOUBLE_EQ(times["compound1"], times["compound1/length"] + times["compound1/width"]);
}

}  // namespace
}  // namespace quorvane
