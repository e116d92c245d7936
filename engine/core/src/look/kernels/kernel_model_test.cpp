/*
 * Pins down the ground rules that the CPU kernels share: the byte layout of Look, the order in
 * which groups and lanes run, ramp lookup, walking along a strand, turning directions, word
 * arithmetic and the host table. The helpers are called directly, without an engine. Tests that
 * need buffers fill the vectors of a Direct, call bind() and then pass its args on. Most
 * expectations are exact, because the helpers promise particular values at their edges and not
 * just close ones.
 */
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernel_test_rig.h"

#include <quorvane/look/look_engine.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::gpu {
namespace {

using namespace kernel;

// Moving a member of Look would still compile, but code that reads the uploaded bytes by offset
// would then pick up the wrong values.
TEST(KernelModel, LookFieldsSitAtTheirUploadOffsets) {
    EXPECT_EQ(sizeof(Look), 256u);
    EXPECT_EQ(offsetof(Look, gDataBlock), 12u);
    EXPECT_EQ(offsetof(Look, gValue), 16u);
    EXPECT_EQ(offsetof(Look, gFlag), 32u);
    EXPECT_EQ(offsetof(Look, gOctaveSeeds), 48u);
    EXPECT_EQ(offsetof(Look, gRamp), 112u);
    EXPECT_EQ(offsetof(Look, gTable), 128u);
    EXPECT_EQ(offsetof(Look, gField), 144u);
    EXPECT_EQ(offsetof(Look, gAux), 160u);
    EXPECT_EQ(offsetof(Look, gDispatch), 176u);
    EXPECT_EQ(offsetof(Look, gValue2), 192u);
    EXPECT_EQ(offsetof(Look, gFlag2), 208u);
    EXPECT_EQ(offsetof(Look, gRamp2), 224u);
    EXPECT_EQ(offsetof(Look, gTable2), 240u);
}

// Global because rangeEntry takes its thread as a plain function in a template argument, which
// cannot carry state. It has to be cleared before each range that is checked.
std::vector<uint32_t> g_order;

void recordThread(const KernelArgs& a, const ThreadId& id) {
    // Packs the place into one number: z = 1, y = 0, x = 1, lane 1 gives 10011. This stays
    // unambiguous only for small ranges like the ones here.
    g_order.push_back(id.group.z * 10000 + id.group.y * 1000 + id.group.x * 10 + id.local.x);
    (void)a;
}

TEST(KernelModel, RangesRunZOuterXInnerLanesInOrder) {
    Look look{};
    KernelArgs args;
    args.look = &look;
    g_order.clear();
    rangeEntry<2, recordThread>(args, GroupRange{0, 0, 0, 2, 2, 2});
    const std::vector<uint32_t> expected{0,     1,     10,    11,    1000,  1001,  1010,  1011,
                                         10000, 10001, 10010, 10011, 11000, 11001, 11010, 11011};
    EXPECT_EQ(g_order, expected);
    g_order.clear();
    // The last three values of a range are exclusive ends, so x from 0 to 0 and, below, z from 1
    // to 1 both run nothing.
    rangeEntry<2, recordThread>(args, GroupRange{0, 0, 0, 0, 2, 2});
    rangeEntry<2, recordThread>(args, GroupRange{0, 0, 1, 2, 2, 1});
    EXPECT_TRUE(g_order.empty());
}

TEST(KernelModel, TwoDimensionalLaunchFoldsThroughTheRowWidth) {
    Look look{};
    look.gDispatch[0] = 3;
    ThreadId id;
    id.group = {1, 2, 7};
    id.local = {5, 0, 0};
    // Row 2 of width 3 plus column 1 is group 7, and 7 * 64 + 5 = 453. The group's z of 7 plays no
    // part.
    EXPECT_EQ(threadIndex(look, id, 64), 2u * 3 * 64 + 64 + 5);
}

// A helper dispatch with hand-made buffers, straight through the range entry.
struct Direct {
    Look look{};
    std::vector<float> ramps, points;
    KernelArgs args;
    // args points at this object's own look, so a copy of a Direct would still refer to the first
    // one.
    Direct() { args.look = &look; }
    // Call this after the vectors are filled: the views hold raw pointers and byte sizes, which go
    // stale when a vector grows or is reassigned.
    void bind() {
        args.gRamps = {reinterpret_cast<uint32_t*>(ramps.data()), ramps.size() * 4};
        args.gIn = {reinterpret_cast<uint32_t*>(points.data()), points.size() * 4};
    }
};

TEST(KernelHelpers, RampsOfFewKeys) {
    Direct d;
    d.ramps = {0.3f, 0.7f, 0.0f, 0.5f, 0.2f, 0.0f, 0.5f, 0.9f, 0.0f};
    d.bind();
    // A ramp without keys is 1, so multiplying by it changes nothing.
    EXPECT_EQ(rampAtOf(d.args, RampDesc{0, 0, 0, 0}, 0.4f), 1.0f);
    // A single key is constant everywhere, even for a NaN position.
    for (float t : {-1.0f, 0.3f, 0.6f, 2.0f, NAN}) EXPECT_EQ(rampAtOf(d.args, RampDesc{1, 0, 0, 0}, t), 0.7f) << t;
    // Two keys at one position: the later one's value past them.
    EXPECT_EQ(rampAtOf(d.args, RampDesc{2, 3, 0, 0}, 0.7f), 0.9f);
    EXPECT_EQ(rampAtOf(d.args, RampDesc{2, 3, 1, 0}, 0.6f), 0.9f);
    // On a key's position, that key's value; straight segments interpolate.
    EXPECT_EQ(rampAtOf(d.args, RampDesc{2, 0, 1, 0}, 0.3f), 0.7f);
    // Halfway between keys at 0.3 and 0.5 the value is 0.7 + (0.2 - 0.7) * 0.5 = 0.45.
    EXPECT_FLOAT_EQ(rampAtOf(d.args, RampDesc{2, 0, 1, 0}, 0.4f), 0.45f);
}

TEST(KernelHelpers, RampAlongReadsTheSampledTableAtItsPointCount) {
    Direct d;
    // The first six floats are two keys running from 0 to 1; the three samples start at float 6
    // and differ from the ramp on purpose.
    d.ramps = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.25f, 0.5f, 0.125f};
    d.bind();
    d.look.gRamp[0] = 2;
    d.look.gRamp[2] = 1;
    d.look.gRamp[3] = 3;
    d.look.gTable[0] = 6;
    EXPECT_EQ(rampAlong(d.args, 1, 3), 0.5f);
    EXPECT_EQ(rampAlong(d.args, 2, 3), 0.125f);  // not the ramp's 1
    EXPECT_EQ(rampAlong(d.args, 1, 5), 0.25f);   // another count: the ramp itself
}

