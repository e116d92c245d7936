/*
 * Tests the extent and its cache, the content hash and the validation of a strand set. A small
 * access struct reads the private cache and writes the private offsets, for states that the public
 * interface does not expose. Extent tests mostly build a ladder of two-point strands, fill the
 * cache, edit a copy and then see which blocks were recomputed. The order matters there: the
 * extent has to be computed before the copy or the edit, or there are no blocks to reuse.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

struct StrandSetTestAccess {
    // Gives direct write access to the offsets, so that tests can build layouts that validate must
    // reject.
    static std::vector<uint64_t>& offsets(StrandSet& set) { return set.offsets_.mutableVector(set.detachMutex_); }
    static bool hasCachedExtent(const StrandSet& set) {
        std::lock_guard<std::mutex> lock(set.cacheMutex_);
        return set.cacheValid_.load() && set.cachedExtent_ != nullptr;
    }
    // Returns a copy, so the result can be read after the lock is gone. No cache gives an empty
    // vector, which is why the tests check the size before indexing.
    static std::vector<StrandSet::Extent> cachedBlocks(const StrandSet& set) {
        std::lock_guard<std::mutex> lock(set.cacheMutex_);
        return set.cachedBlocks_ ? *set.cachedBlocks_ : std::vector<StrandSet::Extent>();
    }
};

namespace {

// The largest finite float. An empty box starts with min at this value and max at its negative, so
// the first finite point replaces both.
constexpr float kMax = 3.4028235e38f;

// n strands of two points each: strand i runs from (i, 0, 0) to (i, 1, 0).
StrandSet ladder(std::size_t n) {
    StrandSet set;
    set.resizeUniform(n, 2, 0);
    std::vector<Vec3f>& p = set.mutablePositions();
    for (std::size_t i = 0; i < n; ++i) {
        // Two points per strand put strand i at 2 * i and 2 * i + 1: strand 4 owns points 8 and 9.
        p[2 * i] = Vec3f(float(i), 0, 0);
        p[2 * i + 1] = Vec3f(float(i), 1, 0);
    }
    return set;
}

TEST(StrandExtent, EmptySetHasTheEmptyExtent) {
    const StrandSet::Extent e = StrandSet().extent();
    EXPECT_EQ(e.min, Vec3f(kMax, kMax, kMax));
    EXPECT_EQ(e.max, Vec3f(-kMax, -kMax, -kMax));
    EXPECT_EQ(e.maxLength, 0.0f);
    EXPECT_TRUE(e.finite);
}

TEST(StrandExtent, BoxAndLongestStrand) {
    StrandSet set;
    // The segments are 5 and 12 long, so this strand measures 17, while its ends are just 13
    // apart. The second strand has length 2 and widens the box to x = -1.
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(3, 4, 0), Vec3f(3, 4, 12)});
    set.addStrand(2, {Vec3f(-1, 0, 0), Vec3f(-1, 2, 0)});
    const StrandSet::Extent e = set.extent();
    EXPECT_EQ(e.min, Vec3f(-1, 0, 0));
    EXPECT_EQ(e.max, Vec3f(3, 4, 12));
    EXPECT_EQ(e.maxLength, 17.0f);
    EXPECT_TRUE(e.finite);
}

TEST(StrandExtent, NonFiniteCoordinates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    StrandSet withNan;
    withNan.addStrand(1, {Vec3f(nan, 1, 1), Vec3f(2, 2, 2)});
    const StrandSet::Extent a = withNan.extent();
    EXPECT_FALSE(a.finite);
    // NaN is dropped per coordinate and not per point: the first point still gives y = 1 and z =
    // 1.
    EXPECT_EQ(a.min, Vec3f(2, 1, 1));
    EXPECT_EQ(a.max, Vec3f(2, 2, 2));

    StrandSet withInf;
    withInf.addStrand(1, {Vec3f(inf, 0, 0), Vec3f(1, 0, 0)});
    const StrandSet::Extent b = withInf.extent();
    EXPECT_FALSE(b.finite);
    // Infinity does enter the box on the side where it compares larger, and just the finite flag
    // tells that the box is unusable.
    EXPECT_EQ(b.max.x, inf);
    EXPECT_EQ(b.min.x, 1.0f);
}

TEST(StrandExtent, ParallelBlocksMatchSerialComputation) {
    StrandSet set = ladder(5000);
    // Strand 4321 is in block 2, the short last one. Its moved end sets the lowest y, the highest
    // z and the longest strand, so a wrong cut of that block would show in all three.
    set.mutableStrandPoints(4321)[1] = Vec3f(7, -3, 2);
    StrandSet::Extent serial;
    // A plain loop over all points serves as the reference, independent of blocks and threads.
    for (const Vec3f& p : set.positions()) {
        serial.min = Vec3f(std::min(serial.min.x, p.x), std::min(serial.min.y, p.y), std::min(serial.min.z, p.z));
        serial.max = Vec3f(std::max(serial.max.x, p.x), std::max(serial.max.y, p.y), std::max(serial.max.z, p.z));
    }
    const StrandSet::Extent e = set.extent();
    EXPECT_EQ(e.min, serial.min);
    EXPECT_EQ(e.max, serial.max);
    EXPECT_EQ(e.maxLength, (Vec3f(7, -3, 2) - Vec3f(4321, 0, 0)).length());
    EXPECT_TRUE(e.finite);
}

TEST(StrandExtent, BlocksOf2048Strands) {
    StrandSet previous = ladder(5000);
    previous.extent();
    // Strands 0-2047, 2048-4095 and the last 904, 4096-4999.
    const std::vector<StrandSet::Extent> blocks = StrandSetTestAccess::cachedBlocks(previous);
    ASSERT_EQ(blocks.size(), 3u);
    const float firstX[] = {0.0f, 2048.0f, 4096.0f};
    const float lastX[] = {2047.0f, 4095.0f, 4999.0f};
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(blocks[b].min.x, firstX[b]) << b;
        EXPECT_EQ(blocks[b].max.x, lastX[b]) << b;
    }
    // Move the last strand of each block out of the box, list one strand of
    // the same block or of the next: only a listed block sees its move.
    struct Case {
        uint32_t moved;
        uint32_t listed;
        bool seen;
    };
    // Strand 2047 is the last of block 0 and 2048 the first of block 1, so listing 2048 does not
    // cover a move of 2047. The last pair shows that the short block is covered as well.
    const Case cases[] = {
        {2047, 0, true}, {2047, 2048, false}, {4095, 2048, true}, {4095, 4096, false}, {4999, 4096, true},
    };
    for (const Case& c : cases) {
        // Each case needs a new copy, because extentReusing caches its result and would return it
        // the next time.
        StrandSet edited = previous;
        // Editing drops the copy's own cache, so the call below has to use the blocks of previous.
        // No other strand rises above y = 1.
        edited.mutableStrandPoints(c.moved)[1] = Vec3f(0, 100, 0);
        EXPECT_EQ(edited.extentReusing(previous, {c.listed}).max.y == 100.0f, c.seen) << c.moved << " " << c.listed;
    }
}

TEST(StrandExtent, ExtentReusingTakesStrandsInAnyOrder) {
    const auto edit = [](StrandSet& set) {
        set.mutableStrandPoints(10)[1] = Vec3f(10, 50, 0);
        set.mutableStrandPoints(3000)[1] = Vec3f(3000, 0, 70);
    };
    StrandSet previous = ladder(5000);
    previous.extent();
    StrandSet edited = previous;
    edit(edited);
    // Blocks 1, 0, 1, 0, 1: each is recomputed once, with the same result as a
    // computation from scratch.
    const StrandSet::Extent e = edited.extentReusing(previous, {3000, 10, 2100, 20, 3000});
    EXPECT_EQ(e.max.y, 50.0f);
    EXPECT_EQ(e.max.z, 70.0f);
    StrandSet scratch = ladder(5000);
    edit(scratch);
    // Called for its side effect: it fills the cache whose blocks are compared below.
    scratch.extent();
    const std::vector<StrandSet::Extent> got = StrandSetTestAccess::cachedBlocks(edited);
    const std::vector<StrandSet::Extent> want = StrandSetTestAccess::cachedBlocks(scratch);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t b = 0; b < got.size(); ++b) {
        EXPECT_EQ(got[b].min, want[b].min) << b;
        EXPECT_EQ(got[b].max, want[b].max) << b;
        EXPECT_EQ(got[b].maxLength, want[b].maxLength) << b;
    }
}

TEST(StrandExtent, ExtentReusingRecomputesOnlyDirtyBlocks) {
    StrandSet previous = ladder(5000);
    previous.extent();
    StrandSet edited = previous;
    edited.mutableStrandPoints(10)[1] = Vec3f(10, 50, 0);
    edited.mutableStrandPoints(20)[1] = Vec3f(20, 0, -60);
    edited.mutableStrandPoints(3000)[1] = Vec3f(3000, 0, 70);
    edited.mutableStrandPoints(4500)[1] = Vec3f(4500, 80, 0);  // not listed: block 2 comes from previous
    // Strand 6000 does not exist and is skipped. Strand 4500 is left out on purpose, so its y = 80
    // must not appear and the maximum stays 50.
    const StrandSet::Extent e = edited.extentReusing(previous, {10, 20, 3000, 6000});
    EXPECT_EQ(e.max.y, 50.0f);
    EXPECT_EQ(e.min.z, -60.0f);
    EXPECT_EQ(e.max.z, 70.0f);
    EXPECT_TRUE(StrandSetTestAccess::hasCachedExtent(edited));
    EXPECT_EQ(edited.extent().max.y, 50.0f);  // the stored result

    // Without blocks to reuse everything is computed.
    StrandSet neverComputed = ladder(5000);
    // The copy takes no cache from a set that never computed one.
    StrandSet fromFresh = neverComputed;
    fromFresh.mutableStrandPoints(4500)[1] = Vec3f(4500, 80, 0);
    // Listing just strand 10 does no harm here: the full computation finds the 80 at strand 4500.
    EXPECT_EQ(fromFresh.extentReusing(neverComputed, {10}).max.y, 80.0f);

    StrandSet otherPoints = ladder(5000);
    // The strand count and so the number of blocks stay equal, but 15000 points against 10000 rule
    // out reuse.
    otherPoints.resize(std::vector<std::size_t>(5000, 3));
    otherPoints.extent();
    EXPECT_EQ(edited.extentReusing(otherPoints, {}).max.y, 50.0f);  // edited's own cache
    StrandSet recomputed = previous;
    recomputed.mutableStrandPoints(4500)[1] = Vec3f(4500, 80, 0);
    // This set lost its cache with the edit, so the same fallback computes everything and finds
    // the 80.
    EXPECT_EQ(recomputed.extentReusing(otherPoints, {}).max.y, 80.0f);
}

TEST(StrandExtent, CacheFollowsEdits) {
    StrandSet set = ladder(3);
    set.extent();
    ASSERT_TRUE(StrandSetTestAccess::hasCachedExtent(set));
    // None of these edits moves a point, so the cached extent has to survive them all.
    set.mutableIds()[0] = 9;
    set.mutableWidths()[0] = 2.0f;
    set.mutableRoots()[0].face = 4;
    set.addStrandChannel("c", 1.0f);
    set.setInstances(std::make_shared<InstanceSet>());
    EXPECT_TRUE(StrandSetTestAccess::hasCachedExtent(set));

    const StrandSet copy = set;  // copies take the cache
    EXPECT_TRUE(StrandSetTestAccess::hasCachedExtent(copy));

    set.mutableStrandPoints(1)[0] = Vec3f(0, 0, 9);
    EXPECT_FALSE(StrandSetTestAccess::hasCachedExtent(set));
    EXPECT_EQ(set.extent().max.z, 9.0f);
    // The copy keeps its own cache and points, so the edit of set does not reach it.
    EXPECT_EQ(copy.extent().max.z, 0.0f);

    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and the braced list needs a single one. Merely asking for mutable positions must already
    // drop the cache, since later writes through the reference cannot be noticed.
    for (auto edit : {+[](StrandSet& s) { s.mutablePositions(); }, +[](StrandSet& s) { s.addStrand(1, {Vec3f()}); },
                      +[](StrandSet& s) { s.resize({1}); }, +[](StrandSet& s) { s.clear(); },
                      +[](StrandSet& s) { s.append(ladder(1)); }, +[](StrandSet& s) { s.invalidateCaches(); }}) {
        StrandSet edited = ladder(2);
        edited.extent();
        edit(edited);
        EXPECT_FALSE(StrandSetTestAccess::hasCachedExtent(edited));
    }
}

TEST(StrandExtent, CopyCachesFrom) {
    StrandSet source = ladder(3);
    source.extent();
    StrandSet target = ladder(3);
    // The target has the same points as the source, which copyCachesFrom takes for granted.
    target.copyCachesFrom(source);
    EXPECT_TRUE(StrandSetTestAccess::hasCachedExtent(target));
    target.copyCachesFrom(StrandSet());  // a source without a cache leaves none
    EXPECT_FALSE(StrandSetTestAccess::hasCachedExtent(target));
    // Copying from itself must keep the cache.
    source.copyCachesFrom(source);
    EXPECT_TRUE(StrandSetTestAccess::hasCachedExtent(source));
}

TEST(StrandHash, FeedsValuesInTheirDefinedOrder) {
    StrandSet set;
    // One strand with one point leaves a single value in each array, so the expected chain can be
    // written out by hand. The order is part of the contract: changing it would change every hash.
    set.addStrand(5, {Vec3f(1, 2, 3)}, {0.5f}, StrandRoot{-1, 0.25f, 0.75f});
    set.addStrandChannel("s", 0.0f)[0] = 2.0f;
    set.addPointChannel("p", 0.0f)[0] = 3.0f;
    uint64_t h = hash64(1);
    h = hashCombine(h, 5);
    h = hashCombine(h, 1);
    // The face is widened with its sign, so -1 becomes 64 set bits.
    h = hashCombine(h, ~uint64_t(0));  // face -1
    h = hashCombineFloat(h, 0.25f);
    h = hashCombineFloat(h, 0.75f);
    h = hashCombineFloat(h, 1.0f);
    h = hashCombineFloat(h, 2.0f);
    h = hashCombineFloat(h, 3.0f);
    // The width follows the position, although root values come before both.
    h = hashCombineFloat(h, 0.5f);
    // A channel feeds its name before its values, and strand channels go before point channels.
    h = hashCombineBytes(h, "s");
    h = hashCombineFloat(h, 2.0f);
    h = hashCombineBytes(h, "p");
    h = hashCombineFloat(h, 3.0f);
    EXPECT_EQ(set.contentHash(), h);

    auto instances = std::make_shared<InstanceSet>();
    set.setInstances(instances);
    // Instances are folded in last, so a set without them keeps the hash of its strands.
    EXPECT_EQ(set.contentHash(), hashCombine(h, instances->contentHash()));
    EXPECT_EQ(StrandSet().contentHash(), hash64(0));
}

TEST(StrandHash, ChangesWithContentNotWithDefaultsOrLayers) {
    StrandSet base = ladder(4);
    base.addStrandChannel("c", 1.0f);
    const uint64_t h = base.contentHash();

    StrandSet width = base;
    width.mutableWidths()[3] = 0.5f;
    StrandSet channelValue = base;
    (*channelValue.mutableStrandChannel("c"))[2] = 0.0f;
    StrandSet face = base;
    face.mutableRoots()[1].face = 0;
    StrandSet negativeZero = base;
    // Negative zero equals zero in a comparison but has other bits, and the hash must tell them
    // apart.
    negativeZero.mutableStrandPoints(0)[0].x = -0.0f;
    for (const StrandSet* changed : {&width, &channelValue, &face, &negativeZero}) {
        EXPECT_NE(changed->contentHash(), h);
    }

    StrandSet otherDefault = ladder(4);
    otherDefault.addStrandChannel("c", 2.0f);
    *otherDefault.mutableStrandChannel("c") = std::vector<float>(4, 1.0f);
    StrandSet layers = base;
    // Card and feather layers are not part of the content hash.
    layers.addCardLayer(std::make_shared<CardMesh>());
    layers.addFeatherLayer(std::make_shared<FeatherLayer>());
    EXPECT_EQ(otherDefault.contentHash(), h);
    EXPECT_EQ(layers.contentHash(), h);
}

TEST(StrandValidate, ReportsTheFirstFault) {
    struct Case {
        const char* what;
        void (*breakIt)(StrandSet&);
        const char* message;
    };
    // Every entry breaks a valid set of one strand with three points and names the message
    // expected first. Some break more than one rule, which pins the order of the checks.
    const Case cases[] = {
        {"offsets size", [](StrandSet& s) { s.mutableIds().push_back(1); }, "offsets size must be strandCount + 1"},
        {"roots size", [](StrandSet& s) { s.mutableRoots().pop_back(); }, "roots size must equal strandCount"},
        // The last offset is wrong too: the start is checked first.
        {"first offset",
         [](StrandSet& s) {
             // The size of 2 is right for one strand, while 5 does not match the three points.
             StrandSetTestAccess::offsets(s) = {1, 5};
         },
         "offsets must start at 0"},
        {"last offset", [](StrandSet& s) { s.mutablePositions().push_back(Vec3f()); },
         "last offset must equal pointCount"},
        {"decreasing",
         [](StrandSet& s) {
             s.resize({5, 0, 0});
             // Starts at 0 and ends at 3, the new point count, so the step from 5 down to 3 is the
             // one fault left once positions and widths are cut to 3.
             StrandSetTestAccess::offsets(s) = {0, 5, 3, 3};
             s.mutablePositions().resize(3);
             s.mutableWidths().resize(3);
         },
         "offsets must be non-decreasing"},
        {"widths", [](StrandSet& s) { s.mutableWidths().pop_back(); }, "widths size must equal pointCount"},
        {"strand channel",
         [](StrandSet& s) {
             s.addStrandChannel("a", 0.0f);
             // Channel a stays correct and y is broken too: the message must name x, since strand
             // channels are checked before point channels.
             s.addStrandChannel("x", 0.0f);
             s.mutableStrandChannel("x")->push_back(1.0f);
             s.addPointChannel("y", 0.0f);
             s.mutablePointChannel("y")->clear();
         },
         "strand channel 'x' has wrong size"},
        {"point channel",
         [](StrandSet& s) {
             s.addPointChannel("y", 0.0f);
             s.mutablePointChannel("y")->clear();
         },
         "point channel 'y' has wrong size"},
    };
    for (const Case& c : cases) {
        StrandSet set;
        set.addStrand(1, {Vec3f(), Vec3f(), Vec3f()});
        // A successful validation must not write to the message.
        std::string message = "untouched";
        ASSERT_TRUE(set.validate(&message)) << c.what;
        EXPECT_EQ(message, "untouched");
        c.breakIt(set);
        EXPECT_FALSE(set.validate(&message)) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        // The message pointer is optional, and a null one must still give the result.
        EXPECT_FALSE(set.validate(nullptr)) << c.what;
    }
}

}  // namespace
}  // namespace quorvane
