/*
 * Tests the Smooth node alone, through a registry that holds nothing else. Zig-zag strands with
 * uneven segments go through evaluate, and the results are compared with the input: roots and
 * widths exactly, segment lengths within a tolerance. The last test runs the incremental path on
 * one edited strand and demands the same bytes as a full run on the edited set.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Built once, on first use, and shared by the tests in this file. Registering only Smooth keeps
// them independent of the builtin registry.
const OperatorRegistry& smoothRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerSmoothOperator(r);
        return r;
    }();
    return registry;
}

// Sets scale alone; strength and profile stay at their defaults unless a test changes them.
std::unique_ptr<Operator> makeSmooth(double scale) {
    std::unique_ptr<Operator> op = smoothRegistry().create("Smooth");
    op->params().set("scale", ParamValue{scale});
    return op;
}

// Returns a shared pointer, so the set stays alive when the NodeValue was a temporary.
std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// Zig-zag strands with unequal segments.
std::shared_ptr<const StrandSet> kinked(std::size_t count) {
    // The offsets change sign and size from point to point: x runs -0.05, 0.2, -0.15, 0.1 for the
    // first four points of strand 0. Their z is 0, 0.28, 0.62, 0.87, so the steps are 0.28, 0.34,
    // 0.25. Uneven steps matter, since a smoother that evened out the spacing would pass a length
    // check on equal segments.
    auto set = std::make_shared<StrandSet>();
    for (std::size_t s = 0; s < count; ++s) {
        std::vector<Vec3f> line;
        for (int j = 0; j < 9; ++j)
            line.push_back(Vec3f(float(s) + ((j % 2) ? 0.1f : -0.05f) * float(j % 3 + 1), 0.02f * float(j),
                                 0.25f * float(j) + 0.03f * float(j * j % 5)));
        // Ids start at 10, so an id can't be mistaken for a strand index.
        set->addStrand(s + 10, line, std::vector<float>(9, 0.01f));
    }
    set->addStrandChannel("colorR", 0.3f);
    return set;
}

// One entry per segment, so one fewer than the points; a strand with a single point gives an empty
// list.
std::vector<float> segmentLengths(const StrandSet& set, std::size_t s) {
    std::vector<float> out;
    const Vec3f* p = set.strandPoints(s);
    for (std::size_t j = 1; j < set.strandPointCount(s); ++j) out.push_back((p[j] - p[j - 1]).length());
    return out;
}

// Pins the texts and defaults word for word, so a changed wording or default has to be changed
// here as well.
TEST(SmoothNode, RegistrationAndParams) {
    const OperatorInfo* info = smoothRegistry().info("Smooth");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "shape");
    EXPECT_EQ(info->description,
              "Takes out bumps up to a size (a share of the length; 1 straightens), keeping lengths and roots.");
    EXPECT_EQ(info->keywords, "relax straighten bumps");
    std::unique_ptr<Operator> op = smoothRegistry().create("Smooth");
    EXPECT_EQ(op->inputs()[0].type, PortType::Curves);
    EXPECT_EQ(op->output().type, PortType::Curves);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    EXPECT_EQ(op->role(), "shape");
    const std::vector<ParamSpec> specs = op->paramSpecs();
    ASSERT_EQ(specs.size(), 3u);
    EXPECT_EQ(specs[0].name, "strength");
    EXPECT_EQ(specs[0].description, "How far toward the smoothed shape, 0-1, lengths kept (mappable)");
    EXPECT_TRUE(specs[0].mappable());
    EXPECT_EQ(specs[1].name, "scale");
    EXPECT_EQ(std::get<double>(specs[1].defaultValue), 0.09);
    EXPECT_EQ(specs[1].description,
              "The size of the bumps it takes out, as a share of the strand's length: small takes out kinks, 1 "
              "straightens the strand along the line from its root to its tip");
    EXPECT_EQ(specs[2].name, "profile");
    EXPECT_EQ(specs[2].description, "Smoothing along the length, root to tip");
    // The default profile is 1 at this sample, well along the strand, so smoothing is at full
    // weight there.
    EXPECT_EQ(std::get<Ramp>(specs[2].defaultValue).evaluate(0.7f), 1.0f);
    for (const ParamSpec& definition : specs) EXPECT_TRUE(definition.animatable);
}

// Covers the limits of scale: 0 hands the input on, 1 straightens, and strands with no bend to
// remove come back with the same points.
TEST(SmoothNode, KeepsRootsAndLengths) {
    const auto strands = kinked(3);
    EXPECT_EQ(outOf(makeSmooth(0.0)->evaluate(EvalContext{}, {NodeValue{strands}})).get(), strands.get());
    for (double scale : {0.09, 0.5, 1.0}) {
        SCOPED_TRACE(scale);
        const auto out = outOf(makeSmooth(scale)->evaluate(EvalContext{}, {NodeValue{strands}}));
        // Handing the input back would pass each comparison below, so a new set is required first.
        ASSERT_NE(out.get(), strands.get());
        for (std::size_t s = 0; s < 3; ++s) {
            EXPECT_EQ(out->strandPoints(s)[0], strands->strandPoints(s)[0]);
            const std::vector<float> a = segmentLengths(*strands, s);
            const std::vector<float> b = segmentLengths(*out, s);
            for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-5f);
        }
        EXPECT_EQ(out->widths(), strands->widths());
    }
    // Scale 1 lays each strand straight along its root-to-tip line.
    const auto straight = outOf(makeSmooth(1.0)->evaluate(EvalContext{}, {NodeValue{strands}}));
    for (std::size_t s = 0; s < 3; ++s) {
        const Vec3f* p = straight->strandPoints(s);
        const Vec3f* q = strands->strandPoints(s);
        // Unit direction from root to tip of the input strand. The output's tip may lie elsewhere,
        // since a straightened strand keeps its full segment lengths and so reaches farther than
        // the old chord.
        const Vec3f axis = (q[8] - q[0]) / (q[8] - q[0]).length();
        // Starts at 1 because point 0 minus itself has no direction, and normalising it would
        // divide by zero.
        for (int j = 1; j < 9; ++j) {
            const Vec3f d = (p[j] - p[0]) / (p[j] - p[0]).length();
            EXPECT_NEAR(dot(d, axis), 1.0f, 1e-5f);
        }
    }
    // Short strands keep their points.
    auto shortOnes = std::make_shared<StrandSet>();
    // One strand has only two points, the other three coincident points and so zero length, where
    // a division by the length would give NaN.
    shortOnes->addStrand(1, {Vec3f(0, 0, 0), Vec3f(1, 0, 0)});
    shortOnes->addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 0, 0), Vec3f(0, 0, 0)});
    const auto same =
        outOf(makeSmooth(1.0)->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(shortOnes)}}));
    // Compares positions rather than pointers, so either a copy or the input itself will do.
    EXPECT_EQ(same->positions(), shortOnes->positions());
}

// Strand 1 is edited after a first run. The incremental run then gets the old output plus the
// record of that change, and has to match a full run on the edited set.
TEST(SmoothNode, IncrementalPatchesOneStrand) {
    std::unique_ptr<Operator> op = makeSmooth(0.3);
    op->params().set("strength", ParamValue{0.7});
    const auto before = kinked(5);
    const auto previous = outOf(op->evaluate(EvalContext{}, {NodeValue{before}}));
    // Edits a copy, so the set that the previous output was made from stays as it was.
    auto edited = std::make_shared<StrandSet>(*before);
    edited->mutableStrandPoints(1)[5].x += 0.2f;
    const std::shared_ptr<const StrandSet> after = edited;
    // The reference result, computed by the same node with the same params.
    const auto full = outOf(op->evaluate(EvalContext{}, {NodeValue{after}}));
    IncrementalInputs incremental;
    incremental.previous = NodeValue{previous};
    incremental.hasPrevious = true;
    auto record = std::make_shared<StrandChanges>();
    // The record names strands by index, not id: index 1 is the strand with id 11.
    record->strands = {1};
    incremental.inputChanges = {record};
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &incremental, out, changes));
    EXPECT_EQ(changes.strands, std::vector<uint32_t>{1});
    // Compares bytes over the whole set, so it covers both the strand that was run again and the
    // four whose positions come from the previous output. A tolerance would hide small differences
    // between the two paths.
    EXPECT_EQ(std::memcmp(outOf(out)->positions().data(), full->positions().data(), full->pointCount() * sizeof(Vec3f)),
              0);
    std::unique_ptr<Operator> off = makeSmooth(0.0);
    // With scale 0 the node declines the incremental run, although the record and the previous
    // output are the same as above.
    EXPECT_FALSE(off->evaluateIncremental(EvalContext{}, {NodeValue{after}}, &incremental, out, changes));
}

}  // namespace
}  // namespace quorvane
