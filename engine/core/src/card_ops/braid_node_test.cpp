/*
 * Drives the Braid node through its public operator interface and checks the strands, guide paths
 * and per-strand channels it returns. Most tests follow one path: build a strand set, optionally
 * lay guide curves with pathAt, run the node through outputs, then read the strands from the first
 * value and the paths from the second. The braidId channel carries most of the checks: a negative
 * value marks a strand left alone, and a value of zero or more names the braid it joined. The
 * thread tests change a process-wide thread count and put it back to 0, while the incremental test
 * feeds one run's outputs into the next.
 */
#include <quorvane/graph/graph_error.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>

#include "card_ops_test_support.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace quorvane {
namespace {

using namespace card_testing;

// Spacing between the braidId ranges of successive Braid nodes, equal to 2^22. Ids are stored as
// floats, and a power of two and its small multiples are exact there, so the tests can compare ids
// with plain equality.
constexpr float kBlock = 4194304.0f;

// Builds one guide per root, with ids counting up from 7 so that a guide's id can't be mistaken
// for its index. Each line climbs by length in z and drifts 0.1 in x. The parameter t divides by
// points - 1 so that the last point lands exactly on the end, which means points must be at least
// 2.
std::shared_ptr<const GuideSet> pathAt(const std::vector<Vec3f>& roots, int points = 12, float length = 0.6f) {
    auto set = std::make_shared<GuideSet>();
    uint64_t id = 7;
    for (const Vec3f& r : roots) {
        std::vector<Vec3f> line;
        for (int k = 0; k < points; ++k) {
            const float t = float(k) / float(points - 1);
            line.push_back(r + Vec3f(0.1f * t, 0.0f, length * t));
        }
        set->addGuide(id++, line);
    }
    return set;
}

// Runs the node in a new Scene and returns both output values. Without braids the second input is
// left off altogether, and the node then picks its own paths among the strands; an empty GuideSet
// is different, since it counts as given paths and yields no braid.
std::vector<NodeValue> outputs(Operator& op, const std::shared_ptr<const StrandSet>& in,
                               const std::shared_ptr<const GuideSet>& braids = nullptr) {
    Scene scene;
    std::vector<NodeValue> inputs{NodeValue{in}};
    if (braids) inputs.push_back(NodeValue{braids});
    return op.evaluateOutputs(scene.context, inputs);
}

// Reads the second output, the paths. Going through at() makes a result with a single value throw
// instead of reading past the end.
std::shared_ptr<const GuideSet> pathsOf(const std::vector<NodeValue>& values) { return guidesFromValue(&values.at(1)); }

// Compares two strands bit for bit, with no tolerance. The point counts are compared first, so
// memcmp never runs past the shorter strand. Two index arguments are needed because the same
// strand can sit at different places in a set and in its subset.
bool sameStrandPositions(const StrandSet& a, std::size_t i, const StrandSet& b, std::size_t j) {
    const std::size_t n = a.strandPointCount(i);
    return n == b.strandPointCount(j) && std::memcmp(a.strandPoints(i), b.strandPoints(j), n * sizeof(Vec3f)) == 0;
}

// Counts the strands that belong to some braid. A set without the braidId channel counts as 0, and
// a NaN id isn't counted because it fails the comparison.
std::size_t braided(const StrandSet& set) {
    const std::vector<float>* ids = set.strandChannel("braidId");
    std::size_t n = 0;
    if (ids)
        for (float v : *ids) n += v >= 0.0f ? 1 : 0;
    return n;
}

// Pins the node's public description: its ports, channels, parameter texts and choices. Renaming
// or rewording any of them in the node has to be matched here.
TEST(BraidNode, Registration) {
    const OperatorInfo* info = registry().info("Braid");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description, "Braids strands along paths: three-strand, fishtail, rope, cornrows.");
    EXPECT_EQ(info->keywords, "plait cornrow fishtail rope");
    EXPECT_EQ(info->label, "");
    const auto op = make("Braid");
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 1);
    ASSERT_EQ(op->inputs().size(), 2u);
    EXPECT_EQ(op->inputs()[0].name, "strands");
    EXPECT_FALSE(op->inputs()[0].optional);
    EXPECT_EQ(op->inputs()[1].name, "braids");
    EXPECT_EQ(op->inputs()[1].type, PortType::Guides);
    EXPECT_TRUE(op->inputs()[1].optional);
    ASSERT_EQ(op->outputs().size(), 2u);
    EXPECT_EQ(op->outputs()[0].name, "out");
    EXPECT_EQ(op->outputs()[1].name, "paths");
    EXPECT_EQ(op->outputs()[1].type, PortType::Guides);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::vector<ChannelWrite> writes = op->channelWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].name, "braidId");
    EXPECT_EQ(writes[1].name, "braidFlat");
    EXPECT_EQ(writes[2].name, "braidSection");
    for (const ChannelWrite& w : writes) EXPECT_EQ(w.param, "");
    expectParams(
        *op,
        {{"style", "three, fishtail, rope or cornrow"},
         {"sections",
          "Sections woven, 2-8 (0: the style's own: three for braids and cornrows, two plies for rope; fishtail is "
          "always two)"},
         {"dutch", "Cross the lobes under instead of over (a raised braid)"},
         {"depth", "The braid's thickness out of the scalp against its width: below 1 flatter, above rounder"},
         {"phase", "Slides the weave along the braid, in repeats (0.5: half a crossing)"},
         {"crossingsProfile", "Crossings along the braid, start to end, times `crossings`"},
         {"sectionTwist", "Turns of each section's hair around its own center per weave repeat (signed)"},
         {"resolution",
          "Points per weave repeat: a braided strand with fewer gets points added, so the weave is drawn smoothly "
          "however few points the strands came with (0: their own points)"},
         {"maxSegments", "The most segments a braided strand may have with the points Braid adds"},
         {"width", "Braid width at its start, scene units"},
         {"widthProfile", "Width along the braid, start to end"},
         {"crossings", "Weave repeats per unit of braid length (tighter: more)"},
         {"lobeFill", "How much of a lobe's space its strands fill, 0 to 1"},
         {"region",
          "Strands rooted within this distance of a braid's root join it (large: a ponytail's); without a braids "
          "input, the braids it picks among the strands are about this far apart"},
         {"feed", "Pick up strands all along the path, where they grow (cornrows, French braids)"},
         {"feedDistance", "With feed: strands rooted within this distance of the path join it where they grow"},
         {"feedUntil",
          "With feed: pick up strands along this share of the path only; past it the braid hangs free (0: only the "
          "root region, a ponytail braid)"},
         {"feedGrowth",
          "With feed: the braid thickens with the hair it has picked up (1: its width follows the share of its hair "
          "held so far; 0: widthProfile alone)"},
         {"endAtPath",
          "With feed: strands end where the braid path ends (staggered over the tail) instead of hanging on past "
          "it"},
         {"alongScalp",
          "Strands drawn in from afar sweep over the scalp into the braid instead of cutting through the head"},
         {"gather", "Share of the strand spent leaving the scalp into the braid"},
         {"tail", "Share at the end where the lobes let go and the ends fan out"},
         {"strays", "Share of the region's strands left loose"},
         {"fuzz", "Random wander within the lobes, scene units"},
         {"seed", "Random seed"},
         {"display",
          "hair: the braided strands; paths: each braid's path and its sections' center curves in their place, to "
          "see the weave"}});
    // Collects the parameters that can't be animated, so that the check below catches a parameter
    // wrongly added to this group as well as one missing from it.
    std::set<std::string> fixed;
    for (const ParamSpec& definition : op->paramSpecs()) {
        if (!definition.animatable) fixed.insert(definition.name);
        EXPECT_EQ(definition.description.find("(mappable"), std::string::npos) << definition.name;
    }
    EXPECT_EQ(fixed, (std::set<std::string>{"sections", "resolution", "maxSegments", "seed"}));
    // The specs are read by position, in the order of the list above: 0 is style, 10 is
    // widthProfile and 25 is display. Inserting a parameter before one of these shifts the
    // indices.
    const std::vector<ParamSpec> specs = op->paramSpecs();
    EXPECT_EQ(specs[0].choices, (std::vector<std::string>{"three", "fishtail", "rope", "cornrow"}));
    EXPECT_EQ(specs[25].choices, (std::vector<std::string>{"hair", "paths"}));
    EXPECT_EQ(std::get<Ramp>(specs[10].defaultValue).keys.size(), 2u);
}

