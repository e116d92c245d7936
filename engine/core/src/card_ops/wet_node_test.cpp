/*
 * Tests the Wet operator from its registered face down to its output. The first tests compare its
 * names, parameters, level profiles and level seeds with values worked out here. The later ones
 * evaluate nodes built by makeWet through run and compare the strand sets, using wetStateOf to
 * read what the node kept about an output. The main check replays those kept levels as a chain of
 * Clump nodes and expects the same positions; the last evaluates one node from several tasks at
 * once.
 */
#include <quorvane/ops/card_operators.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/parallel.h>

#include "card_ops_test_support.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iostream>

namespace quorvane {
namespace {

using namespace card_testing;

// The levels are made on the built-in registry; until the clump family is
// switched on there, the tests put Clump on it themselves.
std::unique_ptr<Operator> makeWet() {
    // A function-local static is initialized once even when several threads call this, so Clump is
    // registered at most once here, and only if the registry lacks it.
    static const bool clumpReady = [] {
        if (!OperatorRegistry::builtin().info("Clump")) registerClumpOperator(OperatorRegistry::builtin());
        return true;
    }();
    (void)clumpReady;
    return make("Wet");
}

std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in, Scene& scene) {
    return outOf(op.evaluate(scene.context, {NodeValue{in}}));
}

TEST(WetNode, Registration) {
    const OperatorInfo* info = registry().info("Wet");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->category, "look");
    EXPECT_EQ(info->description,
              "Wet hair: small clumps near the root merging into bigger ones toward the tip, from one wetness slider.");
    EXPECT_EQ(info->keywords, "water damp clumps");
    const auto op = makeWet();
    EXPECT_EQ(op->role(), "look");
    EXPECT_EQ(op->version(), 1);
    ASSERT_EQ(op->inputs().size(), 1u);
    EXPECT_EQ(op->inputs()[0].name, "strands");
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"scalp", "parts"}));
    expectParams(*op, {{"wetness",
                        "How wet the hair is, 0-1: small clumps near the root merging into bigger ones toward the "
                        "tip, forming closer to the root and tighter the wetter it is. 0: dry, the strands as they "
                        "came (animate it from 1 to 0 to dry the hair out)"},
                       {"clumpSize",
                        "The biggest clumps' size (at the tips): about how far apart their centers are, as Clump's "
                        "size; each smaller level is half the one above"},
                       {"levels",
                        "How many sizes of clump nest inside one another, each half the size of the one above, the "
                        "smallest forming nearest the root"},
                       {"randomness",
                        "How random the clumps' centers are: 0 evenly spread, 1 at random (some side by side), up to "
                        "2. As Clump's"},
                       {"clumpChannel",
                        "Per-strand channel receiving the biggest clumps' numbers (what a Cards, Twist or "
                        "HairColor's clumpShare after it follows); each smaller level writes it with the level's "
                        "halvings after it (clumpId1, clumpId2...). Empty: none"},
                       {"seed", "Random seed for the clumps' centers"}});
    // Each write is flattened to name/param. The default channel name and three levels give
    // clumpId, clumpId1 and clumpId2, all tied to clumpChannel; "wetness/" has nothing after the
    // slash because no parameter names that channel.
    std::vector<std::string> writes;
    for (const ChannelWrite& w : op->channelWrites()) writes.push_back(w.name + "/" + w.param);
    EXPECT_EQ(writes, (std::vector<std::string>{"clumpId/clumpChannel", "clumpId1/clumpChannel",
                                                "clumpId2/clumpChannel", "wetness/"}));
    // An empty name drops the level channels but not wetness.
    op->params().set("clumpChannel", ParamValue{std::string()});
    ASSERT_EQ(op->channelWrites().size(), 1u);
    EXPECT_EQ(op->channelWrites()[0].name, "wetness");
}

