/*
 * Checks the shape nodes first as registry entries and then as parts of a working graph. The
 * registry test compares two listings of the built-in types by name. The graph test grows strands
 * from nine hand-made guides on a small scalp, loads the node chain from JSON, and measures what
 * comes out of the last node. It then evaluates again to see that an unchanged graph reuses its
 * result.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Order has no meaning, since the test copies the names into a set. A new shape node has to be
// added here by hand to be covered.
const char* const kShapeTypes[] = {"Cull",           "Smooth",        "ToStrands", "Twist",  "Sculpt",
                                   "Length",         "Output",        "Resample",  "Width",  "SelfCollide",
                                   "Bend",           "Direction",     "Transform", "Mirror", "MeshCut",
                                   "BlendNeighbors", "RestoreLength", "Subdivide"};

// The category is held in two places, the builtin node table and the OperatorInfo given at
// registration, and this test keeps them equal. It compares them with each other, not with
// "shape", because SelfCollide registers under "collide".
TEST(ShapeFamily, EveryTypeIsBuiltInUnderItsMenuCategory) {
    const OperatorRegistry& registry = OperatorRegistry::builtin();
    std::set<std::string> shape(std::begin(kShapeTypes), std::end(kShapeTypes));
    std::size_t found = 0;
    for (const BuiltinNodeType& type : builtinNodeTypes()) {
        if (!shape.count(type.type)) continue;
        ++found;
        const OperatorInfo* info = registry.info(type.type);
        // An ASSERT, as the next lines dereference info.
        ASSERT_NE(info, nullptr) << type.type;
        EXPECT_EQ(info->category, type.category) << type.type;
        EXPECT_FALSE(info->description.empty()) << type.type;
        EXPECT_EQ(registry.create(type.type)->typeName(), type.type);
    }
    // Types outside the list are skipped in the loop, so a listed name the table lacks would go
    // unnoticed without this count. A type appearing twice in the table would fail it too.
    EXPECT_EQ(found, shape.size());
}

// Scalp, Guides, Scatter, Interpolate, Length, Width, Resample, Output.
const char* const kGraph = R"({
  "version": 1,
  "nodes": [
    {"name": "scalp", "type": "Scalp"},
    {"name": "guides", "type": "Guides"},
    {"name": "scatter", "type": "Scatter", "params": {"density": 40.0}},
    {"name": "interpolate", "type": "Interpolate"},
    {"name": "length", "type": "Length", "params": {"keep": 0.5}},
    {"name": "width", "type": "Width"},
    {"name": "resample", "type": "Resample", "params": {"segments": 6}},
    {"name": "output", "type": "Output"}
  ],
  "connections": [
    {"from": "scalp", "to": "scatter", "input": "scalp"},
    {"from": "scatter", "to": "interpolate", "input": "strands"},
    {"from": "guides", "to": "interpolate", "input": "guides"},
    {"from": "scalp", "to": "interpolate", "input": "scalp"},
    {"from": "interpolate", "to": "length", "input": "strands"},
    {"from": "length", "to": "width", "input": "strands"},
    {"from": "width", "to": "resample", "input": "strands"},
    {"from": "resample", "to": "output", "input": "strands"}
  ],
  "output": "output"
})";

// The expected numbers follow from the graph: Length keeps 0.5 and Resample makes 6 segments, so
// strands have 7 points and about half the guides' length.
TEST(ShapeFamily, AGrownGraphLoadsFromJsonAndEvaluates) {
    auto scalp = std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(4, [](float, float) { return 0.0f; }));
    auto guides = std::make_shared<GuideSet>();
    uint64_t id = 1;
    for (const float x : {-0.6f, 0.0f, 0.6f}) {
        for (const float y : {-0.6f, 0.0f, 0.6f}) {
            // The grid position is moved to the closest scalp point, so the guide starts on the
            // surface and its root record matches its first point.
            const SurfacePoint hit = scalp->closestPoint(Vec3f(x, y, 0.0f));
            std::vector<Vec3f> points;
            // Four steps of (0.05, 0, 0.25) end at (0.2, 0, 1) from the root, a straight guide of
            // length sqrt(0.04 + 1). The length check below uses half of that.
            for (int k = 0; k < 5; ++k)
                points.push_back(hit.position + Vec3f(0.05f * float(k), 0.0f, 0.25f * float(k)));
            Guide& g = guides->addGuide(id++, points);
            g.root = hit.root;
        }
    }
    // The context keeps a plain pointer to this object, so it has to outlive both evaluations.
    ExternalInputs externals;
    externals.set("scalp", NodeValue{scalp}, 11);
    externals.set("guides", NodeValue{std::shared_ptr<const GuideSet>(guides)}, 12);
    EvalContext context;
    context.externals = &externals;
    context.viewport = false;

    GraphDocument document = loadGraphJson(kGraph);
    // Id 0 stands for no output node.
    ASSERT_NE(document.output, 0u);
    const NodeValue value = document.graph.evaluate(document.output, context);
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
    ASSERT_TRUE(strands);
    // Guards the loop below, which would pass without checking anything on an empty set.
    ASSERT_GT(strands->strandCount(), 20u);
    std::string fault;
    EXPECT_TRUE(strands->validate(&fault)) << fault;
    for (std::size_t s = 0; s < strands->strandCount(); ++s) {
        ASSERT_EQ(strands->strandPointCount(s), 7u);
        const Vec3f* p = strands->strandPoints(s);
        float length = 0.0f;
        // Sums the six segments of the seven points; the count asserted above keeps p[6] inside
        // the strand.
        for (std::size_t k = 1; k < 7; ++k) length += (p[k] - p[k - 1]).length();
        // Half the guides' length (about 1.01), give or take the interpolation.
        EXPECT_NEAR(length, 0.5f * std::sqrt(0.04f + 1.0f), 0.05f) << s;
        // Width's default profile: widest at the root, narrowing to the tip.
        const float* w = strands->widths().data() + strands->strandBegin(s);
        EXPECT_GT(w[0], w[6]);
        for (int k = 0; k < 7; ++k) EXPECT_TRUE(std::isfinite(w[k]) && w[k] > 0.0f);
    }
    // A second evaluation of the unchanged graph hands the cached result on.
    const NodeValue again = document.graph.evaluate(document.output, context);
    // Compares addresses, not contents: an equal but recomputed set would fail.
    EXPECT_EQ(strandsFromValue(&again).get(), strands.get());
}

}  // namespace
}  // namespace quorvane
