/*
 * Drives the BlendNeighbors and RestoreLength operators through a small registry, as a graph
 * would: build strands on a grid scalp, set parameters, evaluate, then look at the output strands.
 * For BlendNeighbors the tests also read the neighbour lists the operator caches, which are looked
 * up by the identity of the output set, so an output must be kept alive while its lists are
 * fetched. Operators are created per test or per case, while the registry and the two scalps are
 * shared statics. RestoreLength runs without any scalp and is checked both as a full run and as an
 * incremental one, which must agree byte for byte.
 */
#include <quorvane/ops/blend_neighbors.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built once on first use and shared by the tests. It holds factories, so parameters and caches
// set on a created operator do not leak from one test to the next.
const OperatorRegistry& blendRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerBlendNeighborsOperator(r);
        registerRestoreLengthOperator(r);
        return r;
    }();
    return registry;
}

// Pointer identity matters in what comes back: several tests compare it with the input's pointer
// to tell an input handed on from an equal copy.
std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// Compares floats more strictly than ==, which takes 0 and -0 for equal and a NaN for unequal to
// itself. The memcpy reads the bits without breaking the aliasing rules.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One shared mesh at height 0, so the roots that row() computes belong to the same scalp that a
// default Scene hands to the operator.
std::shared_ptr<const ScalpMesh> flatScalp() {
    static const auto scalp =
        std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(4, [](float, float) { return 0.0f; }));
    return scalp;
}

// A scalp whose root normals differ from place to place. On the flat one, turning a neighbour's
// shape from one normal to the other would change nothing.
std::shared_ptr<const ScalpMesh> bumpyScalp() {
    static const auto scalp = std::make_shared<const ScalpMesh>(scalp_testing::bumpyGrid(4));
    return scalp;
}

// Bundles a context with the external inputs it points at. The context holds the address of this
// object's own externals, so a Scene has to stay where it was built while an operator uses it.
struct Scene {
    ExternalInputs externals;
    EvalContext context;
    explicit Scene(std::shared_ptr<const ScalpMesh> scalp = flatScalp()) {
        externals.set("scalp", NodeValue{scalp}, 1);
        context.externals = &externals;
    }
};

// A strand rooted at (x, y) on the scalp, leaning by `lean` along x, 4 points.
void addStanding(StrandSet& set, const ScalpMesh& scalp, uint64_t id, float x, float y, float lean,
                 std::size_t points = 4) {
    // The given (x, y) is projected to the nearest scalp point. The strand starts at that position
    // and stores the matching root, which keeps root and first point consistent.
    const SurfacePoint hit = scalp.closestPoint(Vec3f(x, y, 0.0f));
    std::vector<Vec3f> line;
    for (std::size_t j = 0; j < points; ++j) {
        // Runs from 0 at the root to 1 at the tip, so at least two points are needed: one point
        // would divide by zero.
        const float s = float(j) / float(points - 1);
        // The lean grows with the square of s, which bends the strand instead of tilting it. With
        // a lean of 0.9 and 4 points the x offsets are 0, 0.1, 0.4 and 0.9, while the height rises
        // evenly to 1.
        line.push_back(hit.position + Vec3f(lean * s * s, 0.0f, s));
    }
    set.addStrand(id, line, {}, hit.root);
}

// Strand i gets id 10 + i and a lean of 0.1 * i, so no two strands of a row have the same shape.
// The ids differ from the indices on purpose of telling them apart: the neighbour lists checked
// below hold indices.
std::shared_ptr<const StrandSet> row(const std::vector<float>& xs) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < xs.size(); ++i) addStanding(*set, *flatScalp(), 10 + i, xs[i], 0.1f, 0.1f * float(i));
    return set;
}

// The lookup failing is recorded without stopping the test, and the result is then null, so a
// caller that goes on to read the state should assert on it first.
std::shared_ptr<const BlendNeighborsState> stateOf(const Operator& op, const std::shared_ptr<const StrandSet>& out) {
    std::shared_ptr<const BlendNeighborsState> state;
    EXPECT_TRUE(cachedNeighboursOf(op, out, state));
    return state;
}

