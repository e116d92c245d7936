/*
 * Runs the Interpolate operator on small generated scalps and checks the strands, channels, notes
 * and error texts it gives back. Strands usually come from a Scatter operator and guides are
 * placed by hand, so the expected result can be worked out from plain geometry. Most tests pass
 * these through a helper that builds the evaluation context and returns the output. Operators keep
 * state between runs, such as the guide binding and the colours read at the roots, so tests of
 * reuse keep one instance while comparison results come from a new one. Incremental runs and host
 * rebinding are checked against full evaluations, usually with exact equality.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/guides/guide.h>
#include <quorvane/growth/guide_binding.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/ops/interpolate_entries.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvane {
namespace {

// Triangle 0 covers the half where y < x and triangle 1 the half where y > x; the region tests
// rely on that face order. The UVs are listed per triangle corner, six in all, and run from 0 to 1
// whatever the size.
std::shared_ptr<ScalpMesh> squareScalp(float size = 1.0f) {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

// The registry is local, so every call gives a new operator with no state from earlier runs.
// Defaults are applied here because the tests set only the parameters they are about. Types other
// than Scatter and Interpolate are not registered.
std::unique_ptr<Operator> make(const std::string& type) {
    OperatorRegistry registry;
    registerScatterOperator(registry);
    registerInterpolateOperator(registry);
    auto op = registry.create(type);
    op->applyDefaults();
    return op;
}

// Density counts strands per unit of area: 100 on the unit square gives 100 strands, and 100 on a
// 10 x 10 square gives 10000. The empty context is enough because Scatter is given its only input,
// the scalp, directly.
std::shared_ptr<const StrandSet> scatter(const std::shared_ptr<const ScalpMesh>& scalp, double density) {
    auto op = make("Scatter");
    op->params().set("density", ParamValue{density});
    NodeValue v = op->evaluate(EvalContext{}, {NodeValue{scalp}});
    return strandsFromValue(&v);
}

// A guide rooted at p on the square, rising by rise in n points.
Guide guideAt(uint64_t id, const ScalpMesh& scalp, Vec3f p, Vec3f rise, std::size_t n = 2) {
    // The divisor n - 1 puts the last point exactly at p + rise. With n = 5 and a rise of 1 in z
    // the heights are 0, 0.25, 0.5, 0.75 and 1.
    Guide g;
    g.id = id;
    // The root is the surface place nearest to p, while the points start at p itself. The two are
    // independent afterwards: a test that overwrites the points keeps the root found here.
    const SurfacePoint hit = scalp.closestPoint(p);
    g.root = hit.root;
    for (std::size_t j = 0; j < n; ++j) g.points.push_back(p + rise * (static_cast<float>(j) / (n - 1)));
    return g;
}

// One run's output with the notes the operator reported on the way, so a test can tell a silent
// pass-through from one that explains itself.
struct Result {
    std::shared_ptr<const StrandSet> strands;
    std::vector<std::string> notes;
};

// Takes the operator by reference so that a second call on the same instance meets whatever the
// first one cached. Null guides or a null scalp become empty values, which is how an unconnected
// input looks to the operator.
Result interpolate(Operator& op, const std::shared_ptr<const StrandSet>& strands,
                   const std::shared_ptr<const GuideSet>& guides, const std::shared_ptr<const ScalpMesh>& scalp) {
    // The sink and the context live on this stack frame and the context only points to the sink,
    // so the texts are copied into the result before returning.
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    std::vector<NodeValue> in{NodeValue{strands}, guides ? NodeValue{guides} : NodeValue{},
                              scalp ? NodeValue{scalp} : NodeValue{}};
    NodeValue v = op.evaluate(context, in);
    return {strandsFromValue(&v), sink.texts};
}

// Turns a thrown GraphError into its text so that failures can be compared as strings. If f
// finishes, the text is "no error" and the comparison fails with a readable message; an exception
// of another type passes through and fails the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

// With a single guide there is nothing to blend, so each strand must be that guide moved to the
// strand's own root: x and y stay at the root along the whole strand and only z follows the guide.
TEST(InterpolateNode, OneGuideShapesEveryStrand) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 100.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    auto op = make("Interpolate");
    const Result r = interpolate(*op, strands, guides, scalp);
    ASSERT_EQ(r.strands->strandCount(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(r.strands->strandPointCount(i), 9u);
        const Vec3f* p = r.strands->strandPoints(i);
        const Vec3f* q = strands->strandPoints(i);
        for (std::size_t j = 0; j < 9; ++j) {
            EXPECT_NEAR(p[j].x, q[0].x, 1e-5f);
            EXPECT_NEAR(p[j].y, q[0].y, 1e-5f);
            // The guide rises 2 over the strand's 9 points, which makes 8 steps of 0.25: point 4
            // is at height 1 and point 8 at 2.
            EXPECT_NEAR(p[j].z, 0.25f * static_cast<float>(j), 1e-5f);
        }
    }
    // Ids must pass through unchanged and in the same order, since later nodes can only recognise
    // a strand by them once its shape has changed.
    EXPECT_EQ(r.strands->ids(), strands->ids());
}

TEST(InterpolateNode, NoGuidesHandsTheInputOn) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 20.0);
    auto op = make("Interpolate");
    const Result none = interpolate(*op, strands, nullptr, scalp);
    // Compares pointers, not contents: with nothing to do the operator has to return the very same
    // strand set rather than an equal copy.
    EXPECT_EQ(none.strands, strands);
    ASSERT_EQ(none.notes.size(), 1u);
    EXPECT_EQ(none.notes[0], "no guides: place some with the guide tools; the strands keep their incoming shape");
    auto single = std::make_shared<GuideSet>();
    // Here the guide input is connected, but its one guide has a single point and so no shape to
    // give. The input comes back as the same object again, this time without a note.
    single->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}, 1));
    const Result one = interpolate(*op, strands, single, scalp);
    EXPECT_EQ(one.strands, strands);
    EXPECT_TRUE(one.notes.empty());
    // A distance limit makes the operator write the guideInfluence channel. That needs a new
    // strand set even without guides, so the pass-through no longer applies, and every strand
    // reports an influence of exactly 0.
    op->params().set("limitDistance", ParamValue{3.0});
    const Result limited = interpolate(*op, strands, nullptr, scalp);
    ASSERT_NE(limited.strands, strands);
    const std::vector<float>* influence = limited.strands->strandChannel("guideInfluence");
    ASSERT_NE(influence, nullptr);
    for (float v : *influence) EXPECT_EQ(v, 0.0f);
}

TEST(InterpolateNode, ErrorsAndSlots) {
    auto op = make("Interpolate");
    // A null strands pointer counts as an unconnected input. This call leaves out all three
    // inputs, so it also shows that missing strands are an error whereas missing guides alone only
    // produce a note.
    EXPECT_EQ(errorOf([&] { interpolate(*op, nullptr, nullptr, nullptr); }),
              "Interpolate: strands input not connected");
    auto scalp = squareScalp();
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    // The bad value stays set on this operator for the rest of the test, which is why the next
    // evaluation below uses a second instance.
    op->params().set("take", ParamValue{std::string("both")});
    EXPECT_EQ(errorOf([&] { interpolate(*op, scatter(scalp, 10.0), guides, scalp); }),
              "Interpolate: take must be shape or length");
    // Three corners at one point make a scalp without extent, so no scale can be taken from it.
    // The strand is built by hand because scattering depends on area, and this mesh has none.
    auto point = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
                                             std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    auto strandsOnPoint = std::make_shared<StrandSet>();
    strandsOnPoint->addStrand(1, {{1, 1, 0}, {1, 1, 1}});
    auto fine = make("Interpolate");
    EXPECT_EQ(errorOf([&] { interpolate(*fine, strandsOnPoint, guides, point); }),
              "Interpolate: its scalp has no size");
    // Input 1, the guides, is marked required although evaluation accepts it empty and only leaves
    // a note. Slot 7 does not exist and must answer false rather than fail.
    EXPECT_TRUE(op->inputRequired(0));
    EXPECT_TRUE(op->inputRequired(1));
    EXPECT_FALSE(op->inputRequired(2));
    EXPECT_FALSE(op->inputRequired(7));
    EXPECT_EQ(op->version(), 2);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"parts"});
    // Naming a region map makes the operator depend on two more things from outside its own
    // inputs, the scalp and the map catalog. The list therefore has to be read again after a
    // parameter changes.
    op->params().set("regionMap", ParamValue{std::string("m")});
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"parts", "scalp", "maps"}));
    // Uses a new operator with default parameters, where neither tubes nor regions announce a
    // channel. Compare the tube test, where switching fillTubes on announces three.
    EXPECT_TRUE(make("Interpolate")->channelWrites().empty());
}

// Documents saved before blend "directions" came keep the blend they had.
TEST(InterpolateNode, AVersionOneDocumentBlendsOffsets) {
    // The members are spliced into the node's JSON right after its type, hence the leading comma.
    // Only a document that says version 1 and does not name a blend gets "offsets"; a blend that
    // is written out wins over the version, and a missing version behaves like version 2.
    const struct {
        std::string members;
        std::string blend;
    } cases[] = {
        {R"(, "version": 1)", "offsets"},
        {R"(, "version": 1, "params": {"blend": "directions"})", "directions"},
        {R"(, "version": 2)", "directions"},
        {"", "directions"},
    };
    for (const auto& c : cases) {
        const GraphDocument document =
            loadGraphJson(R"({"nodes": [{"name": "n", "type": "Interpolate")" + c.members + R"(}], "output": "n"})");
        EXPECT_EQ(document.graph.operatorOf(document.nodeId("n")).params().getText("blend", ""), c.blend) << c.members;
    }
}

TEST(InterpolateNode, InfluenceFollowsTheFalloff) {
    // One guide at the origin corner; strands along x at known distances.
    auto scalp = squareScalp(10.0f);
    auto strands = std::make_shared<StrandSet>();
    const float xs[] = {0.5f, 4.8f, 6.0f};
    // The ids come out as 5, 48 and 60, so they are distinct and follow the distances. Each strand
    // has two points, since only the root's distance from the guide matters here.
    for (float x : xs) strands->addStrand(static_cast<uint64_t>(x * 10), {{x, 0.0f, 0.0f}, {x, 0.0f, 1.0f}});
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    auto op = make("Interpolate");
    op->params().set("limitDistance", ParamValue{5.0});
    // No scalp is passed, so distances are measured straight through space instead of along the
    // surface.
    const Result r = interpolate(*op, strands, guides, nullptr);
    const std::vector<float>* influence = r.strands->strandChannel("guideInfluence");
    ASSERT_NE(influence, nullptr);
    // The distance is divided by the limit: 0.5 / 5 = 0.1 gives 0.9, and 4.8 / 5 = 0.96 gives
    // 0.032. At 6 / 5 = 1.2 the strand is past the limit and must get exactly 0, so that check
    // allows no tolerance.
    EXPECT_NEAR((*influence)[0], 0.9f, 1e-5f);
    EXPECT_NEAR((*influence)[1], 0.032f, 1e-5f);  // f = 0.96
    EXPECT_EQ((*influence)[2], 0.0f);
}

TEST(InterpolateNode, GuideAttributesRideTheWeights) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 50.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.2f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}));
    guides->guides.push_back(guideAt(2, *scalp, {0.8f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}));
    // Both guides carry the same "thick", so a blend whose weights sum to 1 returns 2 however the
    // weights are split. A result other than 2 would mean the weights are not normalised.
    guides->guides[0].attributes["thick"] = 2.0f;
    guides->guides[1].attributes["thick"] = 2.0f;
    // Only the first guide has this attribute, with value 1. The channel must still exist for
    // every strand, and each value must lie between 0 and 1 because a strand cannot take more than
    // the whole of that guide.
    guides->guides[0].attributes["only"] = 1.0f;
    auto op = make("Interpolate");
    const Result r = interpolate(*op, strands, guides, scalp);
    const std::vector<float>* thick = r.strands->strandChannel("thick");
    const std::vector<float>* only = r.strands->strandChannel("only");
    ASSERT_NE(thick, nullptr);
    ASSERT_NE(only, nullptr);
    for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
        EXPECT_NEAR((*thick)[i], 2.0f, 1e-5f);
        EXPECT_GE((*only)[i], 0.0f);
        EXPECT_LE((*only)[i], 1.0f);
    }
}

// A guide's point layer lands on each strand point by its share of the
// strand's length; a guide with only an attribute of that name gives it at
// every share.
TEST(InterpolateNode, GuidePointLayersFollowTheStrandsArcLength) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 20.0);
    // Each case lists the nearest guide's point count, its layer, its plain attribute and the
    // values expected at the strand's two ends; points in between are checked against a straight
    // line. In the first case a point halfway along must read 10, in the second 4.
    const struct {
        std::size_t points;
        std::vector<float> layer;
        float attribute;
        float atRoot, atTip;
    } cases[] = {
        {3, {0.0f, 10.0f, 20.0f}, 0.0f, 0.0f, 20.0f},
        {2, {6.0f, 2.0f}, 0.0f, 6.0f, 2.0f},
        // Values past the guide's last point count for nothing.
        {3, {0.0f, 10.0f, 20.0f, 99.0f}, 0.0f, 0.0f, 20.0f},
        {3, {}, 4.0f, 4.0f, 4.0f},
    };
    for (const auto& c : cases) {
        auto guides = std::make_shared<GuideSet>();
        // The layer lies on a second guide, so the name is carried when the
        // first one has only the attribute.
        guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}, c.points));
        guides->guides.push_back(guideAt(2, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}, 3));
        // A layer of one value on a guide of three points. It makes "stiff" a point channel in
        // every case, also in the last one, where the first guide has only a plain attribute.
        guides->guides[1].pointAttributes["stiff"] = {1.0f};
        if (c.layer.empty()) {
            guides->guides[0].attributes["stiff"] = c.attribute;
        } else {
            guides->guides[0].pointAttributes["stiff"] = c.layer;
        }
        // The second guide weighs nothing beside the first.
        guides->guides[1].points = {{50.0f, 50.0f, 0.0f}, {50.0f, 50.0f, 1.0f}};
        auto op = make("Interpolate");
        // With one neighbour each strand takes its values from its nearest guide alone. The second
        // guide now starts at (50, 50), far outside the unit square, so it is never the nearest
        // one.
        op->params().set("neighbors", ParamValue{int64_t(1)});
        const Result r = interpolate(*op, strands, guides, nullptr);
        const std::vector<float>* stiff = r.strands->pointChannel("stiff");
        ASSERT_NE(stiff, nullptr);
        for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
            // A point channel is one flat array over all strands. strandBegin gives the index of a
            // strand's first point, and the strand's point p sits at begin + p.
            const std::size_t n = r.strands->strandPointCount(i), begin = r.strands->strandBegin(i);
            for (std::size_t p = 0; p < n; ++p) {
                // The index share can stand in for the share of arc length only because the guides
                // used here are straight and evenly spaced, which makes the resulting strands
                // evenly spaced too.
                const float share = static_cast<float>(p) / static_cast<float>(n - 1);
                EXPECT_NEAR((*stiff)[begin + p], c.atRoot + share * (c.atTip - c.atRoot), 1e-4f) << i << ", " << p;
            }
        }
    }
}

TEST(InterpolateNode, BuildsOncePerBindingKey) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 100.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    auto op = make("Interpolate");
    // The counter keeps running across tests, so only differences from this starting value mean
    // anything.
    const uint64_t before = bindingBuildCount();
    interpolate(*op, strands, guides, scalp);
    EXPECT_EQ(bindingBuildCount(), before + 1);
    // Same operator and same input objects: the second run has to find the binding of the first
    // one, so the count stays at one build.
    interpolate(*op, strands, guides, scalp);
    EXPECT_EQ(bindingBuildCount(), before + 1);
}

// The incremental run after only the guides changed, from the previous
// output `first`: the strands it gives, null when it declines.
std::shared_ptr<const StrandSet> runAfterAGuideMoved(Operator& op, const Result& first,
                                                     const std::shared_ptr<const StrandSet>& strands,
                                                     const std::shared_ptr<GuideSet>& moved,
                                                     const std::shared_ptr<ScalpMesh>& scalp, StrandChanges& changes) {
    // Describes the last run to the operator: its output and, slot by slot in input order, what
    // changed since. An empty StrandChanges says that the strands or the scalp did not change; the
    // null entry belongs to the guides, the input that did.
    IncrementalInputs incremental;
    incremental.previous = NodeValue{first.strands};
    incremental.hasPrevious = true;
    incremental.inputChanges = {std::make_shared<StrandChanges>(), nullptr, std::make_shared<StrandChanges>()};
    NodeValue out;
    EvalContext context;
    // The operator must be the instance that produced `first`, because the incremental path builds
    // on what that run left behind. A false return means it declined and wrote no usable output,
    // which callers see as null.
    if (!op.evaluateIncremental(context,
                                {NodeValue{strands}, NodeValue{std::shared_ptr<const GuideSet>(moved)},
                                 NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}},
                                &incremental, out, changes))
        return nullptr;
    return strandsFromValue(&out);
}

TEST(InterpolateNode, MovingOneGuideRewritesOnlyItsStrands) {
    auto scalp = squareScalp(10.0f);
    auto strands = scatter(scalp, 40.0);
    auto guides = std::make_shared<GuideSet>();
    // The guides stand at 1, 3, 5, 7 and 9 in both directions, with index x + 5 * y and an id one
    // higher. Index 12 is therefore the middle guide at (5, 5), with id 13.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            guides->guides.push_back(guideAt(static_cast<uint64_t>(1 + x + 5 * y), *scalp,
                                             {1.0f + 2.0f * x, 1.0f + 2.0f * y, 0.0f}, {0.0f, 0.0f, 1.0f}, 5));
    auto op = make("Interpolate");
    op->params().set("neighbors", ParamValue{int64_t(1)});
    const Result first = interpolate(*op, strands, guides, scalp);

    auto moved = std::make_shared<GuideSet>(*guides);
    // The shift grows with height: the root at z = 0 stays and the tip at z = 1 moves by 0.3.
    // Since no root moves, the binding of strands to guides remains valid and only shapes need
    // blending again.
    for (Vec3f& p : moved->guides[12].points) p.x += 0.3f * (p.z);
    StrandChanges changes;
    const auto partial = runAfterAGuideMoved(*op, first, strands, moved, scalp, changes);
    ASSERT_TRUE(partial);
    // The strands whose nearest guide is the moved one, and only those.
    std::vector<uint32_t> expected;
    // Finds the nearest guide of each strand by trying all 25, independently of the operator's own
    // search. Strands are visited in order, so the list is ascending, and the operator's list of
    // changed strands must be in the same order to compare equal.
    for (std::size_t i = 0; i < strands->strandCount(); ++i) {
        const Vec3f r = strands->strandPoints(i)[0];
        std::size_t best = 0;
        float bestD = 1e9f;
        for (std::size_t g = 0; g < guides->guides.size(); ++g) {
            const float d = (guides->guides[g].points[0] - r).length();
            // The strict comparison lets the guide with the lowest index win a tie.
            if (d < bestD) {
                bestD = d;
                best = g;
            }
        }
        if (best == 12) expected.push_back(static_cast<uint32_t>(i));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(changes.strands, expected);
    // A new operator has nothing cached, so this is a true full evaluation. Positions are compared
    // exactly: a strand blended incrementally must match the full run to the last bit.
    auto fresh = make("Interpolate");
    fresh->params().set("neighbors", ParamValue{int64_t(1)});
    const Result full = interpolate(*fresh, strands, moved, scalp);
    EXPECT_EQ(partial->positions(), full.strands->positions());
}

// Every channel an incremental run writes, not only the positions: the
// strands it leaves alone keep the previous output's guide attributes, point
// attributes and influence, so the result is the full evaluation's.
TEST(InterpolateNode, MovingOneGuideKeepsEveryChannelAFullRunWrites) {
    auto scalp = squareScalp(10.0f);
    auto strands = scatter(scalp, 40.0);
    auto guides = std::make_shared<GuideSet>();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            const int g = x + 5 * y;
            guides->guides.push_back(guideAt(static_cast<uint64_t>(1 + g), *scalp,
                                             {1.0f + 2.0f * x, 1.0f + 2.0f * y, 0.0f}, {0.0f, 0.0f, 1.0f}, 5));
            // Every guide gets its own thickness and its own last layer value, so a strand that
            // took its channels from the wrong guide, or kept them from the wrong run, would show
            // a different number.
            guides->guides.back().attributes["thick"] = 1.0f + 0.5f * static_cast<float>(g);
            guides->guides.back().pointAttributes["stiff"] = {1.0f, 2.0f, 3.0f, 4.0f, static_cast<float>(g)};
        }
    // Both the incremental and the full run use operators from here, so they cannot differ in
    // their parameters. Two neighbours make the strands real blends, and the limit adds the
    // influence channel; roots lie at most about 1.41 from their nearest guide, inside the limit
    // of 1.5.
    auto configured = [] {
        auto op = make("Interpolate");
        op->params().set("neighbors", ParamValue{int64_t(2)});
        op->params().set("limitDistance", ParamValue{1.5});
        return op;
    };
    auto op = configured();
    const Result first = interpolate(*op, strands, guides, scalp);

    auto moved = std::make_shared<GuideSet>(*guides);
    for (Vec3f& p : moved->guides[12].points) p.x += 0.3f * (p.z);
    StrandChanges changes;
    const auto partial = runAfterAGuideMoved(*op, first, strands, moved, scalp, changes);
    ASSERT_TRUE(partial);
    EXPECT_GT(changes.strands.size(), 0u);
    // The changed strands must be some, but fewer than half. Without this upper bound an
    // implementation that recomputed everything would also pass the equality checks below.
    EXPECT_LT(changes.strands.size(), strands->strandCount() / 2);

    const Result full = interpolate(*configured(), strands, moved, scalp);
    EXPECT_EQ(partial->positions(), full.strands->positions());
    // Names are compared as an ordered list, so a stray extra channel or a changed order fails as
    // well. The names are checked before the loop below, which looks up each channel in both sets
    // and reads through the pointer.
    ASSERT_EQ(partial->strandChannelNames(), (std::vector<std::string>{"guideInfluence", "thick"}));
    ASSERT_EQ(partial->pointChannelNames(), std::vector<std::string>{"stiff"});
    EXPECT_EQ(full.strands->strandChannelNames(), partial->strandChannelNames());
    EXPECT_EQ(full.strands->pointChannelNames(), partial->pointChannelNames());
    for (const std::string& name : partial->strandChannelNames())
        EXPECT_EQ(*partial->strandChannel(name), *full.strands->strandChannel(name)) << name;
    EXPECT_EQ(*partial->pointChannel("stiff"), *full.strands->pointChannel("stiff"));
}

// Two squares a long way apart, each of two triangles.
std::shared_ptr<ScalpMesh> twoIslands() {
    // The islands share no vertex, so no path along the surface joins them. The gap in a straight
    // line is 96, from x = 4 to x = 100.
    return std::make_shared<ScalpMesh>(
        std::vector<Vec3f>{
            {0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {100, 0, 0}, {104, 0, 0}, {104, 4, 0}, {100, 4, 0}},
        std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
}

// A strand the binding leaves unbound (along the surface no guide reaches
// its island; or it has no points) keeps what its input carried in every
// channel the guides bring, the influence channel included.
TEST(InterpolateNode, AStrandLeftUnboundKeepsItsInputsChannels) {
    auto scalp = twoIslands();
    auto input = std::make_shared<StrandSet>(*scatter(scalp, 4.0));
    // A strand without points has no root to measure from and can never be bound. The channels are
    // filled after it is added, so it holds the same starting values as the rest.
    input->addStrand(9999, {});
    // The starting values 5, 0.25 and 7 differ from what the guides bring, 2 for "thick" and 3 for
    // "stiff", so each strand shows whether it was written or left alone.
    input->addStrandChannel("thick", 5.0f);
    input->addStrandChannel("guideInfluence", 0.25f);
    input->addPointChannel("stiff", 7.0f);
    auto strands = std::shared_ptr<const StrandSet>(input);
    auto guides = std::make_shared<GuideSet>();
    // Both guides stand on the first island. The strands of the second one have no guide they
    // could reach along the surface.
    for (const Vec3f& at : {Vec3f(1.0f, 1.0f, 0.0f), Vec3f(3.0f, 3.0f, 0.0f)}) {
        guides->guides.push_back(guideAt(guides->guides.size() + 1, *scalp, at, {0.0f, 0.0f, 1.0f}, 3));
        guides->guides.back().attributes["thick"] = 2.0f;
        guides->guides.back().pointAttributes["stiff"] = {3.0f, 3.0f, 3.0f};
    }
    auto op = make("Interpolate");
    // The limit switches on the influence channel. It is large next to an island 4 wide, so every
    // strand near the guides keeps an influence well above 0.5, yet smaller than the gap of 96.
    op->params().set("limitDistance", ParamValue{50.0});
    const Result r = interpolate(*op, strands, guides, scalp);
    const std::vector<float>& thick = *r.strands->strandChannel("thick");
    const std::vector<float>& influence = *r.strands->strandChannel("guideInfluence");
    const std::vector<float>& stiff = *r.strands->pointChannel("stiff");
    std::size_t near = 0, far = 0;
    for (std::size_t i = 0; i < strands->strandCount(); ++i) {
        const std::size_t begin = strands->strandBegin(i), points = strands->strandPointCount(i);
        // The point count is tested first because an empty strand has no first point to read. That
        // strand then falls through to the unbound group together with the second island.
        if (points > 0 && strands->strandPoints(i)[0].x < 50.0f) {
            ++near;
            EXPECT_NEAR(thick[i], 2.0f, 1e-5f) << i;
            EXPECT_GT(influence[i], 0.5f) << i;
            for (std::size_t p = 0; p < points; ++p) EXPECT_NEAR(stiff[begin + p], 3.0f, 1e-5f) << i;
            continue;
        }
        ++far;
        // Unbound strands are compared exactly. Their values must be the input's own, not the
        // result of a blend with zero weight that merely comes close.
        EXPECT_EQ(thick[i], 5.0f) << i;
        EXPECT_EQ(influence[i], 0.25f) << i;
        for (std::size_t p = 0; p < points; ++p) EXPECT_EQ(stiff[begin + p], 7.0f) << i;
        for (std::size_t p = 0; p < points; ++p) EXPECT_EQ(r.strands->strandPoints(i)[p], strands->strandPoints(i)[p]);
    }
    // Shows that both branches of the loop really ran; with no strands on one of the islands its
    // checks would pass without testing anything.
    EXPECT_GT(near, 10u);
    EXPECT_GT(far, 10u);
}

TEST(InterpolateTubes, StrandsInsideATubeRideIt) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 2000.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}, 8));
    guides->guides[0].hasTube = true;
    // The width acts as a radius in the tube's section: the checks below treat strands within 0.2
    // of the centre line as inside.
    guides->guides[0].tube.width = {0.2f, 0.2f};
    auto op = make("Interpolate");
    op->params().set("fillTubes", ParamValue{true});
    // The channels an operator announces depend on its current parameters. With tubes filled there
    // are three, and the last line of this test shows the list going empty once only lengths are
    // taken.
    EXPECT_EQ(op->channelWrites().size(), 3u);
    const Result r = interpolate(*op, strands, guides, scalp);
    const std::vector<float>* id = r.strands->strandChannel("tubeId");
    const std::vector<float>* u = r.strands->strandChannel("tubeU");
    ASSERT_NE(id, nullptr);
    ASSERT_NE(u, nullptr);
    std::size_t riding = 0;
    for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
        // Inside or outside is decided from the input root, before the operator moved anything.
        // Roots between 0.19 and 0.21 from the centre are not checked, so rounding at the tube's
        // edge cannot make the test fail.
        const Vec3f root = strands->strandPoints(i)[0];
        const float d = std::hypot(root.x - 0.5f, root.y - 0.5f);
        if (d < 0.19f) {
            ++riding;
            EXPECT_NE((*id)[i], -1.0f);
            const Vec3f* p = r.strands->strandPoints(i);
            const std::size_t last = r.strands->strandPointCount(i) - 1;
            // A straight round tube: the strand keeps its place in the section.
            EXPECT_NEAR(p[last].z, 2.0f, 1e-3f);
            // The distance from the axis at the tip must equal the distance at the root: a strand
            // that starts 0.1 from the centre still ends 0.1 from it, only 2 higher.
            EXPECT_NEAR(std::hypot(p[last].x - 0.5f, p[last].y - 0.5f), d, 1e-3f);
        } else if (d > 0.21f) {
            EXPECT_EQ((*id)[i], -1.0f);
        }
    }
    // The circle of radius 0.19 covers about 0.113 of the unit square, so some 227 of the 2000
    // strands should ride. The bound is far lower and only guards against a loop that checked
    // nothing.
    EXPECT_GT(riding, 50u);
    op->params().set("take", ParamValue{std::string("length")});
    EXPECT_TRUE(op->channelWrites().empty());
}

Result interpolateWithMaps(Operator& op, const std::shared_ptr<const StrandSet>& strands,
                           const std::shared_ptr<const GuideSet>& guides, const std::shared_ptr<const ScalpMesh>& scalp,
                           const std::shared_ptr<const MapCatalogValue>& maps) {
    // The context only points to the externals and the sink, so both have to outlive the evaluate
    // call. Without maps the externals are connected but empty, and a region name can then only
    // match something on the scalp, such as a colour set, or an image.
    ExternalInputs externals;
    if (maps) externals.set("maps", NodeValue{maps}, 1);
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    context.externals = &externals;
    std::vector<NodeValue> in{NodeValue{strands}, NodeValue{guides}, scalp ? NodeValue{scalp} : NodeValue{}};
    NodeValue v = op.evaluate(context, in);
    return {strandsFromValue(&v), sink.texts};
}

TEST(InterpolateRegions, EveryReasonAfterTheMapsName) {
    auto scalp = squareScalp();
    auto bare = std::make_shared<ScalpMesh>(*scalp);
    // This copy has colours but no UVs, which sets up the case where an image is named that cannot
    // be placed on the scalp. A colour set holds one colour per triangle corner, so two triangles
    // need six.
    bare->setCornerUvs({});
    bare->setColorSet("painted", std::vector<Rgba>(6, Rgba(1, 0, 0, 1)));
    auto strands = scatter(scalp, 10.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}));
    auto maps = std::make_shared<MapCatalogValue>();
    // One entry for each kind of map that can fail: a texture without an image, a vertex map that
    // does not fit this scalp, and a layer that lies on guides rather than on the scalp.
    maps->entries["tex"] = MapCatalogEntry{"texture", "", 4};
    maps->entries["verts"] = MapCatalogEntry{"vertices", "", 4};
    maps->entries["layer"] = MapCatalogEntry{"guides", "", 1};
    // The scalp is checked before the name: "m" reports the missing scalp when none is connected
    // and the unknown name only when one is. The image path without a scalp gives the same first
    // message.
    const struct {
        std::string map;
        bool withScalp;
        std::string reason;
    } cases[] = {
        {"m", false, "regions are painted on the scalp: connect the scalp input"},
        {"m", true, "no map, color set or image of that name (Groom Tools > Paint > New... makes a color map)"},
        {"tex", true, "the texture map has no image file yet"},
        {"verts", true, "the vertex map does not fit this scalp (paint it again, or convert it)"},
        {"layer", true, "a guide layer lies on the guides: paint the regions on the scalp (a vertex or texture map)"},
        {"maps/region.png", false, "regions are painted on the scalp: connect the scalp input"},
    };
    for (const auto& c : cases) {
        auto op = make("Interpolate");
        op->params().set("regionMap", ParamValue{c.map});
        EXPECT_EQ(errorOf([&] { interpolateWithMaps(*op, strands, guides, c.withScalp ? scalp : nullptr, maps); }),
                  "Interpolate: regionMap '" + c.map + "': " + c.reason);
    }
    auto op = make("Interpolate");
    op->params().set("regionMap", ParamValue{std::string("maps/region.png")});
    EXPECT_EQ(errorOf([&] { interpolateWithMaps(*op, strands, guides, bare, maps); }),
              "Interpolate: regionMap 'maps/region.png': an image needs a scalp with UVs");

    // An image that cannot be read: the texture's own reason after the name.
    const std::filesystem::path garbage =
        std::filesystem::temp_directory_path() / ("qv_interpolate_regions_" + std::to_string(::getpid()) + ".png");
    {
        std::FILE* f = std::fopen(garbage.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not an image", f);
        std::fclose(f);
    }
    // The first name points at no file and the second at one whose content is not an image. Both
    // have to end in the texture loader's own message.
    for (const std::string& name : {std::string("maps/missing-region.png"), garbage.string()}) {
        std::string reason = "no texture error";
        // The expected text comes from the loader itself, called with the same resolved path, so
        // this test does not depend on how the loader words its errors.
        try {
            loadTexture(resolvePath(name));
        } catch (const TextureError& e) {
            reason = e.what();
        }
        // If the loader did not throw there would be no message to compare with. This check makes
        // that visible instead of leaving a confusing mismatch below.
        EXPECT_NE(reason, "no texture error") << name;
        auto unreadable = make("Interpolate");
        unreadable->params().set("regionMap", ParamValue{name});
        EXPECT_EQ(errorOf([&] { interpolateWithMaps(*unreadable, strands, guides, scalp, maps); }),
                  "Interpolate: regionMap '" + name + "': " + reason);
    }
    std::filesystem::remove(garbage);
}

TEST(InterpolateRegions, StrandsBlendOnlyTheirRegionsGuides) {
    // Left triangle red, right triangle blue; a guide in each, leaning apart.
    auto scalp = squareScalp();
    // Three corners per triangle: the first three colours paint face 0, where x > y, and the last
    // three face 1. The name "halves" then works as a region map without any catalog.
    std::vector<Rgba> colors(3, Rgba(1, 0, 0, 1));
    colors.insert(colors.end(), 3, Rgba(0, 0, 1, 1));
    scalp->setColorSet("halves", colors);
    auto strands = scatter(scalp, 200.0);
    auto guides = std::make_shared<GuideSet>();
    // The guides lean by 1 in opposite directions, so a strand that mixed them would end somewhere
    // between -1 and 1. Only a strand that follows one guide alone reaches either value in full.
    guides->guides.push_back(guideAt(1, *scalp, {0.7f, 0.3f, 0.0f}, {1.0f, 0.0f, 1.0f}));
    guides->guides.push_back(guideAt(2, *scalp, {0.3f, 0.7f, 0.0f}, {-1.0f, 0.0f, 1.0f}));
    // An empty regionChannel writes no channel; the regions hold all the same.
    for (const std::string channel : {"region", ""}) {
        auto op = make("Interpolate");
        op->params().set("regionMap", ParamValue{std::string("halves")});
        op->params().set("regionChannel", ParamValue{channel});
        const Result r = interpolateWithMaps(*op, strands, guides, scalp, nullptr);
        // With an empty channel name this lookup finds nothing and the pointer stays null. The
        // loop below then skips the region check but still tests the lean.
        const std::vector<float>* region = r.strands->strandChannel("region");
        if (channel.empty()) {
            EXPECT_TRUE(r.strands->strandChannelNames().empty());
        } else {
            ASSERT_NE(region, nullptr);
        }
        for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
            // The face under the root tells the region independently of the operator's output,
            // which keeps the check meaningful when no channel is written.
            const int32_t face = strands->roots()[i].face;
            if (region) {
                // Regions are numbered by sorted colour and not by the order in which the faces
                // come: face 0 is red but gets number 1.
                EXPECT_EQ((*region)[i], face == 0 ? 1.0f : 0.0f);  // blue sorts first: region 0
            }
            const Vec3f* p = r.strands->strandPoints(i);
            const std::size_t last = r.strands->strandPointCount(i) - 1;
            // Each strand leans wholly the way its own region's guide leans.
            EXPECT_NEAR(p[last].x - p[0].x, face == 0 ? 1.0f : -1.0f, 1e-4f) << "'" << channel << "'";
        }
    }
}

// A cells x cells grid over a square of side size, each cell cut along its own
// x = y diagonal, painted "halves": red where x > y, blue where y > x.
std::shared_ptr<ScalpMesh> diagonalHalves(int cells, float size) {
    std::vector<Vec3f> points;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) points.push_back({size * i / cells, size * j / cells, 0.0f});
    // Vertices are stored row by row with cells + 1 in each row. With 20 cells a row holds 21, so
    // vertex (2, 3) has index 2 + 21 * 3 = 65.
    auto at = [&](int i, int j) { return static_cast<int32_t>(i + (cells + 1) * j); };
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<Rgba> colors;
    const Rgba red(1, 0, 0, 1), blue(0, 0, 1, 1);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            // Cells on the diagonal are split between the colours: for i == j the lower triangle
            // is red and the upper one blue. The border between the regions is therefore the
            // straight line x = y and not a staircase.
            colors.insert(colors.end(), 3, i >= j ? red : blue);
            triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            colors.insert(colors.end(), 3, j >= i ? blue : red);
        }
    auto mesh = std::make_shared<ScalpMesh>(points, triangles);
    mesh->setColorSet("halves", colors);
    return mesh;
}

// A region with no more guides than neighbors measures no reach of its own:
// its guides' fronts stay unbounded, so following the surface binds every
// strand of that region however far from its guides, as a straight search does.
TEST(InterpolateRegions, ARegionWithFewerGuidesThanNeighborsBindsEveryStrand) {
    auto scalp = diagonalHalves(20, 10.0f);
    auto strands = scatter(scalp, 5.0);
    auto guides = std::make_shared<GuideSet>();
    // Blue (y > x): two guides near (1, 2); red: four close by.
    const Vec3f blue[] = {{1.0f, 2.0f, 0}, {1.5f, 2.6f, 0}};
    const Vec3f red[] = {{2.0f, 1.0f, 0}, {2.5f, 1.5f, 0}, {3.0f, 2.0f, 0}, {2.2f, 1.6f, 0}};
    for (const Vec3f& p : blue) {
        guides->guides.push_back(guideAt(guides->guides.size() + 1, *scalp, p, {0.0f, 0.0f, 1.0f}));
        // The tag shows which guides a strand was blended from: 5 means blue guides only, 9 red
        // only, and anything between would mean that the regions mixed.
        guides->guides.back().attributes["tag"] = 5.0f;
    }
    for (const Vec3f& p : red) {
        guides->guides.push_back(guideAt(guides->guides.size() + 1, *scalp, p, {0.0f, 0.0f, 1.0f}));
        guides->guides.back().attributes["tag"] = 9.0f;
    }
    // Both ways of measuring distance have to bind the same far strands, along the surface and
    // straight through space.
    for (bool follow : {true, false}) {
        auto op = make("Interpolate");
        op->params().set("regionMap", ParamValue{std::string("halves")});
        op->params().set("followSurface", ParamValue{follow});
        const Result r = interpolateWithMaps(*op, strands, guides, scalp, nullptr);
        const std::vector<float>& tag = *r.strands->strandChannel("tag");
        std::size_t far = 0;
        for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
            const Vec3f root = strands->strandPoints(i)[0];
            // Keeps strands that are clearly blue, away from the border, and far from their
            // guides: with y at least 6 and the highest blue guide at 2.6, each is at least 3.4
            // away. The red guides are no option for them, however near.
            if (!(root.y > root.x + 0.5f) || root.y < 6.0f) continue;
            ++far;
            // Bound, and to the blue guides alone.
            EXPECT_NEAR(tag[i], 5.0f, 1e-4f) << "followSurface " << follow << ", strand " << i;
        }
        // The part that is kept covers about 30 of the 100 square units, which at density 5 makes
        // about 150 strands.
        EXPECT_GT(far, 100u);
    }
}

// With a regionMap, a moved guide still re-blends only the strands bound to
// it, and the result is the full evaluation's.
TEST(InterpolateRegions, MovingOneGuideRewritesOnlyItsStrands) {
    auto scalp = squareScalp(10.0f);
    std::vector<Rgba> colors(3, Rgba(1, 0, 0, 1));
    colors.insert(colors.end(), 3, Rgba(0, 0, 1, 1));
    scalp->setColorSet("halves", colors);
    auto strands = scatter(scalp, 100.0);
    ASSERT_EQ(strands->strandCount(), 10000u);
    auto guides = std::make_shared<GuideSet>();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            guides->guides.push_back(guideAt(static_cast<uint64_t>(1 + x + 5 * y), *scalp,
                                             {1.0f + 2.0f * x, 1.0f + 2.0f * y, 0.0f}, {0.0f, 0.0f, 1.0f}, 5));
    auto op = make("Interpolate");
    op->params().set("regionMap", ParamValue{std::string("halves")});
    // The externals stay empty because "halves" is a colour set on the scalp. One context serves
    // the full and the incremental runs, so nothing but the guides differs between them.
    ExternalInputs externals;
    EvalContext context;
    context.externals = &externals;
    // Lets each run differ in its guides alone: strands and scalp are the same objects every time,
    // which is what the empty change records below claim.
    auto inputs = [&](const std::shared_ptr<const GuideSet>& g) {
        return std::vector<NodeValue>{NodeValue{strands}, NodeValue{g},
                                      NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}};
    };
    NodeValue first = op->evaluate(context, inputs(guides));

    // Guide 13 (at 7, 5) lies in the lower-right half and moves within it.
    auto moved = std::make_shared<GuideSet>(*guides);
    // Points shift in proportion to their height, so the root at z = 0 stays where it is. The
    // guide bends but keeps its region and its strands.
    for (Vec3f& p : moved->guides[13].points) p.x += 0.3f * p.z;
    IncrementalInputs incremental;
    incremental.previous = first;
    incremental.hasPrevious = true;
    incremental.inputChanges = {std::make_shared<StrandChanges>(), nullptr, std::make_shared<StrandChanges>()};
    NodeValue out;
    StrandChanges changes;
    ASSERT_TRUE(op->evaluateIncremental(context, inputs(moved), &incremental, out, changes));
    EXPECT_GT(changes.strands.size(), 0u);
    // Each region has its own set of guides, so one guide still influences only part of the
    // strands. A run that rewrote half of them or more would have lost the benefit of being
    // incremental.
    EXPECT_LT(changes.strands.size(), strands->strandCount() / 2);

    auto fresh = make("Interpolate");
    fresh->params().set("regionMap", ParamValue{std::string("halves")});
    NodeValue full = fresh->evaluate(context, inputs(moved));
    const auto partial = strandsFromValue(&out);
    const auto whole = strandsFromValue(&full);
    EXPECT_EQ(partial->positions(), whole->positions());
    ASSERT_NE(partial->strandChannel("region"), nullptr);
    // The region channel is not touched by the move, yet the partial output must carry it in full,
    // also for the strands that were not blended again.
    EXPECT_EQ(*partial->strandChannel("region"), *whole->strandChannel("region"));

    // A guide moved into the other region changes the split: a full evaluation.
    auto crossed = std::make_shared<GuideSet>(*guides);
    // From (7, 5), where x > y, to (3, 7), where x < y: the guide leaves the red region for the
    // blue one. Its old neighbours lose a guide and its new ones gain one, so the earlier binding
    // cannot be reused.
    crossed->guides[13] = guideAt(14, *scalp, {3.0f, 7.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 5);
    IncrementalInputs again;
    again.previous = out;
    again.hasPrevious = true;
    again.inputChanges = incremental.inputChanges;
    NodeValue out2;
    StrandChanges changes2;
    // Declining is the right answer here; the caller is then expected to evaluate in full. The
    // previous output handed over is the valid result of the step before, so the refusal comes
    // from the guide's move.
    EXPECT_FALSE(op->evaluateIncremental(context, inputs(crossed), &again, out2, changes2));
}

// A 5 x 5 grid of guides over a 10 x 10 square, every guide rising 1.
std::shared_ptr<GuideSet> guideGrid(const ScalpMesh& scalp) {
    auto guides = std::make_shared<GuideSet>();
    // Index x + 5 * y has id index + 1: guide 7 is x = 2, y = 1 and stands at (5, 3), guide 12 at
    // (5, 5).
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            guides->guides.push_back(guideAt(static_cast<uint64_t>(1 + x + 5 * y), scalp,
                                             {1.0f + 2.0f * x, 1.0f + 2.0f * y, 0.0f}, {0.0f, 0.0f, 1.0f}, 5));
    return guides;
}

// The colours at the strand roots are taken from the last run when the input
// strands object, the map's name and its stamp are the same, on a full run
// too. A bare context stamps a colour set by its name alone, so a scalp
// repainted under the same stamp shows which colours a run used.
TEST(InterpolateRegions, AFullRunOverTheSameStrandsTakesTheLastRunsColours) {
    // Builds a new mesh with the same geometry each time, so strands scattered on one painted
    // scalp fit the other equally well and only the colours differ.
    auto painted = [](const Rgba& left, const Rgba& right) {
        auto scalp = squareScalp(10.0f);
        std::vector<Rgba> colors(3, left);
        colors.insert(colors.end(), 3, right);
        scalp->setColorSet("halves", colors);
        return std::shared_ptr<const ScalpMesh>(scalp);
    };
    const Rgba red(1, 0, 0, 1), blue(0, 0, 1, 1);
    const auto scalp = painted(red, blue);
    const auto repainted = painted(blue, red);
    const std::shared_ptr<const StrandSet> strands = scatter(scalp, 4.0);
    const auto guides = guideGrid(*scalp);
    EvalContext context;
    auto regionsOf = [&](Operator& op, const std::shared_ptr<const StrandSet>& in,
                         const std::shared_ptr<const ScalpMesh>& on) {
        const NodeValue out = op.evaluate(context, {NodeValue{in}, NodeValue{guides}, NodeValue{on}});
        const std::vector<float>* region = strandsFromValue(&out)->strandChannel("region");
        // A missing channel gives an empty list, which the size check on the first run would
        // catch.
        return region ? *region : std::vector<float>();
    };
    auto op = make("Interpolate");
    op->params().set("regionMap", ParamValue{std::string("halves")});
    const std::vector<float> first = regionsOf(*op, strands, scalp);
    ASSERT_EQ(first.size(), strands->strandCount());

    auto fresh = make("Interpolate");
    fresh->params().set("regionMap", ParamValue{std::string("halves")});
    // A new operator has no earlier colours and must read the repainted scalp. Swapping red and
    // blue swaps the region numbers, so this result has to differ from the first; otherwise the
    // comparisons below would prove nothing.
    const std::vector<float> sampledAgain = regionsOf(*fresh, strands, repainted);
    ASSERT_NE(sampledAgain, first);

    // The first operator meets the same strands object and the same stamp, so it answers with the
    // colours of its first run although the scalp now has others.
    EXPECT_EQ(regionsOf(*op, strands, repainted), first);
    // Another strands object samples the map again.
    EXPECT_EQ(regionsOf(*op, std::make_shared<const StrandSet>(*strands), repainted), sampledAgain);
}

// Joins the rows of all chunks into one set of arrays, so two bindings can be compared whole
// without regard to how each is cut into chunks.
BindingRows allRows(const InterpolateState& state) {
    BindingRows rows;
    flattenAllBindingRows(state.binding, rows);
    return rows;
}

TEST(InterpolateHost, StateOfTheLastRunForItsOwnOutput) {
    auto scalp = squareScalp(10.0f);
    auto strands = scatter(scalp, 4.0);
    auto guides = guideGrid(*scalp);
    guides->guides[3].attributes["thickness"] = 2.0f;
    auto op = make("Interpolate");
    InterpolateState state;
    auto scatterOp = make("Scatter");
    const NodeValue strandsValue{strands};
    // Another type of operator has no such state, and an Interpolate operator that never ran has
    // none yet. Both answer false, so a caller has to check the result before reading the state.
    EXPECT_FALSE(interpolateStateOf(*scatterOp, &strandsValue, state));
    EXPECT_FALSE(interpolateStateOf(*op, &strandsValue, state));  // no run yet

    const Result r = interpolate(*op, strands, guides, scalp);
    const NodeValue output{r.strands};
    EXPECT_FALSE(interpolateStateOf(*op, nullptr, state));
    ASSERT_TRUE(interpolateStateOf(*op, &output, state));
    ASSERT_TRUE(state.binding);
    EXPECT_EQ(state.strandCount, strands->strandCount());
    EXPECT_EQ(state.bindingKey, state.binding->key);
    EXPECT_EQ(state.restRoots.size(), 25u);
    // The rest root of a guide is its first point; guide 7 stands at (5, 3).
    EXPECT_EQ(state.restRoots[7], guides->guides[7].points[0]);
    // The state refers to its inputs through untyped shared pointers, so a host can tell whether
    // they are still the same objects without knowing their types.
    EXPECT_EQ(state.guides, std::static_pointer_cast<const void>(std::shared_ptr<const GuideSet>(guides)));
    EXPECT_EQ(state.inputStrands, std::static_pointer_cast<const void>(strands));
    // True because guide 3 was given a thickness above; a single guide with an attribute is
    // enough.
    EXPECT_TRUE(state.hasGuideAttributes);
    EXPECT_TRUE(state.guideWeights.empty());

    // Another preview selection is not the output this state was made for.
    auto marked = std::make_shared<StrandSet>(*r.strands);
    marked->addStrandChannel("_preview", 1.0f);
    const NodeValue other{std::shared_ptr<const StrandSet>(marked)};
    EXPECT_FALSE(interpolateStateOf(*op, &other, state));
}

TEST(InterpolateHost, RebindingMovedGuidesGivesTheFreshRowsAndReusesTheCache) {
    auto scalp = squareScalp(10.0f);
    auto strands = scatter(scalp, 40.0);
    auto guides = guideGrid(*scalp);
    auto op = make("Interpolate");
    // Each guide reaching its nearest neighbour: a move changes few reaches.
    op->params().set("neighbors", ParamValue{int64_t(1)});
    const Result r = interpolate(*op, strands, guides, scalp);
    const NodeValue output{r.strands};
    InterpolateState state;
    ASSERT_TRUE(interpolateStateOf(*op, &output, state));

    // Positions and roots are parallel lists in guide order, one entry for each of the 25 guides.
    // The rest roots of the last run serve as the starting positions.
    std::vector<Vec3f> positions = state.restRoots;
    std::vector<StrandRoot> roots;
    for (const Guide& g : guides->guides) roots.push_back(g.root);
    auto scatterOp = make("Scatter");
    EXPECT_FALSE(rebindInterpolate(*scatterOp, nullptr, positions, roots, {}, state));
    // Guides that do not fit the binding leave the state as it was.
    const std::shared_ptr<const Binding> before = state.binding;
    // One position too few, one root too few, and two weights for 25 guides: each list must match
    // the guide count. An empty weight list is accepted and stands for no weights given.
    EXPECT_FALSE(rebindInterpolate(*op, nullptr, {positions.begin(), positions.end() - 1}, roots, {}, state));
    EXPECT_FALSE(rebindInterpolate(*op, nullptr, positions, {roots.begin(), roots.end() - 1}, {}, state));
    EXPECT_FALSE(rebindInterpolate(*op, nullptr, positions, roots, {1.0f, 2.0f}, state));
    EXPECT_EQ(state.binding, before);

    // Guide 12 moves along the square.
    auto moved = std::make_shared<GuideSet>(*guides);
    moved->guides[12] = guideAt(13, *scalp, {5.6f, 5.2f, 0.0f}, {0.0f, 0.0f, 1.0f}, 5);
    // Position and root have to change together: they describe the same guide, one as a point in
    // space and the other as a place on the surface.
    positions[12] = moved->guides[12].points[0];
    roots[12] = moved->guides[12].root;
    const uint64_t builds = bindingBuildCount();
    // The first counter counts builds, the second the strands searched in them. A partial rebuild
    // therefore adds one to the first and fewer than all strands to the second.
    const uint64_t searched = bindingBuildTotal();
    ASSERT_TRUE(rebindInterpolate(*op, nullptr, positions, roots, {}, state));
    EXPECT_EQ(bindingBuildCount(), builds + 1);
    // Strands no changed guide reaches keep their rows.
    EXPECT_LT(bindingBuildTotal() - searched, strands->strandCount());
    EXPECT_NE(state.binding, before);
    EXPECT_EQ(state.restRoots, positions);

    auto fresh = make("Interpolate");
    fresh->params().set("neighbors", ParamValue{int64_t(1)});
    const Result full = interpolate(*fresh, strands, moved, scalp);
    const NodeValue fullOutput{full.strands};
    InterpolateState expected;
    ASSERT_TRUE(interpolateStateOf(*fresh, &fullOutput, expected));
    // The rebound state must equal a fresh run in every array, compared exactly: where rows start,
    // which guides they name, the weights and the squared distance to the nearest guide.
    const BindingRows x = allRows(state), y = allRows(expected);
    EXPECT_EQ(x.rowStart, y.rowStart);
    EXPECT_EQ(x.guides, y.guides);
    EXPECT_EQ(x.weights, y.weights);
    EXPECT_EQ(x.nearestSq, y.nearestSq);

    // The same move again comes from the node's cache.
    InterpolateState again;
    // Starts over from the state of the last run and asks for the same move. No build is added and
    // the binding is the same object as before, not just an equal one.
    ASSERT_TRUE(interpolateStateOf(*op, &output, again));
    const uint64_t cached = bindingBuildCount();
    ASSERT_TRUE(rebindInterpolate(*op, nullptr, positions, roots, {}, again));
    EXPECT_EQ(bindingBuildCount(), cached);
    EXPECT_EQ(again.binding, state.binding);
}

TEST(InterpolateHost, RestrictedStateFollowsTheSelection) {
    auto scalp = squareScalp(10.0f);
    auto strands = scatter(scalp, 40.0);
    // The selection below starts at strand 599, so fewer than 600 strands would read past the end.
    ASSERT_GT(strands->strandCount(), 600u);
    auto op = make("Interpolate");
    const Result r = interpolate(*op, strands, guideGrid(*scalp), scalp);
    const NodeValue output{r.strands};
    InterpolateState state;
    ASSERT_TRUE(interpolateStateOf(*op, &output, state));
    EXPECT_EQ(bindingByteSize(nullptr), 0u);
    EXPECT_GT(bindingByteSize(state.binding), 0u);

    // 300 strands backwards from 599, with one that has no rows (mode 0) in between.
    std::vector<uint32_t> selection;
    // Gives 599, 597 and so on down to 1: the odd strands in falling order. A restriction that
    // sorted its selection or assumed a contiguous range would fail the comparison.
    for (uint32_t k = 0; k < 300; ++k) selection.push_back(599 - 2 * k);
    // Copying the binding copies only the pointers to its chunks. Chunk 0 is therefore copied as
    // well before it is edited, or the operator's own state would change with it.
    auto withEmpty = std::make_shared<Binding>(*state.binding);
    {
        auto chunk = std::make_shared<BindingChunk>(*withEmpty->chunks[0]);
        // The number of entries that belong to strand 0; exactly these leave the front of both the
        // guide and the weight array, which must stay the same length.
        const uint32_t cut = chunk->rowStart[1] - chunk->rowStart[0];
        chunk->guides16.erase(chunk->guides16.begin(), chunk->guides16.begin() + cut);
        chunk->weights.erase(chunk->weights.begin(), chunk->weights.begin() + cut);
        // Every later start moves down by what was removed. Starts of 0, 4, 8 become 0, 0, 4:
        // strand 0 is now empty and strand 1 keeps its four entries.
        for (std::size_t k = 1; k < chunk->rowStart.size(); ++k) chunk->rowStart[k] -= cut;
        // The turn data is dropped as a whole instead of being shifted to fit. The comparisons
        // below do not read it.
        chunk->turnRows.clear();
        chunk->turns.clear();
        chunk->bound[0] = 0;
        withEmpty->chunks[0] = chunk;
    }
    InterpolateState source = state;
    source.binding = withEmpty;
    // Strand 0 goes last, at position 300, and brings the selection to 301 strands.
    selection.push_back(0);
    const auto restricted = restrictState(source, selection);
    ASSERT_EQ(restricted->strandCount, 301u);
    // A chunk holds 256 strands, so 301 split into 256 and 45. The row starts have one entry more
    // than the strands, which gives 257 and 46.
    ASSERT_EQ(restricted->binding->chunks.size(), 2u);
    EXPECT_EQ(restricted->binding->chunks[0]->rowStart.size(), 257u);
    EXPECT_EQ(restricted->binding->chunks[1]->rowStart.size(), 46u);
    EXPECT_TRUE(restricted->binding->chunks[1]->wideGuides);
    BindingRows all, sub;
    flattenAllBindingRows(withEmpty, all);
    flattenAllBindingRows(restricted->binding, sub);
    for (std::size_t k = 0; k < selection.size(); ++k) {
        // Position k of the restricted state stands for strand i of the source. Its row may start
        // elsewhere but must have the same length and the same entries in the same order.
        const uint32_t i = selection[k];
        ASSERT_EQ(sub.rowStart[k + 1] - sub.rowStart[k], all.rowStart[i + 1] - all.rowStart[i]) << k;
        for (uint32_t r = 0; r < all.rowStart[i + 1] - all.rowStart[i]; ++r) {
            EXPECT_EQ(sub.guides[sub.rowStart[k] + r], all.guides[all.rowStart[i] + r]);
            EXPECT_EQ(sub.weights[sub.rowStart[k] + r], all.weights[all.rowStart[i] + r]);
        }
        EXPECT_EQ(sub.nearestSq[k], all.nearestSq[i]);
        EXPECT_EQ(sub.bound[k], all.bound[i]);
    }
    EXPECT_EQ(sub.rowStart[301], sub.rowStart[300]);  // strand 0 has no rows
    // Restricting picks strands, not guides: the guide indices in the rows still refer to the full
    // list of rest roots.
    EXPECT_EQ(restricted->restRoots, state.restRoots);
}

TEST(InterpolateHost, GuideRowsForHosts) {
    auto scalp = squareScalp(10.0f);
    std::vector<Guide> guides{guideAt(1, *scalp, {2.0f, 3.0f, 0.0f}, {0.0f, 0.0f, 4.0f}, 2),
                              guideAt(2, *scalp, {5.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, 7)};
    InterpolateGuideRows rows;
    // Every guide is resampled to the same 5 points whatever it had before. The rows lie end to
    // end in one array, so point j of guide 1 is at 5 + j.
    buildHostGuideRows(guides, scalp.get(), 5, rows);
    ASSERT_EQ(rows.n, 5u);
    ASSERT_EQ(rows.offsets.size(), 10u);
    for (std::size_t j = 0; j < 5; ++j) {
        // Two points: resampled straight, without refinement.
        EXPECT_EQ(rows.offsets[j], Vec3f(0.0f, 0.0f, static_cast<float>(j)));
        // Seven points rising 2 are resampled to five, in steps of 0.5. This path allows a small
        // tolerance where the two-point guide must match exactly.
        EXPECT_NEAR(rows.offsets[5 + j].z, 0.5f * static_cast<float>(j), 1e-5f);
    }
    EXPECT_FLOAT_EQ(rows.lengths[0], 4.0f);
    EXPECT_NEAR(rows.lengths[1], 2.0f, 1e-5f);
    EXPECT_EQ(rows.restRoots[0], Vec3f(2.0f, 3.0f, 0.0f));
    EXPECT_EQ(rows.rootNormals[1], Vec3f(0.0f, 0.0f, 1.0f));
    // Without a scalp: the first point and no normal.
    buildHostGuideRows(guides, nullptr, 5, rows);
    EXPECT_EQ(rows.restRoots[1], Vec3f(5.0f, 5.0f, 0.0f));
    EXPECT_EQ(rows.rootNormals[0], Vec3f(0.0f, 0.0f, 0.0f));
}

// A 10 x 10 square of unit cells in z = 0 with a ridge along x = 5 rising 1
// (the skin at x is max(0, 1 - |x - 5|)).
std::shared_ptr<ScalpMesh> ridgeScalp() {
    std::vector<Vec3f> p;
    std::vector<ScalpMesh::Triangle> t;
    for (int y = 0; y <= 10; ++y)
        for (int x = 0; x <= 10; ++x)
            p.emplace_back(static_cast<float>(x), static_cast<float>(y), x == 5 ? 1.0f : 0.0f);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Rows hold 11 vertices, so a + 11 lies one row up and a + 12 one row up and one to
            // the right. Both triangles run counterclockwise seen from above, which makes the
            // normals point up and decides which side is outside.
            const int a = y * 11 + x;
            t.push_back({a, a + 1, a + 12});
            t.push_back({a, a + 12, a + 11});
        }
    return std::make_shared<ScalpMesh>(std::move(p), std::move(t));
}

// Points of strands rooted on the flat part before the ridge that lie
// under the skin, more than 0.05 deep (the lift keeps segment lengths, so
// points at the sharp crest may stay a little below it).
std::size_t pointsUnderTheRidge(const StrandSet& strands, float lift = 0.0f) {
    std::size_t under = 0;
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        const Vec3f* p = strands.strandPoints(i);
        // Leaves out strands that start on the ridge or behind it; the guide's direction would
        // carry those away from the slope under test.
        if (!(p[0].x < 3.0f)) continue;
        for (std::size_t j = 0; j < strands.strandPointCount(i); ++j) {
            // The height of the skin below the point, raised by the lift when the whole mesh was
            // moved. At x = 4.5 the skin is at 0.5, so a point counts as under it when it is lower
            // than 0.45.
            const float skin = lift + std::max(0.0f, 1.0f - std::fabs(p[j].x - 5.0f));
            if (p[j].z < skin - 0.05f) ++under;
        }
    }
    return under;
}

TEST(InterpolateClearance, StrandsDrapeOverABulgeInsteadOfSinkingIn) {
    auto scalp = ridgeScalp();
    auto strands = scatter(scalp, 4.0);
    // One guide lying along the skin across the ridge's foot.
    auto guides = std::make_shared<GuideSet>();
    Guide g = guideAt(1, *scalp, {2.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 2);
    // The guide rises only 0.15 over 3 units, while the crest at x = 5 is at height 1. Followed
    // exactly, it would pass 0.85 below the crest.
    g.points = {{2.0f, 5.0f, 0.0f}, {3.0f, 5.0f, 0.05f}, {4.0f, 5.0f, 0.1f}, {5.0f, 5.0f, 0.15f}};
    guides->guides.push_back(g);
    auto off = make("Interpolate");
    off->params().set("keepClearance", ParamValue{false});
    const Result sinking = interpolate(*off, strands, guides, scalp);
    // Proves first that the set-up really sinks strands into the ridge. Without this the zero
    // below could come from strands that never reach it.
    ASSERT_GT(pointsUnderTheRidge(*sinking.strands), 20u);
    // keepClearance is left alone here, so this also checks that it is on by default.
    auto on = make("Interpolate");
    const Result draped = interpolate(*on, strands, guides, scalp);
    EXPECT_EQ(pointsUnderTheRidge(*draped.strands), 0u);
}

TEST(InterpolateClearance, ADeformedScalpIsKeptClearThroughItsRestPose) {
    // The ridge lifted by 0.5 from its rest pose.
    auto scalp = ridgeScalp();
    // A copy, not a reference: the scalp pointer is replaced a few lines below, and the original
    // points are still needed as the rest pose.
    const std::vector<Vec3f> rest = scalp->points;
    std::vector<Vec3f> posed = rest;
    for (Vec3f& p : posed) p.z += 0.5f;
    scalp = std::make_shared<ScalpMesh>(std::move(posed), scalp->triangles);
    // The mesh now holds two sets of positions: the posed points the strands grow from and the
    // rest points 0.5 lower. Clearance has to be kept against the posed skin, although the mesh
    // also carries the rest pose.
    scalp->setRestPoints(rest);
    auto strands = scatter(scalp, 4.0);
    auto guides = std::make_shared<GuideSet>();
    Guide g = guideAt(1, *scalp, {2.0f, 5.0f, 0.5f}, {0.0f, 0.0f, 0.0f}, 2);
    // The guide of the previous test raised by the same 0.5, so it lies just as deep in the lifted
    // ridge.
    g.points = {{2.0f, 5.0f, 0.5f}, {3.0f, 5.0f, 0.55f}, {4.0f, 5.0f, 0.6f}, {5.0f, 5.0f, 0.65f}};
    guides->guides.push_back(g);
    auto off = make("Interpolate");
    off->params().set("keepClearance", ParamValue{false});
    // The lift of 0.5 moves the measured skin along with the mesh. Without it, points sunk into
    // the lifted ridge would be held against the lower rest surface and many would not be counted.
    ASSERT_GT(pointsUnderTheRidge(*interpolate(*off, strands, guides, scalp).strands, 0.5f), 20u);
    auto on = make("Interpolate");
    EXPECT_EQ(pointsUnderTheRidge(*interpolate(*on, strands, guides, scalp).strands, 0.5f), 0u);
}

}  // namespace
}  // namespace quorvane