// Covers the cases where no braid is made. The node must then hand back the very input object, not
// an equal copy, which is why the checks compare pointers.
TEST(BraidNode, PassThroughAndErrors) {
    const auto in = scattered(200, 8);
    {
        auto op = make("Braid");
        // A region of 0 leaves no strand for a braid to pick, so the paths output exists but is
        // empty.
        op->params().set("region", ParamValue{0.0});
        const auto out = outputs(*op, in);
        EXPECT_EQ(outOf(out[0]), in);  // the same object
        ASSERT_TRUE(pathsOf(out));
        EXPECT_TRUE(pathsOf(out)->guides.empty());
        // A bad style with nothing picked passes through silently.
        op->params().set("style", ParamValue{std::string("plait")});
        EXPECT_EQ(outOf(outputs(*op, in)[0]), in);
    }
    {
        auto op = make("Braid");
        op->params().set("style", ParamValue{std::string("plait")});
        EXPECT_EQ(outOf(outputs(*op, in, std::make_shared<GuideSet>())[0]), in);  // no guide: whatever the style
        auto shortGuides = std::make_shared<GuideSet>();
        // A guide with a single point has no length to braid along. It still counts as a guide for
        // the style check, so a bad style throws here, whereas with a valid style the guide is
        // dropped and the strands pass through.
        shortGuides->addGuide(1, {Vec3f(0, 0, 0)});
        try {
            outputs(*op, in, shortGuides);
            FAIL() << "expected a style error";
        } catch (const GraphError& e) {
            EXPECT_STREQ(e.what(), "Braid: style must be three, fishtail, rope or cornrow");
        }
        op->params().set("style", ParamValue{std::string("rope")});
        const auto out = outputs(*op, in, shortGuides);
        EXPECT_EQ(outOf(out[0]), in);
        EXPECT_TRUE(pathsOf(out)->guides.empty());
    }
    auto op = make("Braid");
    Scene scene;
    try {
        // An empty value stands for an unconnected port, and the node must report it by name.
        op->evaluate(scene.context, {NodeValue{}});
        FAIL() << "expected an input error";
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Braid: strands input not connected");
    }
}