// The lists of all strands lie end to end in ids, and offsets has one entry more than there are
// strands. Lists of 1, 1, 1, 2, 0 and 1 entries give offsets 0, 1, 2, 3, 5, 5, 6, so strand 3 owns
// entries 3 and 4 and strand 4 owns none.
std::vector<uint32_t> neighboursOf(const BlendNeighborsState& state, std::size_t i) {
    return std::vector<uint32_t>(state.ids.begin() + state.offsets[i], state.ids.begin() + state.offsets[i + 1]);
}

TEST(BlendNeighborsNode, RegistrationAndParams) {
    const OperatorInfo* info = blendRegistry().info("BlendNeighbors");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "deform");
    EXPECT_EQ(info->description, "Pulls each strand toward its neighbours' shape for a coherent flow.");
    EXPECT_EQ(info->keywords, "coherent flow neighbours");
    std::unique_ptr<Operator> op = blendRegistry().create("BlendNeighbors");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->role(), "shape");
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"scalp", "parts"}));
    // The external inputs depend on the parameters: with parts ignored the operator no longer
    // names them as something it reads.
    op->params().set("respectParts", ParamValue{false});
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"neighbors", "Nearest strands (by root, of those every preview holds) each strand blends toward, 1-16"},
        {"strength", "How far each strand moves toward its neighbours' mean shape, 0-1 (mappable)"},
        {"profile", "Amount along the length, root to tip"},
        {"preserveLength", "Scale the blended strand back to its own length"},
        {"respectParts", "Never blend with a strand across a part"},
        {"regionChannel",
         "Channel numbering each strand's region (an Interpolate's regionMap writes region): strands blend only with "
         "strands of their own region; empty, or a channel the strands lack: across regions"},
    };
    // Fatal, because the loop below indexes specs by the number of expected rows.
    ASSERT_EQ(specs.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(specs[k].name, rows[k].first);
        EXPECT_EQ(specs[k].description, rows[k].second);
        // Index 1 is strength, the one parameter here that may be driven by a map.
        EXPECT_EQ(specs[k].mappable(), k == 1) << specs[k].name;
    }
    EXPECT_EQ(std::get<int64_t>(specs[0].defaultValue), 4);
    EXPECT_EQ(specs[0].max, 16.0);
    EXPECT_TRUE(specs[3].advanced);
    EXPECT_EQ(specs[5].channel, ChannelUse::Reads);
    EXPECT_TRUE(specs[5].channelOptional);
    // Evaluating with no inputs at all has to throw. If it returns instead, ADD_FAILURE reports
    // it, and the text is compared in full because users see it.
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "BlendNeighbors: strands input not connected");
    }
}

TEST(BlendNeighborsNode, NothingToBlendHandsTheInputOn) {
    Scene scene;
    std::unique_ptr<Operator> op = blendRegistry().create("BlendNeighbors");
    // With no strand or a single one there is no neighbour to blend with. The very input set comes
    // back, yet a neighbour record is still kept for it: offsets {0} for no strands and {0, 0} for
    // one.
    for (const std::size_t count : {std::size_t(0), std::size_t(1)}) {
        const auto in = row(std::vector<float>(count, 0.0f));
        const auto out = outOf(op->evaluate(scene.context, {NodeValue{in}}));
        EXPECT_EQ(out.get(), in.get());
        const auto state = stateOf(*op, out);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->offsets, std::vector<uint32_t>(count + 1, 0));
        EXPECT_TRUE(state->ids.empty());
    }
    // Strength 0 also hands the input on, but by a path that records no neighbours, so the lookup
    // below fails although the pointer is the one evaluate returned.
    op->params().set("strength", ParamValue{0.0});
    const auto in = row({0.0f, 0.2f});
    EXPECT_EQ(outOf(op->evaluate(scene.context, {NodeValue{in}})).get(), in.get());
    std::shared_ptr<const BlendNeighborsState> state;
    EXPECT_FALSE(cachedNeighboursOf(*op, in, state));
    EXPECT_FALSE(state);
}