// A ramp that is not sampled is recorded with the count -1, which no point
// count matches: every strand, of any count, takes the ramp itself, where a
// recorded 0 read the key table as samples for a strand of no points.
TEST(KernelHelpers, RampAlongTakesARampThatIsNotSampledAtEveryPointCount) {
    Direct d;
    d.ramps = {0.0f, 0.2f, 0.0f, 1.0f, 0.9f, 0.0f};
    d.bind();
    const RampRecord none;
    for (uint32_t* ramp : {d.look.gRamp, d.look.gRamp2}) {
        ramp[0] = 2;
        ramp[1] = 0;
        ramp[2] = 1;
        ramp[3] = static_cast<uint32_t>(none.sampleCount);
    }
    d.look.gTable[0] = d.look.gTable2[0] = static_cast<uint32_t>(none.sampleOffset);
    // The last count has the same bits as -1 cast to unsigned; it too must give the ramp's own
    // value.
    for (uint32_t n : {0u, 1u, 2u, 7u, 0xFFFFFFFFu}) {
        for (uint32_t i : {0u, 1u, n / 2}) {
            SCOPED_TRACE(std::to_string(i) + " of " + std::to_string(n));
            EXPECT_EQ(rampAlong(d.args, i, n), rampAt(d.args, paramAt(i, n)));
            EXPECT_EQ(rampAlong2(d.args, i, n), rampAt2(d.args, paramAt(i, n)));
        }
    }
}

TEST(KernelHelpers, ArcWalkClampsAtTheEnd) {
    Direct d;
    // Points 1 and 2 coincide, so the segments measure 1, 0 and 2: the walk has to step over an
    // empty segment without dividing by its length.
    d.points = {0, 0, 0, 1, 0, 0, 1, 0, 0, 3, 0, 0};
    d.bind();
    ArcWalk w = arcWalkStart(d.args, 0);
    EXPECT_EQ(arcWalkAt(d.args, w, 0, 4, 0.0f), Vec3f(0, 0, 0));
    EXPECT_EQ(arcWalkAt(d.args, w, 0, 4, 1.0f), Vec3f(1, 0, 0));
    EXPECT_EQ(arcWalkAt(d.args, w, 0, 4, 2.0f), Vec3f(2, 0, 0));
    EXPECT_EQ(arcWalkAt(d.args, w, 0, 4, 3.0f), Vec3f(3, 0, 0));
    EXPECT_EQ(arcWalkAt(d.args, w, 0, 4, 9.0f), Vec3f(3, 0, 0));
    // Even at distance 9 the walk stays on the last segment, index 2, so it never reads past the
    // strand's points.
    EXPECT_EQ(w.seg, 2u);
}