// Runs each style over the same strands and two given paths. The path roots are about 0.71 apart,
// more than twice the 0.25 reach checked below, so no strand can belong to both and each id can be
// checked against one root.
TEST(BraidNode, GivenPathsBraidTheRegionsStrandsInEveryStyle) {
    const auto in = scattered(600, 6);
    const auto braids = pathAt({Vec3f(0.0f, 0.0f, 0.0f), Vec3f(0.5f, 0.5f, 0.0f)});
    for (const char* style : {"three", "fishtail", "rope", "cornrow"}) {
        SCOPED_TRACE(style);
        auto op = make("Braid");
        op->params().set("style", ParamValue{std::string(style)});
        const auto values = outputs(*op, in, braids);
        const auto out = outOf(values[0]);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->strandCount(), in->strandCount());
        ASSERT_EQ(pathsOf(values)->guides.size(), 2u);
        // The path keeps its guide's id of 7, while the strands' braidId holds the path's index, 0
        // or 1.
        EXPECT_EQ(pathsOf(values)->guides[0].id, 7u);
        const std::vector<float>& ids = *out->strandChannel("braidId");
        const std::vector<float>& flat = *out->strandChannel("braidFlat");
        std::size_t joined = 0;
        for (std::size_t s = 0; s < in->strandCount(); ++s) {
            const Vec3f root = in->strandPoints(s)[0];
            const float d0 = root.length(), d1 = (root - Vec3f(0.5f, 0.5f, 0.0f)).length();
            if (ids[s] >= 0.0f) {
                ++joined;
                EXPECT_TRUE(ids[s] == 0.0f || ids[s] == 1.0f);  // given paths: numbered by index
                // Joining is decided by the distance from the strand's root to the root of its own
                // braid. The small slack only absorbs float rounding.
                EXPECT_LE(ids[s] == 0.0f ? d0 : d1, 0.25f + 1e-5f);
                EXPECT_EQ(flat[s], std::string(style) == "cornrow" ? 1.0f : 0.0f);
                EXPECT_GT(out->strandPointCount(s), in->strandPointCount(s));  // points added for the weave
                EXPECT_EQ(out->strandPoints(s)[0], in->strandPoints(s)[0]);    // the root stays
            } else {
                EXPECT_EQ(out->strandPointCount(s), in->strandPointCount(s));
                EXPECT_EQ(flat[s], 0.0f);
            }
        }
        // Guards against an empty pass: if no strand joined, the checks in the braided branch
        // would never have run.
        EXPECT_GT(joined, 20u);
        // Identical through evaluate.
        Scene scene;
        // The single-output call must give the same strands as the first value of the call with
        // several outputs.
        const auto again = outOf(op->evaluate(scene.context, {NodeValue{in}, NodeValue{braids}}));
        EXPECT_EQ(again->contentHash(), out->contentHash());
    }
}