TEST(BlendNeighborsNode, TheCacheFollowsItsOutputOnlyWhileItLives) {
    Scene scene;
    std::unique_ptr<Operator> op = blendRegistry().create("BlendNeighbors");
    const auto in = row({0.0f, 0.2f, 0.4f});
    auto out = outOf(op->evaluate(scene.context, {NodeValue{in}}));
    std::shared_ptr<const BlendNeighborsState> state;
    // The key is the output set, so neither the input of the same run nor a null pointer finds the
    // record.
    EXPECT_FALSE(cachedNeighboursOf(*op, in, state));
    EXPECT_FALSE(cachedNeighboursOf(*op, nullptr, state));
    ASSERT_TRUE(cachedNeighboursOf(*op, out, state));
    // Three strands make four offsets.
    EXPECT_EQ(state->offsets.size(), 4u);
    // Another node type never answers.
    std::unique_ptr<Operator> other = blendRegistry().create("RestoreLength");
    std::shared_ptr<const BlendNeighborsState> none;
    EXPECT_FALSE(cachedNeighboursOf(*other, out, none));
    // The affect mix replaces the output: the key moves with it.
    auto replacement = std::make_shared<const StrandSet>(*out);
    // Moves the record's key from the old output to the new one. Afterwards the old set must miss
    // even though it is still alive.
    op->reuseCache(out, replacement);
    EXPECT_FALSE(cachedNeighboursOf(*op, out, none));
    EXPECT_TRUE(cachedNeighboursOf(*op, replacement, none));
    // Once the output dies nothing matches, even a new set at the same address.
    out.reset();
    replacement.reset();
    auto reborn = std::make_shared<const StrandSet>(*in);
    // The earlier successful lookup filled this pointer. Clearing it lets the last check show that
    // a failed lookup leaves it empty.
    none.reset();
    EXPECT_FALSE(cachedNeighboursOf(*op, reborn, none));
    EXPECT_FALSE(none);
}

