/*
 * Builds the fixtures the node tests run on. A test takes an operator from the shared registry,
 * feeds it generated strands and evaluates it in a scene whose context carries the scalp and
 * collects notes. The flat scalp and the registry are built once and shared as const, while strand
 * sets and operators are new on each call, so a test may change those freely. The strand builders
 * use fixed arithmetic instead of a random source, so results can be compared bit for bit between
 * runs.
 */
#pragma once

// Shared fixtures of the card-family node tests: the family's own registry
// (until the family is switched on), a flat scalp with rooted strands, and
// an evaluation scene holding the external inputs.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace card_testing {

inline const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerFlowOperator(out);
        registerFlyawayOperator(out);
        registerTangleOperator(out);
        registerStaticOperator(out);
        registerCurlOperator(out);
        registerBraidOperator(out);
        registerWetOperator(out);
        registerCardsOperator(out);
        return out;
    }();
    return r;
}

// The type must be one registered above, because the result is used without a check. Defaults go
// in here, so a test sets just the parameters it is about.
inline std::unique_ptr<Operator> make(const std::string& type) {
    std::unique_ptr<Operator> op = registry().create(type);
    op->applyDefaults();
    return op;
}

inline std::shared_ptr<const ScalpMesh> flatScalp() {
    static const auto scalp =
        std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(8, [](float, float) { return 0.0f; }));
    return scalp;
}

// count rooted strands of `points` points standing up from the flat scalp,
// leaning a little in x, ids from 100.
inline std::shared_ptr<StrandSet> standing(std::size_t count, int points, float length = 0.5f) {
    const ScalpMesh& scalp = *flatScalp();
    auto set = std::make_shared<StrandSet>();
    for (std::size_t s = 0; s < count; ++s) {
        // Steps of 7 put neighbouring strands on triangles apart from each other. The index wraps
        // at the triangle count, so a count above that reuses roots.
        const StrandRoot root{static_cast<int32_t>((s * 7) % scalp.triangles.size()), 0.25f, 0.25f};
        const Vec3f p = scalp.positionAt(root);
        std::vector<Vec3f> line;
        for (int j = 0; j < points; ++j) {
            // A single point takes t = 0, which avoids 0/0. With five points t runs 0, 0.25, 0.5,
            // 0.75, 1, and the x lean at t = 0.5 is 0.05.
            const float t = points > 1 ? float(j) / float(points - 1) : 0.0f;
            line.push_back(p + Vec3f(0.2f * t * t, 0.05f * t * float(s % 3), length * t));
        }
        set->addStrand(100 + s, line, std::vector<float>(points, 0.01f), root);
    }
    return set;
}

// count rooted strands at distinct roots spread over the flat scalp.
inline std::shared_ptr<StrandSet> scattered(std::size_t count, int points, float length = 0.5f) {
    const ScalpMesh& scalp = *flatScalp();
    auto set = std::make_shared<StrandSet>();
    for (std::size_t s = 0; s < count; ++s) {
        const float a = float((s * 2654435761u) % 1000003u) / 1000003.0f;
        const float b = float((s * 40503u + 17u) % 999983u) / 999983.0f;
        // Both a and b lie in [0, 1), so the points stay within 0.95 of the centre on each axis.
        const Vec3f at(-0.95f + 1.9f * a, -0.95f + 1.9f * b, 0.0f);
        const StrandRoot root = scalp.closestPoint(at).root;
        std::vector<Vec3f> line;
        for (int j = 0; j < points; ++j) {
            const float t = points > 1 ? float(j) / float(points - 1) : 0.0f;
            line.push_back(at + Vec3f(0.2f * t * t * a, 0.1f * t * b, length * t));
        }
        set->addStrand(1000 + 3 * s, line, std::vector<float>(points, 0.01f), root);
    }
    return set;
}

struct Scene {
    ExternalInputs externals;
    NotesSink notes;
    EvalContext context;
    explicit Scene(std::shared_ptr<const ScalpMesh> scalp = flatScalp()) {
        if (scalp) externals.set("scalp", NodeValue{scalp}, 1);
        // The context keeps the addresses of this scene's own members, so the scene must outlive
        // each use of its context, and a copied scene would still point into the first one.
        context.externals = &externals;
        context.notesSink = &notes;
    }
};

inline std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// Compares bits without tolerance, so 0.0 and -0.0 differ. The count check runs first and bounds
// the read; how points divide into strands isn't compared.
inline bool samePositions(const StrandSet& a, const StrandSet& b) {
    return a.pointCount() == b.pointCount() &&
           std::memcmp(a.positions().data(), b.positions().data(), a.pointCount() * sizeof(Vec3f)) == 0;
}

// name, help text and the version-1 default where one was changed.
struct ParamRow {
    const char* name;
    const char* help;
};

inline void expectParams(const Operator& op, const std::vector<ParamRow>& rows) {
    const std::vector<ParamSpec> specs = op.paramSpecs();
    // A fatal assertion leaves the function here, so the loop can't index past the end of the
    // shorter list.
    ASSERT_EQ(specs.size(), rows.size()) << op.typeName();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(specs[i].name, rows[i].name) << op.typeName() << " " << i;
        EXPECT_EQ(specs[i].description, rows[i].help) << op.typeName() << " " << rows[i].name;
    }
}

inline MapRef attributeMap(const std::string& name, float lo = 0.0f, float hi = 1.0f) {
    MapRef ref;
    ref.source = MapRef::Source::Attribute;
    ref.name = name;
    ref.min = lo;
    ref.max = hi;
    return ref;
}

}  // namespace card_testing
}  // namespace quorvane