// Lets the node choose its paths, then compares a run on one thread with a run on all of them. A
// result that depended on the order in which threads finish would change the hash.
TEST(BraidNode, PickedPathsAreStableAndThreadIndependent) {
    const auto in = scattered(3000, 8);
    auto op = make("Braid");
    setThreadCount(1);
    const auto one = outputs(*op, in);
    // A count of 0 means all threads. It also leaves the setting as later tests expect it, and it
    // comes before the assertions that can end the test early.
    setThreadCount(0);
    const auto all = outputs(*op, in);
    const auto a = outOf(one[0]), b = outOf(all[0]);
    EXPECT_EQ(a->contentHash(), b->contentHash());
    EXPECT_TRUE(samePositions(*a, *b));
    ASSERT_FALSE(pathsOf(all)->guides.empty());
    EXPECT_GT(braided(*b), 100u);
    // Picked braids are numbered by their ids' hash order, below one block.
    std::set<float> numbers;
    for (float v : *b->strandChannel("braidId"))
        if (v >= 0.0f) {
            EXPECT_LT(v, kBlock);
            numbers.insert(v);
        }
    // The comparison isn't an equality because it only rules out more braid numbers than paths; a
    // path whose strands were all left out would add no number.
    EXPECT_LE(numbers.size(), pathsOf(all)->guides.size());
}

// With display set to paths the strands output holds curves instead of hair: the braid's path
// first, marked as section -1, then one centre curve for each of the three sections, which makes
// four.
TEST(BraidNode, DisplayPathsGivesTheSectionsCentreCurves) {
    const auto in = scattered(100, 6);
    const auto braids = pathAt({Vec3f(0.0f, 0.0f, 0.0f)});
    auto op = make("Braid");
    op->params().set("display", ParamValue{std::string("paths")});
    const auto values = outputs(*op, in, braids);
    const auto out = outOf(values[0]);
    ASSERT_EQ(out->strandCount(), 4u);
    const std::vector<float>& section = *out->strandChannel("braidSection");
    EXPECT_EQ(section, (std::vector<float>{-1.0f, 0.0f, 1.0f, 2.0f}));
    const Guide& path = pathsOf(values)->guides.at(0);
    for (uint64_t c = 0; c < 4; ++c) {
        // Each curve's id is hashed from the guide's id, 7, and the curve's position, so the ids
        // stay the same from run to run.
        EXPECT_EQ(out->ids()[c], hashCombine(7u, c));
        EXPECT_EQ((*out->strandChannel("braidId"))[c], 0.0f);
        EXPECT_EQ(out->strandPointCount(c), out->strandPointCount(0));
    }
    // The first curve lies on the path.
    EXPECT_GE(out->strandPointCount(0), path.points.size());
    const Vec3f* p = out->strandPoints(0);
    // The ends are compared with a tolerance, since the curve may have been resampled and can
    // carry more points than the path.
    EXPECT_LT((p[0] - path.points.front()).length(), 1e-4f);
    EXPECT_LT((p[out->strandPointCount(0) - 1] - path.points.back()).length(), 1e-3f);
}