TEST(BlendNeighborsNode, NeighbourListsKeepToRegionsPreviewAndParts) {
    Scene scene;
    std::unique_ptr<Operator> op = blendRegistry().create("BlendNeighbors");
    // Two neighbours are allowed, so a shorter list below means that the region, the preview share
    // or a part ruled strands out, not the limit.
    op->params().set("neighbors", ParamValue{int64_t(2)});
    auto set = std::make_shared<StrandSet>(*row({-0.3f, -0.2f, -0.1f, 0.1f, 0.25f, 0.45f}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A negative region is a region like any other: strands 0 and 1 share -1 and pair with each
    // other. NaN equals nothing, itself included, so strand 4 belongs with no one.
    set->addStrandChannel("region", -1.0f) = {-1.0f, -1.0f, 2.0f, 2.0f, nan, 2.0f};
    // Strand 3 gets a preview value of 0. That bars it from other strands' lists, but it still
    // gets a list of its own.
    set->addStrandChannel("_preview", 1.0f) = {1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    const std::shared_ptr<const StrandSet> in = set;
    const auto out = outOf(op->evaluate(scene.context, {NodeValue{in}}));
    const auto state = stateOf(*op, out);
    ASSERT_TRUE(state);
    EXPECT_EQ(neighboursOf(*state, 0), std::vector<uint32_t>{1});
    EXPECT_EQ(neighboursOf(*state, 1), std::vector<uint32_t>{0});
    // Region 2: strand 3 is below the preview share, never a neighbour but still blended.
    EXPECT_EQ(neighboursOf(*state, 2), std::vector<uint32_t>{5});
    // Nearest first: strand 3 sits at x = 0.1, strand 2 is 0.2 away and strand 5 is 0.35 away.
    // Strand 4 is nearer than both but has no region.
    EXPECT_EQ(neighboursOf(*state, 3), (std::vector<uint32_t>{2, 5}));
    EXPECT_EQ(neighboursOf(*state, 5), std::vector<uint32_t>{2});
    // NaN: alone, unchanged.
    EXPECT_TRUE(neighboursOf(*state, 4).empty());
    // Exact equality, not a tolerance: a strand without neighbours must keep its points untouched
    // rather than pass through arithmetic that could round them.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out->strandPoints(4)[k], in->strandPoints(4)[k]);
    for (std::size_t i = 0; i < 6; ++i) {
        float sum = 0.0f;
        for (uint32_t e = state->offsets[i]; e < state->offsets[i + 1]; ++e) sum += state->weights[e];
        // Weights add up to 1 for a strand that has neighbours. An empty list has no weights, so
        // its sum stays 0 and is not checked.
        if (state->offsets[i + 1] > state->offsets[i]) {
            EXPECT_NEAR(sum, 1.0f, 1e-6f);
        }
        // There is a record for each strand, including strand 4 without neighbours. On the flat
        // scalp it is the unit vector pointing straight up.
        EXPECT_EQ(state->records[i], Vec3f(0.0f, 0.0f, 1.0f));
    }
    // A missing or mis-sized channel, or an empty name: one region for all.
    for (const char* name : {"", "missing"}) {
        op->params().set("regionChannel", ParamValue{std::string(name)});
        const auto across = stateOf(*op, outOf(op->evaluate(scene.context, {NodeValue{in}})));
        // Across regions strand 2 at x = -0.1 takes strand 1 at 0.1 away, then strand 0 at 0.2.
        // Strand 3 is also 0.2 away but is kept out by its preview value. The parameter stays at
        // the missing channel after the loop, so the part checks below run across regions too.
        EXPECT_EQ(neighboursOf(*across, 2), (std::vector<uint32_t>{1, 0})) << name;
    }

    // Strands on the two sides of one part never pair while respectParts is on.
    PartSet parts;
    // Along y through x = 0 on the 4 x 4 grid: vertices (2, 0) to (2, 4).
    parts.parts.push_back(
        {"mid", {StrandRoot{2 * (0 * 4 + 2), 0.0f, 0.0f}, StrandRoot{2 * (3 * 4 + 2) + 1, 0.0f, 1.0f}}});
    // The part line is built on the same flat scalp as the strand roots. It runs along x = 0,
    // which leaves strands 0 to 2 on one side and 3 to 5 on the other.
    scene.externals.set("parts", NodeValue{makePartLines(parts, *flatScalp())}, 2);
    const auto split = stateOf(*op, outOf(op->evaluate(scene.context, {NodeValue{in}})));
    // Strand 4 now takes part, because the region channel that made it NaN is not in use. On its
    // side are strand 3, barred by its preview value, and strand 5, so one neighbour is left of
    // the two allowed.
    EXPECT_EQ(neighboursOf(*split, 4), std::vector<uint32_t>{5});
    EXPECT_EQ(neighboursOf(*split, 3), (std::vector<uint32_t>{4, 5}));
    // The part is still among the externals, so the lists change because of the parameter alone.
    // Strand 3 at 0.1 now prefers strand 2, 0.2 away across the part, to strand 5, 0.35 away on
    // its own side.
    op->params().set("respectParts", ParamValue{false});
    const auto joined = stateOf(*op, outOf(op->evaluate(scene.context, {NodeValue{in}})));
    EXPECT_EQ(neighboursOf(*joined, 4), (std::vector<uint32_t>{5, 2}));
    EXPECT_EQ(neighboursOf(*joined, 3), (std::vector<uint32_t>{4, 2}));

    // neighbors outside 1..16 reads as the nearest end (16: every other member).
    for (const auto& [stored, expected] : {std::pair<int64_t, std::size_t>{0, 1}, {40, 4}}) {
        op->params().set("neighbors", ParamValue{stored});
        const auto clamped = stateOf(*op, outOf(op->evaluate(scene.context, {NodeValue{in}})));
        // A stored 0 is read as 1. A stored 40 is read as 16, of which four can be found: six
        // strands less strand 0 itself and strand 3, which the preview leaves out.
        EXPECT_EQ(neighboursOf(*clamped, 0).size(), expected) << stored;
    }
}

TEST(BlendNeighborsNode, BlendsTowardTheNeighboursAndKeepsLengths) {
    Scene scene;
    std::unique_ptr<Operator> op = blendRegistry().create("BlendNeighbors");
    auto set = std::make_shared<StrandSet>();
    addStanding(*set, *flatScalp(), 1, 0.0f, 0.0f, 0.0f);
    addStanding(*set, *flatScalp(), 2, 0.1f, 0.0f, 0.8f, 7);  // another point count: sampled by arc length
    const std::shared_ptr<const StrandSet> in = set;
    // Length keeping is off first, so that the bend toward the neighbour can be measured without a
    // rescale on top.
    op->params().set("preserveLength", ParamValue{false});
    op->params().set("strength", ParamValue{0.5});
    const auto free = outOf(op->evaluate(scene.context, {NodeValue{in}}));
    // The root must not move at all, so this compares exactly. The tip of the upright strand must
    // then lean clearly toward its neighbour, whose tip is displaced by 0.8.
    EXPECT_EQ(free->strandPoints(0)[0], in->strandPoints(0)[0]);
    EXPECT_GT(free->strandPoints(0)[3].x, in->strandPoints(0)[3].x + 0.1f);
    op->params().set("preserveLength", ParamValue{true});
    const auto kept = outOf(op->evaluate(scene.context, {NodeValue{in}}));
    // Both strands are checked, one with 4 points and one with 7, each against its own length
    // before the blend and not against its neighbour's.
    for (std::size_t s = 0; s < 2; ++s)
        EXPECT_NEAR(polylineLength(kept->strandPoints(s), kept->strandPointCount(s)),
                    polylineLength(in->strandPoints(s), in->strandPointCount(s)), 1e-5f);
}

// The turn of a neighbour's shape onto the strand's root normal, as the
// stage computes it (every product and sum rounded on its own), or with
// fused multiply-adds.
Vec3f turned(const Vec3f& from, const Vec3f& to, const Vec3f& v, bool fused) {
    // The unfused branch adds x and y first, then z. Float addition is not associative, so this
    // grouping is part of what the test pins; it also needs a build that does not merge a product
    // and a sum by itself.
    auto dot3 = [fused](const Vec3f& a, const Vec3f& b) {
        return fused ? std::fma(a.z, b.z, std::fma(a.y, b.y, a.x * b.x)) : (a.x * b.x + a.y * b.y) + a.z * b.z;
    };
    auto cross3 = [fused](const Vec3f& a, const Vec3f& b) {
        if (!fused) return cross(a, b);
        return Vec3f(std::fma(a.y, b.z, -(a.z * b.y)), std::fma(a.z, b.x, -(a.x * b.z)),
                     std::fma(a.x, b.y, -(a.y * b.x)));
    };
    // Rotation without trigonometry: with c the cosine between two unit normals and k their cross
    // product, v becomes v * c + k x v + k * (k . v) / (1 + c). From (0, 0, 1) to (1, 0, 0), c is
    // 0 and k is (0, 1, 0), so v = (0, 0, 1) lands on (1, 0, 0). Opposite normals give c = -1 and
    // a division by zero.
    const float c = dot3(from, to);
    const Vec3f k = cross3(from, to);
    const float f = 1.0f / (1.0f + c);
    const Vec3f kv = cross3(k, v);
    const float d = dot3(k, v) * f;
    if (!fused) return (v * c + kv) + k * d;
    return Vec3f(std::fma(k.x, d, std::fma(v.x, c, kv.x)), std::fma(k.y, d, std::fma(v.y, c, kv.y)),
                 std::fma(k.z, d, std::fma(v.z, c, kv.z)));
}

TEST(BlendNeighborsNode, TheTurnIsNotFused) {
    const auto scalp = bumpyScalp();
    Scene scene(scalp);
    std::unique_ptr<Operator> op = blendRegistry().create("BlendNeighbors");
    // One neighbour means the mean shape is that neighbour's turned shape. Together with length
    // keeping switched off below, this leaves the turn and the final blend as the only arithmetic
    // to reproduce.
    op->params().set("neighbors", ParamValue{int64_t(1)});
    op->params().set("preserveLength", ParamValue{false});
    const SurfacePoint a = scalp->closestPoint(Vec3f(-0.6f, 0.3f, 0.0f));
    const SurfacePoint b = scalp->closestPoint(Vec3f(-0.45f, 0.4f, 0.0f));
    const Vec3f to = scalp->normalAt(a.root);
    const Vec3f from = scalp->normalAt(b.root);
    // The two normals must differ noticeably. If they were almost equal, the turn would be close
    // to the identity and fused and plain results could hardly be told apart.
    ASSERT_LT((from.x * to.x + from.y * to.y) + from.z * to.z, 0.99999f);
    // Find a neighbour tip whose turned offset rounds differently when fused.
    for (int t = 0; t < 4000; ++t) {
        // Each t shifts the tip by a small, uneven step, which gives new low bits to round while
        // the strand's shape stays much the same.
        const Vec3f tip = b.position + Vec3f(0.1f + 0.000137f * float(t), 0.3f - 0.0001f * float(t), 1.0f);
        const Vec3f plain = turned(from, to, tip - b.position, false);
        const Vec3f fused = turned(from, to, tip - b.position, true);
        const Vec3f p0 = a.position;
        const Vec3f p1 = a.position + Vec3f(0.0f, 0.0f, 1.0f);
        // Repeats the blend at full amount, with mean as an offset from the root. It looks as if
        // it could be reduced to p0 + mean, but each subtraction and addition rounds, and leaving
        // one out could change the last bit.
        auto blended = [&](const Vec3f& mean) { return (p0 + (p1 - p0)) + (mean - (p1 - p0)) * 1.0f; };
        const Vec3f want = blended(plain);
        // When both variants end in the same floats this tip proves nothing, so the search goes
        // on.
        if (want == blended(fused)) continue;
        auto set = std::make_shared<StrandSet>();
        set->addStrand(1, {p0, p1}, {}, a.root);
        set->addStrand(2, {b.position, tip}, {}, b.root);
        const auto out = outOf(op->evaluate(scene.context, {NodeValue{std::shared_ptr<const StrandSet>(set)}}));
        const Vec3f got = out->strandPoints(0)[1];
        EXPECT_EQ(bitsOf(got.x), bitsOf(want.x));
        EXPECT_EQ(bitsOf(got.y), bitsOf(want.y));
        EXPECT_EQ(bitsOf(got.z), bitsOf(want.z));
        // Shows that the match above has meaning: a fused turn would have given another point.
        EXPECT_NE(got, blended(fused));
        // Pinned: the first tip tried already rounds apart.
        EXPECT_EQ(t, 0);
        // The expected bits are written out as well, so a change that moves the helper and the
        // operator together, or alters the test mesh, is still noticed.
        EXPECT_EQ(bitsOf(got.x), 0xbec7d947u);
        EXPECT_EQ(bitsOf(got.y), 0x3f1ab027u);
        EXPECT_EQ(bitsOf(got.z), 0x3f5a3c9bu);
        return;
    }
    FAIL() << "no tip rounds differently when fused";
}

// RestoreLength

std::shared_ptr<const StrandSet> restoreRun(Operator& op, const std::shared_ptr<const StrandSet>& in,
                                            const NodeValue& reference = NodeValue{}) {
    // The context is empty, so no scalp is supplied. Both inputs are passed each time, and a
    // default NodeValue stands for an unconnected reference.
    return outOf(op.evaluate(EvalContext{}, {NodeValue{in}, reference}));
}

// Makes a fresh operator for each call. Used as *restoreWith(...) inside a call, the operator
// lives until the end of the full expression; the returned strands are shared and outlive it.
std::unique_ptr<Operator> restoreWith(const std::string& mode) {
    std::unique_ptr<Operator> op = blendRegistry().create("RestoreLength");
    op->params().set("mode", ParamValue{mode});
    return op;
}

TEST(RestoreLengthNode, RegistrationAndParams) {
    const OperatorInfo* info = blendRegistry().info("RestoreLength");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description, "Gives strands their length back after deformers.");
    EXPECT_EQ(info->keywords, "preserve length stretch");
    std::unique_ptr<Operator> op = blendRegistry().create("RestoreLength");
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[1].name, "reference");
    EXPECT_EQ(op->inputs()[1].type, PortType::Curves);
    EXPECT_TRUE(op->inputs()[1].optional);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 1u);
    EXPECT_EQ(specs[0].name, "mode");
    EXPECT_EQ(specs[0].choices, (std::vector<std::string>{"segments", "scale", "even"}));
    EXPECT_EQ(specs[0].description,
              "segments: each segment's length from the reference, along the deformed directions; scale: the whole "
              "strand scaled about its root to the reference's length; even: the strand's own points respaced "
              "evenly (no reference needed)");
    const auto in = row({0.0f});
    // Mode names are matched exactly: a capital letter is enough to be refused, and an empty name
    // does not fall back to a default.
    for (const char* bad : {"Segments", ""}) {
        try {
            restoreRun(*restoreWith(bad), in);
            ADD_FAILURE() << bad;
        } catch (const GraphError& e) {
            EXPECT_STREQ(e.what(), "RestoreLength: mode must be segments, scale or even");
        }
    }
    try {
        op->evaluate(EvalContext{}, {});
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "RestoreLength: strands input not connected");
    }
}