TEST(WetNode, LevelProfilesAndSeeds) {
    // Wetness 1, three levels: pulls start at 0.3, 0.212, 0.15 and are full at 1.6 times that.
    const float starts[] = {0.3f, 0.212132f, 0.15f};
    for (int32_t x = 0; x < 3; ++x) {
        SCOPED_TRACE(x);
        const Ramp r = wetLevelProfile(1.0f, x);
        EXPECT_FALSE(r.straight);
        // Must match the profile's start key to the last bit, as hasStart compares with ==. 0.9f -
        // 0.59999996f is exactly 0.3f, while 0.9f - 0.6f would land two float steps lower. Each
        // level then divides by the square root of 2: 0.3, 0.212, 0.15.
        const float c = (0.9f - 0.59999996f) * std::pow(2.0f, -float(x) / 2.0f);
        EXPECT_NEAR(c, starts[x], 1e-5f);
        bool hasStart = false, hasFull = false;
        for (std::size_t k = 0; k < r.keys.size(); ++k) {
            // Keys must rise by a minimum step, so no two share a position.
            if (k) {
                EXPECT_GE(r.keys[k].first - r.keys[k - 1].first, 0.0001f);
            }
            if (r.keys[k].first <= c) {
                EXPECT_EQ(r.keys[k].second, 0.0f);
            }
            hasStart |= r.keys[k].first == c;
            // Full pull comes at 1.6 times the start, 0.48 for level 0 and 0.24 for level 2. It is
            // written as c * 0.6f + c because another order of operations could round differently
            // and miss the exact key.
            hasFull |= r.keys[k].first == c * 0.6f + c;
        }
        EXPECT_TRUE(hasStart);
        EXPECT_TRUE(hasFull);
        EXPECT_NEAR(r.keys.back().second, 0.92f, 1e-6f);  // at the tip
        EXPECT_EQ(r.keys.back().first, 1.0f);
    }
    // Written out with the splitmix finaliser.
    const uint64_t G = 0x9e3779b97f4a7c15ull;
    const auto sm = [](uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    };
    for (int64_t seed : {int64_t(0), int64_t(5), int64_t(-7)})
        for (int32_t x = 0; x < 5; ++x) {
            // The cast wraps a negative seed modulo 2^64, so -7 is hashed like any other bit
            // pattern.
            const uint64_t h = sm((uint64_t(seed) ^ 0x3e7c1ull) + G);
            // Mixes the level number into the hashed seed, so each level gets its own. The final
            // shift by one clears the top bit, which keeps the result non-negative as an int64_t.
            const uint64_t level = sm((h ^ ((h >> 2) + uint64_t(x) + (h << 6) + G)) + G) >> 1;
            EXPECT_EQ(wetLevelSeed(seed, x), int64_t(level)) << seed << " " << x;
        }
    for (int32_t x = 0; x < 5; ++x) EXPECT_GE(wetLevelSeed(-1, x), 0);
}

// At zero or negative wetness the node returns the very same pointer, not an equal copy, and so
// adds no wetness channel.
TEST(WetNode, DryPassesThroughAndLevelsClamp) {
    const auto in = scattered(400, 8);
    Scene scene;
    for (double w : {0.0, -0.5}) {
        auto op = makeWet();
        op->params().set("wetness", ParamValue{w});
        const auto out = run(*op, in, scene);
        EXPECT_EQ(out, in);
        EXPECT_EQ(out->pointChannel("wetness"), nullptr);
    }
    struct Case {
        int64_t levels;
        int ran;
    };
    // Pairs of requested and expected levels: 0 and -3 are raised to 1, 2 is kept and 9 is cut to
    // 5.
    for (const Case& c : {Case{0, 1}, Case{-3, 1}, Case{2, 2}, Case{9, 5}}) {
        SCOPED_TRACE(c.levels);
        auto op = makeWet();
        op->params().set("levels", ParamValue{c.levels});
        const auto out = run(*op, in, scene);
        for (int x = 0; x < 6; ++x) {
            // Level 0 has the bare name and the others add their number. Looking one past the
            // maximum of five also shows that a request for 9 writes no clumpId5.
            const std::string name = x == 0 ? "clumpId" : "clumpId" + std::to_string(x);
            EXPECT_EQ(out->strandChannel(name) != nullptr, x < c.ran) << name;
        }
        const std::vector<float>* wet = out->pointChannel("wetness");
        ASSERT_NE(wet, nullptr);
        // 0.7 is the default wetness, as this case sets only the levels. It is expected on every
        // point and as the channel's default.
        for (float v : *wet) ASSERT_EQ(v, 0.7f);
        EXPECT_EQ(out->pointChannelDefault("wetness"), 0.7f);
        std::shared_ptr<const WetState> state;
        ASSERT_TRUE(wetStateOf(*op, out, state));
        EXPECT_EQ(state->levelParams.size(), std::size_t(c.ran));
    }
    // An empty channel name leaves no level channels behind.
    auto op = makeWet();
    op->params().set("clumpChannel", ParamValue{std::string()});
    const auto out = run(*op, in, scene);
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    for (const std::string& name : out->strandChannelNames()) EXPECT_EQ(name.rfind("__wetClump", 0), std::string::npos);
    auto missing = makeWet();
    try {
        missing->evaluate(scene.context, {NodeValue{}});
        FAIL() << "expected an input error";
    } catch (const GraphError& e) {
        EXPECT_STREQ(e.what(), "Wet: strands input not connected");
    }
}