// Chains two Braid nodes. The first numbers its only braid 0, so the second must start at one
// whole block, 4194304, and leave the ids and flat flags of all other strands untouched. The two
// roots are about 0.85 apart, so the root regions don't overlap and no strand is claimed twice.
TEST(BraidNode, ASecondBraidStartsAtTheNextBlockAndKeepsTheFirstsIds) {
    const auto in = scattered(800, 6);
    auto first = make("Braid");
    const auto once = outOf(outputs(*first, in, pathAt({Vec3f(0.0f, 0.0f, 0.0f)}))[0]);
    ASSERT_GT(braided(*once), 0u);
    auto second = make("Braid");
    const auto twice = outOf(outputs(*second, once, pathAt({Vec3f(0.6f, -0.6f, 0.0f)}))[0]);
    const std::vector<float>& a = *once->strandChannel("braidId");
    const std::vector<float>& b = *twice->strandChannel("braidId");
    std::size_t second_ = 0;
    for (std::size_t s = 0; s < a.size(); ++s) {
        if (b[s] >= kBlock) {
            ++second_;
            // The second node has a single path at index 0, so its strands all carry exactly the
            // base.
            EXPECT_EQ(b[s], kBlock);
        } else {
            EXPECT_EQ(b[s], a[s]);
            EXPECT_EQ((*twice->strandChannel("braidFlat"))[s], (*once->strandChannel("braidFlat"))[s]);
        }
    }
    EXPECT_GT(second_, 0u);
}

// The base for new ids is worked out from the largest id already on the strands, so odd upstream
// values must not push it out of range. An upstream 5 lies in the first block and gives a base of
// 4194304; NaN counts as no id and gives 0; 1e30 and infinity are capped.
TEST(BraidNode, HugeOrNotANumberUpstreamIdsGiveABoundedBase) {
    const auto braids = pathAt({Vec3f(0.0f, 0.0f, 0.0f)});
    struct Case {
        float upstream;
        float base;
    };
    // This comes to 2143289344, one block short of 2^31, and a float holds it exactly.
    const float capped = 511.0f * kBlock;  // the last whole block below 2^31
    for (const Case& c : {Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Case{1e30f, capped},
                          Case{std::numeric_limits<float>::infinity(), capped}, Case{5.0f, kBlock}}) {
        SCOPED_TRACE(c.upstream);
        auto in = scattered(400, 6);
        in->addStrandChannel("braidId", c.upstream);
        auto op = make("Braid");
        const auto out = outOf(outputs(*op, in, braids)[0]);
        std::size_t joined = 0;
        // Strands that didn't join keep the upstream value, so whatever differs from it must be a
        // new id. NaN never equals itself, so it needs its own test to be skipped.
        for (float v : *out->strandChannel("braidId"))
            if (!(v == c.upstream) && !std::isnan(v)) {
                EXPECT_EQ(v, c.base);
                ++joined;
            }
        EXPECT_GT(joined, 0u);
    }
}

// Compares a braid that takes strands only around its root with one that feeds along its whole
// length, on a path running from x = -0.8 to 0.72 just above the scalp.
TEST(BraidNode, FeedPicksUpStrandsAlongThePath) {
    const auto in = scattered(1500, 8);
    // A path lying along the scalp, as cornrows do.
    auto braids = std::make_shared<GuideSet>();
    std::vector<Vec3f> line;
    for (int k = 0; k < 20; ++k) line.push_back(Vec3f(-0.8f + 0.08f * float(k), 0.0f, 0.02f));
    braids->addGuide(3, line);
    auto unfed = make("Braid");
    auto fed = make("Braid");
    fed->params().set("feed", ParamValue{true});
    fed->params().set("style", ParamValue{std::string("cornrow")});
    const std::size_t rootOnly = braided(*outOf(outputs(*unfed, in, braids)[0]));
    const auto out = outOf(outputs(*fed, in, braids)[0]);
    EXPECT_GT(braided(*out), rootOnly * 2);
    // feedUntil 0: only the root region joins.
    fed->params().set("feedUntil", ParamValue{0.0});
    // With no share of the path left to feed on, feeding falls back to the rule for unfed braids,
    // so the same 0.25 reach around the path's first point applies.
    const auto ponytail = outOf(outputs(*fed, in, braids)[0]);
    const std::vector<float>& ids = *ponytail->strandChannel("braidId");
    for (std::size_t s = 0; s < ids.size(); ++s)
        if (ids[s] >= 0.0f) {
            EXPECT_LE((in->strandPoints(s)[0] - line[0]).length(), 0.25f + 1e-5f);
        }
    // Bit-identical at one thread and all.
    fed->params().set("feedUntil", ParamValue{1.0});
    setThreadCount(1);
    const auto single = outOf(outputs(*fed, in, braids)[0]);
    setThreadCount(0);
    EXPECT_EQ(single->contentHash(), out->contentHash());
}

