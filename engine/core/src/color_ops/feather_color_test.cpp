/*
 * Tests the FeatherColor operator, which colours the points of feather strands with a pattern and
 * a down tint and can write an iridescence channel. Each test builds strands with known feather
 * channels, sets params on a fresh operator, runs it and compares point channels with colours
 * worked out by hand or through the same pattern functions (featherHash, featherVariation,
 * vaneCoords, patternCoverage). Where the node has nothing to change, the tests compare shared
 * pointers, so the very input object must come back. Incremental runs are fed a previous output
 * and a change list, and must match a full run on the edited strands. Params stay on an operator
 * between runs, so the order of the set calls within a test matters.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/ops/color_patterns.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Turns a throw into a string, so that one EXPECT_EQ can check both the failure and its exact
// message. A call that succeeds gives "no error", which lets tests assert success the same way.
// Exceptions not derived from std::exception pass through to the test framework.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

std::unique_ptr<Operator> makeFeatherColor() {
    // The registry is built once, on the first call, and shared by the tests. The operator is
    // created anew on each call, so params set in one test do not reach another.
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerHairColorOperator(r);
        registerFeatherColorOperator(r);
        return r;
    }();
    return registry.create("FeatherColor");
}

std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    // The result is the pointer held in the node value, not a copy of the strands, so callers can
    // test with EXPECT_EQ whether the input itself was handed on.
    const NodeValue value = op.evaluate(EvalContext(), {NodeValue{in}});
    return strandsFromValue(&value);
}

// Hand-made feathers: `feathers` unrooted feathers of `barbs` barbs of 6
// points each (alternating vanes, the first two down) and one shaft, with a
// featherId channel.
std::shared_ptr<StrandSet> featherStrands(int feathers, int barbs) {
    // Gives feathers * (barbs + 1) strands, ordered by feather with the shaft last in each.
    // featherStrands(2, 4) has 10 strands with ids 1 to 10: indices 4 and 9 are shafts, and 0, 1,
    // 5 and 6 are down. Use at least 2 barbs, or the shaft at b == barbs also falls under b < 2
    // and is marked as down.
    auto set = std::make_shared<StrandSet>();
    std::vector<float> featherId, side, vaneU, vaneTipU, vaneTipV, isShaft, isDown;
    uint64_t id = 1;
    for (int f = 0; f < feathers; ++f) {
        // The bound is inclusive: the extra pass at b == barbs makes the shaft.
        for (int b = 0; b <= barbs; ++b) {
            const bool shaft = b == barbs;
            std::vector<Vec3f> line;
            for (int j = 0; j < 6; ++j) line.emplace_back(float(f), float(b), 0.2f * float(j));
            set->addStrand(id++, line);
            const float u = shaft ? 0.0f : float(b) / float(barbs);
            featherId.push_back(float(f));
            // Even barbs are on the left vane (-1), odd ones on the right (+1), and the shaft is
            // on neither (0). Tests that pick a vane rely on these signs.
            side.push_back(shaft ? 0.0f : (b % 2 ? 1.0f : -1.0f));
            vaneU.push_back(u);
            // A barb's tip lies further along the feather than its root. With 4 barbs, barb 1 runs
            // from 0.25 to 0.4. With 10 or 12 barbs the last tip passes 1 (0.9 + 0.15 = 1.05), so
            // the pattern is also sampled a little past the end.
            vaneTipU.push_back(shaft ? 1.0f : u + 0.15f);
            vaneTipV.push_back(shaft ? 0.0f : 0.9f);
            isShaft.push_back(shaft ? 1.0f : 0.0f);
            isDown.push_back(b < 2 ? 1.0f : 0.0f);
        }
    }
    // The channels are assigned whole after the strands are added, so each vector must hold one
    // value per strand in the order of the addStrand calls. A push_back missing from one branch
    // above would shift the values of later strands.
    set->addStrandChannel("featherId", 0.0f) = featherId;
    set->addStrandChannel("side", 0.0f) = side;
    set->addStrandChannel("vaneU", 0.0f) = vaneU;
    set->addStrandChannel("vaneTipU", 0.0f) = vaneTipU;
    set->addStrandChannel("vaneTipV", 0.0f) = vaneTipV;
    set->addStrandChannel("isShaft", 0.0f) = isShaft;
    set->addStrandChannel("isDown", 0.0f) = isDown;
    return set;
}

std::shared_ptr<StrandSet> plainStrands(int count) {
    // Two-point strands with no channels at all, so nothing marks them as feathers or down.
    auto set = std::make_shared<StrandSet>();
    for (int i = 0; i < count; ++i) set->addStrand(uint64_t(50 + i), {Vec3f(float(i), 0, 0), Vec3f(float(i), 0, 1)});
    return set;
}

Vec3f pointColor(const StrandSet& set, std::size_t p) {
    // Needs all three colour channels. They are missing when the node had no colour to write, and
    // then this dereferences null, so check the channel first where that can happen.
    return Vec3f((*set.pointChannel("colorR"))[p], (*set.pointChannel("colorG"))[p], (*set.pointChannel("colorB"))[p]);
}

// The pattern settings the node's params give.
FeatherPatternParams patternOf(const Operator& op, int32_t kind) {
    // Rebuilds the settings from the params as they are now, so call it after the params are set
    // and again if one of these changes. The pattern kind comes from the caller and must agree
    // with the operator's "pattern" param, which is not read here.
    FeatherPatternParams p;
    p.pattern = kind;
    p.count = float(op.params().getNumber("count", 0));
    p.width = float(op.params().getNumber("width", 0));
    // The angle params are in degrees and the pattern functions take radians: 20 degrees becomes
    // about 0.349. angleRandom below needs the same factor.
    p.angle = float(op.params().getNumber("angle", 0)) * 0.017453292f;
    p.sharpness = float(op.params().getNumber("sharpness", 0));
    p.offset = float(op.params().getNumber("offset", 0));
    p.offsetRandom = float(op.params().getNumber("offsetRandom", 0));
    p.scaleRandom = float(op.params().getNumber("scaleRandom", 0));
    p.angleRandom = float(op.params().getNumber("angleRandom", 0)) * 0.017453292f;
    p.seed = uint64_t(op.params().getInt("seed", 0));
    return p;
}

void expectInRange(const StrandSet& set) {
    for (const char* name : {"colorR", "colorG", "colorB", "iridescence"}) {
        const std::vector<float>* values = set.pointChannel(name);
        // A channel that was not written is skipped, so this does not prove that a channel exists.
        // A NaN value fails both comparisons below and is reported.
        if (!values) continue;
        for (const float v : *values) {
            EXPECT_GE(v, 0.0f) << name;
            EXPECT_LE(v, 1.0f) << name;
        }
    }
}

TEST(FeatherColor, NothingToDoHandsTheInputOn) {
    std::unique_ptr<Operator> op = makeFeatherColor();
    // All three effects have to be turned off to get a pass-through; any one left on may write a
    // channel and so make a new set.
    op->params().set("pattern", ParamValue{std::string("none")});
    op->params().set("downStrength", ParamValue{0.0});
    op->params().set("iridescence", ParamValue{0.0});
    const std::shared_ptr<const StrandSet> in = featherStrands(2, 4);
    // Compares pointers, not contents: an equal copy would fail.
    EXPECT_EQ(run(*op, in), in);
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {1};
    IncrementalInputs incremental;
    // The previous output is the input itself, as a pass-through run would have left it. The
    // incremental run must then hand on the new input and report the upstream change list
    // unaltered, so that later nodes still learn that strand 1 changed.
    incremental.previous = NodeValue{in};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changes};
    NodeValue out;
    StrandChanges outChanges;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{in}}, &incremental, out, outChanges));
    EXPECT_EQ(strandsFromValue(&out), in);
    EXPECT_EQ(outChanges.strands, changes->strands);
    // A pattern on strands that are not feathers, and down without isDown.
    op->params().set("pattern", ParamValue{std::string("bars")});
    // Both effects are switched on again, so the pass-through below comes from the missing
    // channels and not from the params.
    op->params().set("downStrength", ParamValue{1.0});
    const std::shared_ptr<const StrandSet> plain = plainStrands(5);
    EXPECT_EQ(run(*op, plain), plain);
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext(), {}); }), "FeatherColor: strands input not connected");
}

TEST(FeatherColor, WordsAreCheckedInOrder) {
    std::unique_ptr<Operator> op = makeFeatherColor();
    const std::shared_ptr<const StrandSet> in = featherStrands(1, 4);
    // Three bad words are set at once and then put right one by one. Each error seen shows which
    // check comes first: pattern, then vanes, then iridescenceOn.
    op->params().set("pattern", ParamValue{std::string("stripes")});
    op->params().set("vanes", ParamValue{std::string("top")});
    op->params().set("iridescenceOn", ParamValue{std::string("edges")});
    EXPECT_EQ(errorOf([&] { run(*op, in); }),
              "FeatherColor: pattern must be one of none, texture, bars, chevrons, spots, fringe, eye");
    op->params().set("pattern", ParamValue{std::string("none")});
    EXPECT_EQ(errorOf([&] { run(*op, in); }), "FeatherColor: vanes must be both, left or right");
    op->params().set("vanes", ParamValue{std::string("left")});
    EXPECT_EQ(errorOf([&] { run(*op, in); }),
              "FeatherColor: iridescenceOn must be all, leftVane, rightVane, pattern or notPattern");
    // Without an image the texture pattern fails on feathers only.
    op->params().set("iridescenceOn", ParamValue{std::string("all")});
    op->params().set("pattern", ParamValue{std::string("texture")});
    EXPECT_EQ(errorOf([&] { run(*op, plainStrands(3)); }), "no error");
    EXPECT_EQ(errorOf([&] { run(*op, in); }), "FeatherColor: pattern texture needs a texture image");
    op->params().set("texture", ParamValue{std::string("/nonexistent/feather.png")});
    // rfind(prefix, 0) == 0 tests for a prefix. The rest of the message comes from the image
    // reading and is left open.
    EXPECT_EQ(errorOf([&] { run(*op, in); }).rfind("FeatherColor: texture: ", 0), 0u);
}

// Hard-edged bars: each barb point takes the pattern colour where the pattern
// covers it, and keeps its own colour elsewhere; "left" leaves the
// right vane and the shaft alone.
TEST(FeatherColor, BarsFollowTheCoverageAndTheVanes) {
    std::unique_ptr<Operator> op = makeFeatherColor();
    // Makes the pattern colour differ from the default hair colour, so that covered and bare
    // points can be told apart.
    op->params().set("melanin", ParamValue{0.9});
    op->params().set("sharpness", ParamValue{1.0});
    op->params().set("downStrength", ParamValue{0.0});
    op->params().set("count", ParamValue{3.0});
    const auto in = featherStrands(6, 10);
    const Vec3f base = defaultHairColor();
    const Vec3f ink = melaninColor(0.9f, 0.0f, Vec3f(1, 1, 1));
    const FeatherChannels channels(*in);
    // Taken once before the loop, which is fine because the loop changes only "vanes", and that is
    // not part of these settings.
    const FeatherPatternParams pattern = patternOf(*op, kPatternBars);
    for (const char* vanes : {"both", "left"}) {
        op->params().set("vanes", ParamValue{std::string(vanes)});
        const auto out = run(*op, in);
        expectInRange(*out);
        int covered = 0, bare = 0;
        for (std::size_t i = 0; i < out->strandCount(); ++i) {
            // Follows the steps expected of the operator for one strand: the feather's key, its
            // random variation, the point's place on the vane, then the coverage there. The
            // coverage functions are shared with the expectation, so this checks how the node
            // combines them rather than the shapes of the bars.
            const uint64_t key = channels.featherHash(i);
            const FeatherVariation variation = featherVariation(pattern, key);
            for (std::size_t j = 0; j < 6; ++j) {
                const VaneCoords c = channels.vaneCoords(i, j, 6);
                const bool taken = vanesCover(std::string(vanes) == "both" ? kVanesBoth : kVanesLeft, c.side);
                const float w = taken ? patternCoverage(pattern, c, variation, key) : 0.0f;
                // At sharpness 1 the coverage has no soft edge. A value in between would mean that
                // the setting did not reach the pattern.
                ASSERT_TRUE(w == 0.0f || w == 1.0f);
                // The covered colour is written as base + (ink - base) * w even though w is 1,
                // because float rounding can make that differ from ink in the last bit and the
                // comparison is exact.
                EXPECT_EQ(pointColor(*out, out->strandBegin(i) + j), w > 0 ? base + (ink - base) * w : base)
                    << vanes << i << " " << j;
                (w > 0 ? covered : bare)++;
                // Side 0 is the shaft, so >= 0 takes in the right vane and the shaft together.
                if (std::string(vanes) == "left" && c.side >= 0) {
                    EXPECT_EQ(w, 0.0f);
                }
            }
        }
        // Of the 6 * 11 * 6 = 396 points, both kinds must turn up in number. Without this the loop
        // could pass with a pattern that covers everything or nothing.
        EXPECT_GT(covered, 20) << vanes;
        EXPECT_GT(bare, 20) << vanes;
    }
}

// All barbs of one feather share its shift, size and turn: same featherId (or
// no featherId at all) and the same place on the feather give the same
// colour; a NaN featherId is no feather, one past 64 bits draws on its own.
TEST(FeatherColor, OneVariationPerFeather) {
    auto in = std::make_shared<StrandSet>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 3.2 and 3.7 share the whole part 3 and must count as one feather, while 4.0 is another. 1e30
    // is beyond the 64-bit integer range (about 1.8e19), so the last two strands cannot be grouped
    // by it and must get separate keys although their values are equal.
    const std::vector<float> ids = {3.2f, 3.7f, 4.0f, nan, 1e30f, 1e30f};
    for (std::size_t i = 0; i < ids.size(); ++i)
        in->addStrand(10 + i, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 2), Vec3f(0, 0, 3)});
    in->addStrandChannel("featherId", 0.0f) = ids;
    // The second argument fills the channel for every strand, so all six lie at the same place on
    // their feather. Differences in colour can then come only from the feather key.
    in->addStrandChannel("vaneU", 0.3f);
    in->addStrandChannel("vaneTipU", 0.7f);
    in->addStrandChannel("vaneTipV", 0.8f);
    std::unique_ptr<Operator> op = makeFeatherColor();
    // Full offset and size variation makes a wrong key show up as another colour. The low
    // sharpness gives soft edges, so small shifts of the pattern also change the result.
    op->params().set("offsetRandom", ParamValue{1.0});
    op->params().set("scaleRandom", ParamValue{0.5});
    op->params().set("melanin", ParamValue{1.0});
    op->params().set("sharpness", ParamValue{0.2});
    op->params().set("count", ParamValue{2.0});
    const auto out = run(*op, in);
    expectInRange(*out);
    const auto colours = [&](std::size_t i) {
        std::vector<Vec3f> c;
        for (std::size_t j = 0; j < 4; ++j) c.push_back(pointColor(*out, out->strandBegin(i) + j));
        return c;
    };
    EXPECT_EQ(colours(0), colours(1));
    // The NaN strand keeps its own colour on all 4 points.
    EXPECT_EQ(colours(3), std::vector<Vec3f>(4, defaultHairColor()));
    const FeatherChannels channels(*in);
    const FeatherPatternParams pattern = patternOf(*op, kPatternBars);
    for (const std::size_t i : {std::size_t(2), std::size_t(4), std::size_t(5)}) {
        const uint64_t key = channels.featherHash(i);
        const FeatherVariation variation = featherVariation(pattern, key);
        const VaneCoords c = channels.vaneCoords(i, 3, 4);
        const float w = patternCoverage(pattern, c, variation, key);
        const Vec3f own = defaultHairColor(), ink = melaninColor(1.0f, 0.0f, Vec3f(1, 1, 1));
        const Vec3f want = own + (ink - own) * w;
        // The expected blend is clamped to 0..1 per component, matching the range that
        // expectInRange demands of the output.
        EXPECT_EQ(colours(i)[3], Vec3f(std::min(1.0f, std::max(0.0f, want.x)), std::min(1.0f, std::max(0.0f, want.y)),
                                       std::min(1.0f, std::max(0.0f, want.z))))
            << i;
    }
    EXPECT_NE(channels.featherHash(4), channels.featherHash(5));

    // Unrooted strands without featherId share one key.
    auto bare = std::make_shared<StrandSet>(*in);
    // Dropping the channel changes the rule for strand 3 as well: with a NaN featherId it was no
    // feather, but without the channel it is patterned like the others.
    bare->removeStrandChannel("featherId");
    const auto shared = run(*op, bare);
    // The shared key is pinned as a literal. Another key would draw another variation and so
    // change the colours of strands without a featherId, which this test then reports.
    const FeatherVariation keyed = featherVariation(pattern, 0xb11351d1749316caull);
    for (std::size_t i = 0; i < bare->strandCount(); ++i) {
        const VaneCoords c = FeatherChannels(*bare).vaneCoords(i, 2, 4);
        const float w = patternCoverage(pattern, c, keyed, 0xb11351d1749316caull);
        const Vec3f own = defaultHairColor(), ink = melaninColor(1.0f, 0.0f, Vec3f(1, 1, 1));
        const Vec3f got = pointColor(*shared, shared->strandBegin(i) + 2);
        EXPECT_FLOAT_EQ(got.x, own.x + (ink.x - own.x) * w) << i;
        EXPECT_EQ(got, pointColor(*shared, shared->strandBegin(0) + 2)) << i;
    }
}

TEST(FeatherColor, DownTintAndOldGraphs) {
    std::unique_ptr<Operator> op = makeFeatherColor();
    op->params().set("pattern", ParamValue{std::string("none")});
    op->params().set("downStrength", ParamValue{0.5});
    op->params().set("downColor", ParamValue{Vec3f(1.0f, 0.5f, 0.0f)});
    const auto in = featherStrands(2, 4);
    const auto out = run(*op, in);
    const Vec3f base = defaultHairColor();
    // Strength 0.5 goes half of the way from the hair's own colour to the down colour.
    const Vec3f half = base + (Vec3f(1.0f, 0.5f, 0.0f) - base) * 0.5f;
    const std::vector<float>& down = *in->strandChannel("isDown");
    for (std::size_t i = 0; i < out->strandCount(); ++i)
        for (std::size_t j = 0; j < out->strandPointCount(i); ++j)
            EXPECT_EQ(pointColor(*out, out->strandBegin(i) + j), down[i] > 0.5f ? half : base) << i;
    // No iridescence channel is expected when only a tint was asked for.
    EXPECT_FALSE(out->pointChannel("iridescence"));
    // Bars on strands without the vane channels change nothing; down still applies.
    auto vaneless = std::make_shared<StrandSet>(*in);
    vaneless->removeStrandChannel("vaneTipV");
    op->params().set("pattern", ParamValue{std::string("bars")});
    // A dark ink makes a bar that was drawn by mistake visible in the comparison with the earlier,
    // pattern-free result.
    op->params().set("melanin", ParamValue{1.0});
    const auto tinted = run(*op, vaneless);
    for (const char* name : {"colorR", "colorG", "colorB"})
        EXPECT_EQ(*tinted->pointChannel(name), *out->pointChannel(name)) << name;
    // Needed for the last check: `in` still has its vane channels, so with bars left on the node
    // would write colours and not hand the input on.
    op->params().set("pattern", ParamValue{std::string("none")});
    // Graphs saved before version 2 load downStrength as 0: no down tint.
    EXPECT_EQ(op->version(), 2);
    bool found = false;
    for (const ParamSpec& definition : op->paramSpecs()) {
        if (definition.name != "downStrength") continue;
        found = true;
        EXPECT_EQ(definition.since, 2);
        // std::get throws if the former default is not stored as a double, so the type is checked
        // along with the value.
        EXPECT_EQ(std::get<double>(definition.formerDefault), 0.0);
    }
    // Guards the loop, which would pass without checking anything if no param had this name.
    EXPECT_TRUE(found);
    op->params().set("downStrength", ParamValue{0.0});
    EXPECT_EQ(run(*op, in), in);
}

// Through the graph file: a node saved at version 1 loads downStrength as 0.
TEST(FeatherColor, VersionOneGraphsKeepNoDownTint) {
    // The outer "version" belongs to the file, the one inside a node to its operator type. "new"
    // carries none and is loaded with the current defaults, here a downStrength of 1.
    GraphDocument document = loadGraphJson(
        R"({"version": 1, "nodes": [
            {"name": "old", "type": "FeatherColor", "version": 1, "params": {"pattern": "none"}},
            {"name": "new", "type": "FeatherColor", "params": {"pattern": "none"}}], "output": "new"})");
    Operator& old = document.graph.operatorOf(document.nodeId("old"));
    Operator& now = document.graph.operatorOf(document.nodeId("new"));
    // The fallback of -1 keeps a missing param from looking like a stored 0.
    EXPECT_EQ(old.params().getNumber("downStrength", -1.0), 0.0);
    EXPECT_EQ(now.params().getNumber("downStrength", -1.0), 1.0);
    const std::shared_ptr<const StrandSet> in = featherStrands(1, 4);
    EXPECT_EQ(run(old, in), in);
    // Point 0 is on the first barb, which is down, so the full tint must show there.
    EXPECT_NE(pointColor(*run(now, in), 0), defaultHairColor());
}

TEST(FeatherColor, IridescenceMasks) {
    auto in = featherStrands(2, 6);
    // One strand that is no feather.
    in->mutableStrandChannel("featherId")->back() = -1.0f;
    // The lambdas below capture this reference, so the "side" channel of `in` must stay as it is
    // while the cases run.
    const std::vector<float>& side = *in->strandChannel("side");
    struct Case {
        const char* on;
        const char* pattern;
        std::function<float(std::size_t i, bool feather)> want;
    };
    const std::vector<Case> cases = {
        {"all", "none", [](std::size_t, bool) { return 0.6f; }},
        {"leftVane", "none", [&](std::size_t i, bool f) { return f && side[i] < 0 ? 0.6f : 0.0f; }},
        {"rightVane", "none", [&](std::size_t i, bool f) { return f && side[i] > 0 ? 0.6f : 0.0f; }},
        {"pattern", "none", [](std::size_t, bool) { return 0.0f; }},
        {"notPattern", "none", [](std::size_t, bool) { return 0.6f; }},
    };
    const FeatherChannels channels(*in);
    for (const Case& c : cases) {
        std::unique_ptr<Operator> op = makeFeatherColor();
        op->params().set("pattern", ParamValue{std::string(c.pattern)});
        op->params().set("downStrength", ParamValue{0.0});
        op->params().set("iridescence", ParamValue{0.6});
        op->params().set("iridescenceOn", ParamValue{std::string(c.on)});
        const auto out = run(*op, in);
        EXPECT_FALSE(out->pointChannel("colorR")) << c.on;  // only iridescence to write
        const std::vector<float>& sheen = *out->pointChannel("iridescence");
        for (std::size_t i = 0; i < out->strandCount(); ++i)
            for (std::size_t j = 0; j < out->strandPointCount(i); ++j)
                EXPECT_FLOAT_EQ(sheen[out->strandBegin(i) + j], c.want(i, channels.isFeatherStrand(i)))
                    << c.on << " " << i;
    }
    // With a hard pattern, "pattern" and "notPattern" split the value.
    std::unique_ptr<Operator> op = makeFeatherColor();
    op->params().set("sharpness", ParamValue{1.0});
    op->params().set("iridescence", ParamValue{1.0});
    op->params().set("iridescenceOn", ParamValue{std::string("pattern")});
    const auto on = run(*op, in);
    op->params().set("iridescenceOn", ParamValue{std::string("notPattern")});
    const auto off = run(*op, in);
    const std::vector<float>& a = *on->pointChannel("iridescence");
    const std::vector<float>& b = *off->pointChannel("iridescence");
    float sum = 0.0f;
    for (std::size_t p = 0; p < a.size(); ++p) {
        // Exact equality holds because hard coverage gives 1 and 0, or 0 and 1. The bounds on the
        // sum then show that the pattern covers some points but not all, so neither run is
        // trivially constant.
        EXPECT_EQ(a[p] + b[p], 1.0f);
        sum += a[p];
    }
    EXPECT_GT(sum, 0.0f);
    EXPECT_LT(sum, float(a.size()));
    expectInRange(*on);
}

// A 2 x 2 image for both vanes: its left column red and opaque, its right
// column clear. Left-vane tips read the left column, right-vane tips the right.
TEST(FeatherColor, TexturePatternReadsTheImage) {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's image.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv_feather_color_" + std::to_string(::getpid()) + ".png");
    writePngFile(path.string(), 2, 2, 4, {255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 0, 255, 0});
    std::unique_ptr<Operator> op = makeFeatherColor();
    op->params().set("pattern", ParamValue{std::string("texture")});
    op->params().set("texture", ParamValue{path.string()});
    op->params().set("downStrength", ParamValue{0.0});
    auto in = featherStrands(1, 4);
    *in->mutableStrandChannel("vaneTipV") = std::vector<float>(in->strandCount(), 1.0f);
    // With an image file in use, the node must report a nonzero context hash.
    EXPECT_NE(op->contextHash(EvalContext()), 0u);
    const auto out = run(*op, in);
    const std::vector<float>& side = *in->strandChannel("side");
    // Stops before the last strand, the shaft, which has no vane to read from.
    for (std::size_t i = 0; i + 1 < out->strandCount(); ++i) {
        // Point 5 is the tip. Where the image is clear, the right-vane tips keep the hair's own
        // colour.
        const Vec3f tip = pointColor(*out, out->strandBegin(i) + 5);
        EXPECT_EQ(tip, side[i] < 0 ? Vec3f(1, 0, 0) : defaultHairColor()) << i;
    }
    // A separate right-vane image: the right vanes now read its left column.
    op->params().set("textureRight", ParamValue{path.string()});
    const auto both = run(*op, in);
    // Now the first point of each barb is compared instead of the tip, and it must be red on both
    // vanes.
    for (std::size_t i = 0; i + 1 < both->strandCount(); ++i)
        EXPECT_EQ(pointColor(*both, both->strandBegin(i)), Vec3f(1, 0, 0)) << i;
    // Comes last because the runs above need the file.
    std::filesystem::remove(path);
}

// Same colours whatever the strand order and thread count; one edited strand
// through the incremental run equals the full run.
TEST(FeatherColor, OrderThreadsAndIncrementalAgree) {
    std::unique_ptr<Operator> op = makeFeatherColor();
    op->params().set("pattern", ParamValue{std::string("spots")});
    op->params().set("iridescence", ParamValue{0.4});
    op->params().set("iridescenceOn", ParamValue{std::string("pattern")});
    op->params().set("angleRandom", ParamValue{20.0});
    const auto in = featherStrands(30, 12);
    const auto full = run(*op, in);
    // The setting outlasts the run, so it is put back to 0 before the rest of the test.
    setThreadCount(1);
    const auto single = run(*op, in);
    setThreadCount(0);
    for (const char* name : {"colorR", "colorG", "colorB", "iridescence"})
        EXPECT_EQ(*full->pointChannel(name), *single->pointChannel(name)) << name;

    auto reversed = std::make_shared<StrandSet>();
    const std::size_t n = in->strandCount();
    // Counts down with i-- > 0, since an unsigned index cannot go below 0. Strand i lands at n - 1
    // - i and keeps its id, and the channels are reversed to match; of 390 strands, strand 0 ends
    // up at 389.
    for (std::size_t i = n; i-- > 0;)
        reversed->addStrand(in->ids()[i],
                            std::vector<Vec3f>(in->strandPoints(i), in->strandPoints(i) + in->strandPointCount(i)));
    for (const char* name : {"featherId", "side", "vaneU", "vaneTipU", "vaneTipV", "isShaft", "isDown"}) {
        std::vector<float> values(in->strandChannel(name)->rbegin(), in->strandChannel(name)->rend());
        reversed->addStrandChannel(name, 0.0f) = values;
    }
    const auto back = run(*op, reversed);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(pointColor(*full, full->strandBegin(i) + j), pointColor(*back, back->strandBegin(n - 1 - i) + j));
            EXPECT_EQ((*full->pointChannel("iridescence"))[full->strandBegin(i) + j],
                      (*back->pointChannel("iridescence"))[back->strandBegin(n - 1 - i) + j]);
        }

    auto edited = std::make_shared<StrandSet>(*in);
    (*edited->mutableStrandChannel("vaneU"))[17] = 0.05f;
    (*edited->mutableStrandChannel("featherId"))[40] = 99.0f;
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {17, 40};
    IncrementalInputs incremental;
    // The previous value must be the output for the unedited strands under the same params,
    // because strands missing from the change list may be taken from it.
    incremental.previous = NodeValue{full};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changes};
    NodeValue out;
    StrandChanges outChanges;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(edited)}},
                                        &incremental, out, outChanges));
    const auto patched = strandsFromValue(&out);
    const auto fresh = run(*op, edited);
    for (const char* name : {"colorR", "colorG", "colorB", "iridescence"})
        EXPECT_EQ(*patched->pointChannel(name), *fresh->pointChannel(name)) << name;
    EXPECT_EQ(outChanges.strands, changes->strands);
    // Without this check, an incremental run that returned the old colours could pass whenever the
    // edits happened to change nothing.
    bool moved = false;
    for (const char* name : {"colorR", "iridescence"})
        moved = moved || *patched->pointChannel(name) != *full->pointChannel(name);
    EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace quorvane