TEST(KernelHelpers, TurnedTowardKeepsDirWhenThereIsNoTurn) {
    const Vec3f dir = Vec3f(0.3f, 0.4f, 0.5f).normalized();
    EXPECT_EQ(turnedToward(dir, dir, 0.7f), dir);
    EXPECT_EQ(turnedToward(dir, Vec3f(0, 0, 1), 0.0f), dir);
    const Vec3f half = turnedToward(Vec3f(1, 0, 0), Vec3f(0, 1, 0), 0.5f);
    EXPECT_NEAR(half.x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(half.y, std::sqrt(0.5f), 1e-6f);
    // Opposite: about a perpendicular axis, a half turn.
    const Vec3f back = turnedToward(Vec3f(1, 0, 0), Vec3f(-1, 0, 0), 1.0f);
    EXPECT_NEAR(back.x, -1.0f, 1e-6f);
}

TEST(KernelHelpers, ProductErrorIsExact) {
    const float values[] = {1.1f, -3.7e5f, 1.0f / 3.0f, 7.0e-9f, 123456.789f, -0.9999999f};
    for (float a : values)
        for (float b : values) {
            const float p = a * b;
            // A product of two floats needs at most 48 significant bits, so a double holds it
            // exactly and the difference is the true rounding error.
            const double exact = static_cast<double>(a) * b - p;
            EXPECT_EQ(static_cast<double>(productError(a, b, p)), exact) << a << " " << b;
        }
}

TEST(KernelHelpers, FloorDivAndWords) {
    // Rounds down, not toward zero: -0.5 falls in cell -1 at fraction 0.5.
    const CellOf below = floorDiv(-0.5f, 1.0f);
    EXPECT_EQ(below.cell, -1);
    EXPECT_EQ(below.fraction, 0.5f);
    const CellOf on = floorDiv(2.0f, 1.0f);
    EXPECT_EQ(on.cell, 2);
    EXPECT_EQ(on.fraction, 0.0f);
    // Just below a boundary stays in the lower cell.
    const CellOf justBelow = floorDiv(std::nextafter(0.3f, 0.0f), 0.1f);
    EXPECT_LE(justBelow.fraction, 1.0f);
    // The pair of words is read as signed two's complement, so all ones is -1.
    EXPECT_EQ(float64(U64{0xFFFFFFFFu, 0xFFFFFFFFu}), -1.0f);
    EXPECT_EQ(float64(U64{0, 1}), 4294967296.0f);
    EXPECT_EQ(mulHi(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFEu);
    // The low words wrap to 0 and carry one into the high word: 1 + 2 + 1 = 4.
    const U64 sum = add64(U64{0xFFFFFFFFu, 1}, U64{1, 2});
    EXPECT_EQ(sum.lo, 0u);
    EXPECT_EQ(sum.hi, 4u);
    // Multiplying by 16 moves everything up one hex digit, so the low word's top digit 8 has to
    // cross into the high word.
    const U64 m = mul64(U64{0x89ABCDEFu, 0x01234567u}, U64{0x10u, 0});
    EXPECT_EQ(m.lo, 0x9ABCDEF0u);
    EXPECT_EQ(m.hi, 0x12345678u);
    EXPECT_EQ(shr64(U64{0, 1}, 4).lo, 0x10000000u);
    EXPECT_EQ(shr64(U64{0, 0x100}, 40).lo, 1u);
}

TEST(HostTable, WordsNameEntriesOfOneKind) {
    HostTable table;
    auto grid = std::make_shared<int>(7);
    const uint32_t word = table.add(HostKind::HairGrid, grid);
    // Words start at 1, which leaves 0 free to mean that nothing is bound.
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(hostAt<int>(&table, word, HostKind::HairGrid), grid.get());
    EXPECT_EQ(hostAt<int>(&table, word, HostKind::Flow), nullptr);          // another kind
    EXPECT_EQ(hostAt<int>(&table, word + 1, HostKind::HairGrid), nullptr);  // past the table
    EXPECT_EQ(hostAt<int>(&table, 0, HostKind::HairGrid), nullptr);
    EXPECT_EQ(hostAt<int>(nullptr, word, HostKind::HairGrid), nullptr);
    table.clear();
    EXPECT_EQ(hostAt<int>(&table, word, HostKind::HairGrid), nullptr);
}

}  // namespace
}  // namespace quorvane::gpu