// Strands rooted along a cornrow path on the flat scalp: six at its middle,
// three at its last point, three a third of the way along.
TEST(BraidNode, FeedEndsAtThePathAndGrowsWithTheShownStrands) {
    const ScalpMesh& scalp = *flatScalp();
    auto braids = std::make_shared<GuideSet>();
    std::vector<Vec3f> line;
    for (int k = 0; k < 20; ++k) line.push_back(Vec3f(-0.8f + 0.08f * float(k), 0.0f, 0.02f));
    braids->addGuide(3, line);
    auto in = std::make_shared<StrandSet>();
    // Adds a straight, upright strand of eight points, 0.5 long, attached to the scalp at the
    // closest point. The calls below fix the indices used later: 0 to 5 are in the middle, 6 to 8
    // at the path's end and 9 to 11 near its start.
    auto addAt = [&](uint64_t id, const Vec3f& at) {
        const StrandRoot root = scalp.closestPoint(at).root;
        std::vector<Vec3f> points;
        for (int j = 0; j < 8; ++j) points.push_back(at + Vec3f(0.0f, 0.0f, 0.5f * float(j) / 7.0f));
        in->addStrand(id, points, std::vector<float>(8, 0.01f), root);
    };
    for (uint64_t k = 0; k < 6; ++k) addAt(10 + k, Vec3f(0.0f + 0.01f * float(k), 0.0f, 0.0f));
    for (uint64_t k = 0; k < 3; ++k) addAt(20 + k, Vec3f(0.72f, 0.001f * float(k), 0.0f));
    for (uint64_t k = 0; k < 3; ++k) addAt(30 + k, Vec3f(-0.4f, 0.001f * float(k), 0.0f));
    auto op = make("Braid");
    op->params().set("feed", ParamValue{true});
    op->params().set("style", ParamValue{std::string("cornrow")});
    // Without strays no strand is left loose at random, so the exact indices and counts below
    // hold.
    op->params().set("strays", ParamValue{0.0});

    // endAtPath: strands joining at the path's last point are past every
    // end on the path and stay as they are.
    const auto ended = outOf(outputs(*op, in, braids)[0]);
    const std::vector<float>& ids = *ended->strandChannel("braidId");
    for (std::size_t s : {0, 1, 2, 3, 4, 5, 9, 10, 11}) EXPECT_GE(ids[s], 0.0f) << s;
    for (std::size_t s = 6; s < 9; ++s) {
        EXPECT_LT(ids[s], 0.0f) << s;
        EXPECT_TRUE(sameStrandPositions(*ended, s, *in, s)) << s;
    }
    op->params().set("endAtPath", ParamValue{false});
    // Once strands may hang on past the path's end, the three at its last point join too, which
    // makes all twelve.
    EXPECT_EQ(braided(*outOf(outputs(*op, in, braids)[0])), 12u);
    op->params().set("endAtPath", ParamValue{true});

    // The braid thickens with the strands that joined: without two of the
    // middle ones, those joining a third of the way along (a larger share
    // of the braid there) lie otherwise; with feedGrowth 0 they do not.
    const auto fewer = std::make_shared<StrandSet>(in->subset({0, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Maps a position in the subset back to the full set, for example position 1 to strand 2. It
    // must list the same indices as the subset call.
    const std::vector<std::size_t> kept = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11};
    const auto withoutTwo = outOf(outputs(*op, fewer, braids)[0]);
    std::size_t differ = 0;
    // Both dropped strands come before these three, so each sits two places earlier in the subset:
    // strand 9 is found at 7.
    for (std::size_t s : {9, 10, 11}) differ += sameStrandPositions(*ended, s, *withoutTwo, s - 2) ? 0 : 1;
    EXPECT_EQ(differ, 3u);
    op->params().set("feedGrowth", ParamValue{0.0});
    const auto flat = outOf(outputs(*op, in, braids)[0]);
    const auto flatWithoutTwo = outOf(outputs(*op, fewer, braids)[0]);
    // With feedGrowth at 0 the width no longer depends on how many strands joined, so every kept
    // strand must match bit for bit.
    for (std::size_t k = 0; k < kept.size(); ++k)
        EXPECT_TRUE(sameStrandPositions(*flat, kept[k], *flatWithoutTwo, k)) << kept[k];
    op->params().set("feedGrowth", ParamValue{1.0});

    // Hidden strands are braided but do not thicken the braid: the shown
    // strands lie as they do without them.
    auto marked = std::make_shared<StrandSet>(*in);
    // The channel starts at 1, shown, for every strand, and 0 hides the two strands that the
    // subset left out. Working on a copy keeps the input unchanged.
    std::vector<float>& shown = marked->addStrandChannel("_preview", 1.0f);
    shown[1] = shown[3] = 0.0f;
    const auto withHidden = outOf(outputs(*op, marked, braids)[0]);
    EXPECT_GE((*withHidden->strandChannel("braidId"))[1], 0.0f);
    EXPECT_GE((*withHidden->strandChannel("braidId"))[3], 0.0f);
    // The hidden strands must have no effect on the others, so the result is compared with the run
    // where they were absent altogether.
    for (std::size_t k = 0; k < kept.size(); ++k)
        EXPECT_TRUE(sameStrandPositions(*withHidden, kept[k], *withoutTwo, k)) << kept[k];
}

// Checks when the node may update a previous result and when it must decline by returning false.
// It declines when the previous outputs are incomplete or when a strand's point count would
// change; otherwise the update must equal a full run.
TEST(BraidNode, Incremental) {
    const auto in = scattered(600, 6);
    const auto braids = pathAt({Vec3f(0.0f, 0.0f, 0.0f)});
    auto op = make("Braid");
    const auto first = outputs(*op, in, braids);
    Scene scene;
    // A default record lists no changes. It is shared by both inputs wherever neither of them, or
    // only the strands, changed.
    const auto unchangedRecord = std::make_shared<StrandChanges>();
    // One previous value: declines.
    {
        IncrementalInputs inc;
        // The node has two outputs, so one previous value isn't enough to hand on both.
        inc.previousOutputs = {first[0]};
        inc.inputChanges = {unchangedRecord, unchangedRecord};
        std::vector<NodeValue> out;
        std::vector<StrandChanges> changes;
        EXPECT_FALSE(
            op->evaluateOutputsIncremental(scene.context, {NodeValue{in}, NodeValue{braids}}, &inc, out, changes));
    }
    // Nothing listed: the previous strands and paths handed on.
    {
        IncrementalInputs inc;
        inc.previousOutputs = first;
        inc.inputChanges = {unchangedRecord, unchangedRecord};
        std::vector<NodeValue> out;
        std::vector<StrandChanges> changes;
        ASSERT_TRUE(
            op->evaluateOutputsIncremental(scene.context, {NodeValue{in}, NodeValue{braids}}, &inc, out, changes));
        // Pointer equality shows that the previous objects are reused and not rebuilt.
        EXPECT_EQ(outOf(out[0]), outOf(first[0]));
        EXPECT_EQ(guidesFromValue(&out[1]), pathsOf(first));
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_TRUE(changes[1].nothingChanged());
    }
    // A braided strand moved a little: rebraided as a full run would.
    std::size_t moved = 0;
    const std::vector<float>& ids = *outOf(first[0])->strandChannel("braidId");
    while (ids[moved] < 0.0f) ++moved;
    auto edited = std::make_shared<StrandSet>(*in);
    // Only point 3 moves, not the root, so the strand stays in its braid and keeps its place in
    // the output.
    edited->mutableStrandPoints(moved)[3].x += 0.01f;
    auto record = std::make_shared<StrandChanges>();
    record->strands = {static_cast<uint32_t>(moved)};
    {
        IncrementalInputs inc;
        inc.previousOutputs = first;
        inc.inputChanges = {record, unchangedRecord};
        std::vector<NodeValue> out;
        std::vector<StrandChanges> changes;
        ASSERT_TRUE(
            op->evaluateOutputsIncremental(scene.context, {NodeValue{edited}, NodeValue{braids}}, &inc, out, changes));
        // A new node gives the reference result, so nothing held by the node under test can
        // influence it.
        auto fresh = make("Braid");
        const auto full = outOf(outputs(*fresh, edited, braids)[0]);
        EXPECT_TRUE(samePositions(*outOf(out[0]), *full));
        EXPECT_EQ(*outOf(out[0])->strandChannel("braidId"), *full->strandChannel("braidId"));
        // The output's record must name only the edited strand, so that nodes further down can
        // limit their work in the same way.
        EXPECT_EQ(changes[0].strands, record->strands);
    }
    // A strand moved out of the braid would keep its own point count: declines.
    auto longer = std::make_shared<StrandSet>(*in);
    {
        // Rebuilds the set with the chosen strand shifted by 0.7 in x. Its root was within 0.25 of
        // the path's root, so it now lies at least 0.45 away and can't join. The previous output
        // holds extra weave points for it, which its own shape no longer matches.
        StrandSet rebuilt;
        for (std::size_t s = 0; s < in->strandCount(); ++s) {
            std::vector<Vec3f> p(in->strandPoints(s), in->strandPoints(s) + in->strandPointCount(s));
            if (s == moved)
                for (Vec3f& v : p) v = v + Vec3f(0.7f, 0.0f, 0.0f);
            rebuilt.addStrand(in->ids()[s], p, std::vector<float>(p.size(), 0.01f), in->roots()[s]);
        }
        *longer = rebuilt;
    }
    IncrementalInputs inc;
    inc.previousOutputs = first;
    // The change record from the previous step is reused, since it names the same strand index.
    inc.inputChanges = {record, unchangedRecord};
    std::vector<NodeValue> out;
    std::vector<StrandChanges> changes;
    EXPECT_FALSE(
        op->evaluateOutputsIncremental(scene.context, {NodeValue{longer}, NodeValue{braids}}, &inc, out, changes));
}

// Takes the shortest strand that still has a direction and checks that its last point lands on the
// ring where the tail fans out, with and without a gather share. The strand must gain points for
// the weave while its root stays fixed.
TEST(BraidNode, ATwoPointStrandEndsOnTheTailRing) {
    auto in = std::make_shared<StrandSet>();
    in->addStrand(42, {Vec3f(0.01f, 0.0f, 0.0f), Vec3f(0.01f, 0.0f, 0.3f)}, {0.01f, 0.01f});
    const auto braids = pathAt({Vec3f(0.0f, 0.0f, 0.0f)});
    for (double gather : {0.15, 0.0}) {
        SCOPED_TRACE(gather);
        auto op = make("Braid");
        // Fuzz would shift the end point at random and strays might leave the only strand loose;
        // either would spoil the exact distance checked below.
        op->params().set("fuzz", ParamValue{0.0});
        op->params().set("strays", ParamValue{0.0});
        op->params().set("gather", ParamValue{gather});
        const auto values = outputs(*op, in, braids);
        const auto out = outOf(values[0]);
        ASSERT_EQ((*out->strandChannel("braidId"))[0], 0.0f);
        const std::size_t n = out->strandPointCount(0);
        ASSERT_GT(n, 2u);
        EXPECT_EQ(out->strandPoints(0)[0], in->strandPoints(0)[0]);
        // The path's end is read from the node's output rather than the input guide, so the
        // distance is measured from the path actually used. The expected radius is 0.9 x 0.12 x
        // 0.55 = 0.0594.
        const Vec3f end = pathsOf(values)->guides[0].points.back();
        // 0.9 times the braid's width there: 0.12 times the profile's 0.55.
        EXPECT_NEAR((out->strandPoints(0)[n - 1] - end).length(), 0.9f * 0.12f * 0.55f, 1e-4f);
    }
}

}  // namespace
}  // namespace quorvane