// Rebuilds the output from the parameters kept in the node's state. Each level takes the previous
// one's strands, so the order of levelParams matters.
TEST(WetNode, EqualsItsLevelsReplayedFromItsState) {
    const auto in = scattered(1500, 10);
    Scene scene;
    auto op = makeWet();
    op->params().set("wetness", ParamValue{1.0});
    op->params().set("clumpSize", ParamValue{0.6});
    const auto out = run(*op, in, scene);
    std::shared_ptr<const WetState> state;
    ASSERT_TRUE(wetStateOf(*op, out, state));
    EXPECT_EQ(state->wetness, 1.0f);
    ASSERT_EQ(state->levelParams.size(), 3u);
    std::shared_ptr<const StrandSet> current = in;
    for (std::size_t x = 0; x < 3; ++x) {
        EXPECT_TRUE(state->levelClumps[x].assignment);
        std::unique_ptr<Operator> level = OperatorRegistry::builtin().create("Clump");
        level->params() = state->levelParams[x];
        // The second Clump input is left empty; the level must work from its parameters alone.
        current = outOf(level->evaluate(scene.context, {NodeValue{current}, NodeValue{}}));
        ASSERT_TRUE(current);
        // Sizes are 0.6, 0.3 and 0.15. Scaling by a power of two is exact in floating point, so
        // plain equality holds.
        EXPECT_EQ(state->levelParams[x].getNumber("size", 0.0), 0.6 * std::ldexp(1.0, -int(x)));
    }
    EXPECT_TRUE(samePositions(*current, *out));
    // Guards against the comparison above passing because nothing moved.
    EXPECT_FALSE(samePositions(*in, *out));
    // Bit-identical at one thread and all, and again from the node's own caches.
    setThreadCount(1);
    auto single = makeWet();
    single->params() = op->params();
    const auto one = run(*single, in, scene);
    // The thread count is shared by the whole process, so it goes back to 0, meaning all threads,
    // before anything else runs.
    setThreadCount(0);
    EXPECT_TRUE(samePositions(*one, *out));
    const auto again = run(*op, in, scene);
    EXPECT_TRUE(samePositions(*again, *out));
    // Other strands, or a state no longer the last output's, answer false.
    EXPECT_FALSE(wetStateOf(*op, out, state));
    // The state belongs to the latest output object, not to its positions: the earlier output is
    // refused although its positions are identical.
    EXPECT_TRUE(wetStateOf(*op, again, state));
    EXPECT_FALSE(wetStateOf(*op, in, state));
    EXPECT_FALSE(wetStateOf(*make("Curl"), again, state));
    // A replacement output keeps the state.
    auto replacement = std::make_shared<const StrandSet>(*again);
    // The replacement is a copy at a new address, so wetStateOf would refuse it without this call.
    op->reuseCache(again, replacement);
    EXPECT_TRUE(wetStateOf(*op, replacement, state));
    // Caches handed to a new instance.
    auto next = makeWet();
    next->params() = op->params();
    next->adoptCache(*op);
    EXPECT_TRUE(samePositions(*run(*next, in, scene), *out));
}

// Eight tasks evaluate the same node at once. Each writes its own slot of a vector sized
// beforehand, so the results need no lock.
TEST(WetNode, OneNodeRunFromManyTasksFinishes) {
    const auto in = scattered(2000, 8);
    auto op = makeWet();
    Scene scene;
    std::vector<std::shared_ptr<const StrandSet>> results(8);
    // Runs on a separate thread so that this one can time the wait. The explicit async policy
    // matters: a deferred task would never start under wait_for.
    auto done = std::async(std::launch::async, [&] {
        parallelRange(
            0, 8, [&](std::size_t i) { results[i] = run(*op, in, scene); }, 1);
    });
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::cerr << "Wet node deadlocked under parallel evaluation\n";
        // Returning from the test would hang as well, since the future from std::async waits for
        // its task when destroyed. _Exit runs no destructors.
        std::_Exit(1);  // the stuck workers cannot be joined
    }
    // Rethrows here whatever an evaluation threw.
    done.get();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(samePositions(*r, *results[0]));
    }
}

}  // namespace
}  // namespace quorvane