// One strand with no widths or root given. The id counts, since RestoreLength pairs strands with
// reference curves by id.
std::shared_ptr<const StrandSet> single(uint64_t id, const std::vector<Vec3f>& points) {
    auto set = std::make_shared<StrandSet>();
    set->addStrand(id, points);
    return set;
}

TEST(RestoreLengthNode, Modes) {
    // Even: the strand's own points respaced; root and end stay.
    const auto bent = single(1, {{0, 0, 0}, {0, 0, 0.2f}, {0, 0, 1}, {0, 0, 3}});
    // The strand is 0.2 + 0.8 + 2 = 3 long, so four points sit 1 apart, at z = 0, 1, 2 and 3.
    const auto even = restoreRun(*restoreWith("even"), bent);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(even->strandPoints(0)[k].z, float(k), 1e-6f);

    // Scale: to the reference's whole length about the root, shape kept.
    const auto reference = single(1, {{5, 0, 0}, {5, 0, 3}, {5, 0, 6}});
    // The reference is 6 long against 3, which gives a factor of 2: z = 0.2 becomes 0.4 and the
    // tip moves from 3 to 6. The reference's place at x = 5 and its three points play no part.
    const auto scaled = restoreRun(*restoreWith("scale"), bent, NodeValue{reference});
    EXPECT_NEAR(scaled->strandPoints(0)[3].z, 6.0f, 1e-6f);
    EXPECT_NEAR(scaled->strandPoints(0)[1].z, 0.4f, 1e-6f);

    // Segments: a reference of another count is resampled to the strand's;
    // each segment takes its length along the deformed direction.
    const auto bentSide = single(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}});
    // Resampled to four points, the reference of length 6 has segments of 2. The strand keeps its
    // three right-angled directions, so its first point lands at x = 2.
    const auto segments = restoreRun(*restoreWith("segments"), bentSide, NodeValue{reference});
    const Vec3f* p = segments->strandPoints(0);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR((p[k] - p[k - 1]).length(), 2.0f, 1e-5f);
    EXPECT_NEAR(p[1].x, 2.0f, 1e-6f);

    // Coincident points follow the previous new segment, the first the reference's first segment.
    const auto stacked = single(1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 3}});
    // The first segment has no direction of its own, so it borrows the reference's, +z, with
    // length 3. The second still points along +z and takes the next 3, ending at 6.
    const auto rebuilt = restoreRun(*restoreWith("segments"), stacked, NodeValue{reference});
    EXPECT_EQ(rebuilt->strandPoints(0)[1], Vec3f(0, 0, 3));
    EXPECT_EQ(rebuilt->strandPoints(0)[2], Vec3f(0, 0, 6));

    // Guides by id; the later of two curves with one id counts.
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(Guide{});
    guides->guides.back().id = 1;
    guides->guides.back().points = {{0, 0, 0}, {0, 0, 10}};
    // Appends a copy of the guide just filled, id included; only the copy's points are then
    // replaced. This leaves two curves with id 1, of lengths 10 and 1.5.
    guides->guides.push_back(guides->guides.back());
    guides->guides.back().points = {{0, 0, 0}, {0, 0, 1.5f}};
    const auto byGuide =
        restoreRun(*restoreWith("scale"), bent, NodeValue{std::shared_ptr<const GuideSet>(std::move(guides))});
    // The strand of length 3 is halved to 1.5, which shows that the second guide was used; the
    // first would have given 10.
    EXPECT_NEAR(byGuide->strandPoints(0)[3].z, 1.5f, 1e-6f);

    // No usable reference: the input itself; an unmatched id stays inside a run.
    const auto modes = {"segments", "scale"};
    for (const char* mode : modes) {
        // Without a reference there is nothing to restore to, so the same set comes back. A
        // reference curve with a single point has no length and counts as none. For an id that
        // matches nothing only the positions are compared, since a new set may be returned there.
        EXPECT_EQ(restoreRun(*restoreWith(mode), bent).get(), bent.get());
        EXPECT_EQ(restoreRun(*restoreWith(mode), bent, NodeValue{single(1, {{0, 0, 0}})}).get(), bent.get());
        EXPECT_EQ(restoreRun(*restoreWith(mode), bent, NodeValue{single(7, {{0, 0, 0}, {0, 0, 1}})})->positions(),
                  bent->positions());
    }
}

TEST(RestoreLengthNode, IncrementalRewritesTheChangedStrands) {
    auto base = std::make_shared<StrandSet>();
    for (uint64_t id = 0; id < 5; ++id)
        base->addStrand(id, {{float(id), 0, 0}, {float(id), 0, 0.5f}, {float(id), 0.2f, 1.5f}});
    const std::shared_ptr<const StrandSet> reference = base;
    auto deformed = std::make_shared<StrandSet>(*base);
    // Stretches each strand but leaves the roots in place, as their z is 0. RestoreLength
    // therefore has real work to do in each strand.
    for (Vec3f& q : deformed->mutablePositions()) q.z *= 1.7f;
    const std::shared_ptr<const StrandSet> before = deformed;
    auto edited = std::make_shared<StrandSet>(*before);
    // The sole difference between before and after is the tip of strand 3, which is what a change
    // record of {3} claims.
    edited->mutableStrandPoints(3)[2].x += 0.4f;
    const std::shared_ptr<const StrandSet> after = edited;

    auto changed = [](std::vector<uint32_t> list) {
        auto record = std::make_shared<StrandChanges>();
        record->strands = std::move(list);
        return record;
    };
    auto all = std::make_shared<StrandChanges>();
    all->all = true;
    // The two records become the change lists of the strands and reference inputs, where a null
    // pointer means that nothing is known about that input. The expected flag says whether the
    // incremental run should accept the work or decline it.
    struct Case {
        const char* name;
        const char* mode;
        std::shared_ptr<const StrandChanges> strands;
        std::shared_ptr<const StrandChanges> reference;
        bool previousFits;
        bool expected;
    };
    const Case cases[] = {
        {"one strand", "segments", changed({3}), changed({}), true, true},
        {"one strand, even", "even", changed({3}), nullptr, true, true},
        {"reference moved too", "scale", changed({3}), changed({1}), true, true},
        {"no record", "segments", nullptr, changed({}), true, false},
        {"all changed", "segments", all, changed({}), true, false},
        {"no reference record", "segments", changed({3}), nullptr, true, false},
        {"reference all changed", "scale", changed({3}), all, true, false},
        {"previous of another layout", "segments", changed({3}), changed({}), false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Operator> op = restoreWith(c.mode);
        // The earlier output is what the incremental run may build on; the full run over the
        // edited strands is the result it has to reproduce.
        const auto previous = restoreRun(*op, before, NodeValue{reference});
        const auto full = restoreRun(*op, after, NodeValue{reference});
        IncrementalInputs incremental;
        // A single strand with one point cannot be patched into a result of five strands, so the
        // operator has to notice the mismatch and decline.
        incremental.previous = NodeValue{c.previousFits ? previous : single(1, {{0, 0, 0}})};
        incremental.hasPrevious = true;
        incremental.inputChanges = {c.strands, c.reference};
        NodeValue out;
        StrandChanges changes;
        const bool done = op->evaluateIncremental(EvalContext{}, {NodeValue{after}, NodeValue{reference}}, &incremental,
                                                  out, changes);
        ASSERT_EQ(done, c.expected) << c.name;
        if (!done) continue;
        // The reported changes are the sorted union of both inputs' lists: strands {3} and
        // reference {1} give {1, 3}. A null or empty reference list adds nothing.
        const std::vector<uint32_t> expectedList =
            c.reference && !c.reference->strands.empty() ? std::vector<uint32_t>{1, 3} : std::vector<uint32_t>{3};
        EXPECT_EQ(changes.strands, expectedList) << c.name;
        // Compares the bytes of all 15 points, so strands that were not rewritten are checked as
        // well.
        EXPECT_EQ(
            std::memcmp(outOf(out)->positions().data(), full->positions().data(), full->pointCount() * sizeof(Vec3f)),
            0)
            << c.name;
    }
    // A changed reference whose ids repeat declines.
    auto twice = std::make_shared<StrandSet>(*reference);
    // Strands 0 and 4 now share id 0. Two strands then depend on one id, so a list of changed
    // reference curves no longer tells by itself which strands to redo.
    twice->mutableIds()[4] = 0;
    std::unique_ptr<Operator> op = restoreWith("segments");
    IncrementalInputs incremental;
    incremental.previous = NodeValue{restoreRun(*op, before, NodeValue{reference})};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changed({3}), changed({1})};
    NodeValue out;
    StrandChanges changes;
    auto edits = std::make_shared<StrandSet>(*after);
    // The strands input gets the same repeated id, so the two sets still agree strand by strand
    // and the repetition itself is what is being tested.
    edits->mutableIds()[4] = 0;
    EXPECT_FALSE(op->evaluateIncremental(
        EvalContext{},
        {NodeValue{std::shared_ptr<const StrandSet>(edits)}, NodeValue{std::shared_ptr<const StrandSet>(twice)}},
        &incremental, out, changes));
}

}  // namespace
}  // namespace quorvane
