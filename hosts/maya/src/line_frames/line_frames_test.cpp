/*
 * Checks the device-independent half of LineFrames without a graphics device. RecordingLineFrames
 * stands in for a back end: uploads land in uploads and entries, line dispatches pass
 * checkLineDispatch and are then recorded, and density runs keep their block and group shapes. The
 * tests drive the public operations, mostly after ready() has set a layout and root normals, and
 * compare the recorded sizes, modes and values with numbers worked out by hand. Refusals are
 * compared by their full text, and several tests also confirm that a refused call recorded
 * nothing.
 */
#include "line_frames/line_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::gpu {
namespace {

using ::testing::HasSubstr;

// A back end that keeps what it was asked: entry sizes and the dispatches
// with their blocks, targets and groups.
class RecordingLineFrames : public LineFrames {
public:
    // Block and targets are held by value, so a test may change its view or streams afterwards and
    // still compare what an earlier call sent.
    struct Dispatch {
        int kernel;
        Look block;
        LineTargets targets;
        uint32_t groupsX;
        uint32_t groupsY;
    };
    // withData is false when an entry was only reserved with null data, as follow does for the
    // root normals.
    struct Upload {
        int entry;
        std::size_t bytes;
        bool withData;
    };
    // Keeps no buffers; the density test looks at the block, the counts and the group shapes.
    struct DensityRun {
        Look block;
        std::size_t points;
        std::size_t cells;
        std::array<DispatchShape, 3> groups;
    };

    int backend() const override { return 1; }
    void* nativeHandle() const override { return nullptr; }
    void writeBuffer(NativeBuffer, const void*, std::size_t, std::size_t) override {}
    void* mapForWrite(NativeBuffer, std::size_t, std::size_t) override { return nullptr; }
    void commitMapped() override {}
    double lastGpuMilliseconds(bool) override { return -1.0; }
    std::vector<uint32_t> readBuffer(NativeBuffer, std::size_t words) override {
        return std::vector<uint32_t>(words, 0);
    }

    std::vector<Dispatch> dispatches;
    std::vector<Upload> uploads;
    std::vector<DensityRun> densityRuns;
    // What readDensityGrid hands back, set by a test in place of a device result.
    std::vector<uint32_t> grid;
    // Set by setEntry and never cleared, like a back end that keeps its entries across layouts.
    std::array<bool, kLineEntryCount> held{};
    // The bytes of the last small upload to each entry; a large or null one leaves the former
    // bytes, so uploads is the place to look for sizes.
    std::array<std::vector<uint8_t>, kLineEntryCount> entries;

protected:
    void setEntry(int entry, const void* data, std::size_t bytes) override {
        uploads.push_back({entry, bytes, data != nullptr});
        held[static_cast<std::size_t>(entry)] = true;
        // Large layouts stand for themselves; only small data is kept.
        if (data && bytes <= 4096) {
            auto& e = entries[static_cast<std::size_t>(entry)];
            e.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
        }
    }
    void dispatchLines(int kernel, const Look& block, std::size_t size, const LineTargets& targets, uint32_t groupsX,
                       uint32_t groupsY) override {
        // Pins the size of Look, which dispatchLines receives as sizeof(Look); a change of its
        // size shows up here.
        EXPECT_EQ(size, 256u);
        // Runs before the recording, so a dispatch that lacks an entry throws and does not appear
        // in dispatches.
        checkLineDispatch(kernel, targets, held);
        dispatches.push_back({kernel, block, targets, groupsX, groupsY});
    }
    void dispatchDensity(const Look& block, NativeBuffer, NativeBuffer, std::size_t points, std::size_t cells,
                         const std::array<DispatchShape, 3>& groups, NativeBuffer) override {
        densityRuns.push_back({block, points, cells, groups});
    }
    std::vector<uint32_t> readDensityGrid(std::size_t cells) override {
        // Cells beyond the preset grid read as 0, so a test can describe a 24000-cell grid by its
        // first three words.
        std::vector<uint32_t> out(cells, 0);
        for (std::size_t i = 0; i < cells && i < grid.size(); ++i) out[i] = grid[i];
        return out;
    }
};

// Makes a handle out of a plain number. It is compared and never dereferenced, and it must not be
// 0, which would be the null of an absent buffer.
NativeBuffer buf(uint32_t name) { return glName(name); }

// Running sums from 0: {4, 1, 5} becomes {0, 4, 5, 10}.
std::vector<uint64_t> offsetsOf(const std::vector<uint64_t>& counts) {
    std::vector<uint64_t> offsets(1, 0);
    for (uint64_t c : counts) offsets.push_back(offsets.back() + c);
    return offsets;
}

// Compares the whole message and not a part of it. A missing throw is recorded as a failure and
// the test goes on; an exception of another type leaves this helper and fails the test.
void expectThrow(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no throw, expected: " << text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// A layout of `counts`, with root normals and colours uploaded.
void ready(RecordingLineFrames& f, const std::vector<uint64_t>& counts) {
    const std::vector<uint64_t> offsets = offsetsOf(counts);
    // Keys 7 and 9 are non-zero, so both uploads count as set; a test that changes the layout has
    // to use another key or another strand count.
    f.setLayout(offsets.data(), counts.size(), 7);
    std::vector<float> normals(4 * counts.size(), 0.0f);
    // Tests that draw from colours call setColors themselves, which lets others check the refusal
    // without them.
    f.setRootNormals(normals.data(), normals.size(), 9);
}

TEST(LineFrames, UniformCountOnlyWhenEveryStrandHasTheSameCount) {
    struct Case {
        std::vector<uint64_t> counts;
        uint32_t uniform;
    };
    // The odd strand sits in the middle once and at the end once, so a check that stopped early
    // would be caught. A single strand is uniform by itself, and two empty ones have no points at
    // all.
    const Case cases[] = {{{8, 8, 8, 8}, 8}, {{8, 8, 7, 8}, 0}, {{7}, 7}, {{8, 8, 8, 7}, 0}, {{0, 0}, 0}};
    for (const Case& c : cases) {
        RecordingLineFrames f;
        ready(f, c.counts);
        f.computeFrames(buf(1), buf(2), buf(3));
        // An empty layout ends before the back end is reached, so there is no block to look at.
        if (f.pointCount == 0) {
            EXPECT_TRUE(f.dispatches.empty());
            continue;
        }
        ASSERT_EQ(f.dispatches.size(), 1u);
        EXPECT_EQ(f.dispatches[0].block.gUniformCount, c.uniform);
        EXPECT_EQ(f.dispatches[0].block.gStrandCount, c.counts.size());
        EXPECT_EQ(f.dispatches[0].block.gPointCount, f.pointCount);
    }
}

// Starts from two strands with normals and colours, then sets three strands under a new key. The
// offsets 0, 4, 5, 10 take four 32-bit words, hence 16 bytes.
TEST(LineFrames, LayoutUploadsNarrowedOffsetsAndClearsTheOtherKeys) {
    RecordingLineFrames f;
    ready(f, {3, 2});
    const float colors[8] = {};
    f.setColors(colors, 2, 8, 11);
    EXPECT_TRUE(f.rootNormalsSet);
    EXPECT_EQ(f.colorsKey, 11u);
    const std::vector<uint64_t> offsets = offsetsOf({4, 1, 5});
    EXPECT_EQ(f.setLayout(offsets.data(), 3, 8), 16u);
    const std::vector<uint8_t>& e = f.entries[kLayoutEntry];
    ASSERT_EQ(e.size(), 16u);
    // The entry is a byte array, so the words are copied out and not read through a cast pointer.
    uint32_t words[4];
    std::memcpy(words, e.data(), 16);
    EXPECT_THAT(words, ::testing::ElementsAre(0u, 4u, 5u, 10u));
    EXPECT_EQ(f.pointCount, 10u);
    EXPECT_FALSE(f.rootNormalsSet);
    EXPECT_EQ(f.colorsKey, 0u);
    EXPECT_EQ(f.rootsKey, 0u);
    EXPECT_EQ(f.restStrandsKey, 0u);
    // Same key and count: skipped; another count with the same key: uploaded.
    EXPECT_EQ(f.setLayout(offsets.data(), 3, 8), 0u);
    // Two strands of the same array use the offsets 0, 4 and 5, three words or 12 bytes.
    EXPECT_EQ(f.setLayout(offsets.data(), 2, 8), 12u);
    // No strands: one offset 0.
    EXPECT_EQ(f.setLayout(nullptr, 0, 9), 4u);
    // The null offsets were accepted because a count of 0 never reads them.
    EXPECT_EQ(f.pointCount, 0u);
    EXPECT_EQ(f.uniformCount, 0u);
}

// Key 0 has to upload each time and must not mark the input as set, while a non-zero key is
// skipped on its second use.
TEST(LineFrames, KeyZeroUploadsEveryCall) {
    RecordingLineFrames f;
    const std::vector<uint64_t> offsets = offsetsOf({2, 2});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.setLayout(offsets.data(), 2, 0), 12u);
    EXPECT_FALSE(f.layoutSet);
    const float normals[8] = {};
    for (int i = 0; i < 2; ++i) EXPECT_EQ(f.setRootNormals(normals, 8, 0), 32u);
    EXPECT_FALSE(f.rootNormalsSet);
    // The first call with key 5 uploads, the second is skipped and key 6 uploads again.
    EXPECT_EQ(f.setRootNormals(normals, 8, 5), 32u);
    EXPECT_EQ(f.setRootNormals(normals, 8, 5), 0u);
    EXPECT_EQ(f.setRootNormals(normals, 8, 6), 32u);
    const float colors[4] = {};
    EXPECT_EQ(f.setColors(colors, 1, 4, 0), 16u);
    EXPECT_EQ(f.setColors(colors, 1, 4, 0), 16u);
    // Three layouts, two normals under key 0, one each under keys 5 and 6, and two colour uploads;
    // the skipped call adds none.
    EXPECT_EQ(f.uploads.size(), 9u);
}

// Each refused layout breaks one rule: a total of 2^32, a decrease, or a start other than 0.
TEST(LineFrames, LayoutRefusesOffsetsPast32BitsAndDecreasingOffsets) {
    RecordingLineFrames f;
    const std::vector<uint64_t> big = {0, 4294967295ull, 4294967296ull};
    expectThrow([&] { f.setLayout(big.data(), 2, 1); }, "GPU frames: more points than 32-bit offsets hold");
    // The largest total that fits. One strand of 4294967295 points costs only two offsets, so no
    // large memory is needed.
    const std::vector<uint64_t> most = {0, 4294967295ull};
    EXPECT_EQ(f.setLayout(most.data(), 1, 1), 8u);
    // Strand 2 runs from 9 to 6 and is the one named; the last offset is 12, so the check of the
    // total alone would let it through.
    const std::vector<uint64_t> down = {0, 4, 9, 6, 12};
    expectThrow([&] { f.setLayout(down.data(), 4, 2); }, "GPU frames: the strand offsets decrease at strand 2");
    const std::vector<uint64_t> late = {3, 5, 9};
    expectThrow([&] { f.setLayout(late.data(), 2, 3); }, "GPU frames: the strand offsets start at 3, not 0");
    // Nothing of the refused layouts was kept.
    EXPECT_EQ(f.layoutKey, 1u);
    EXPECT_EQ(f.uploads.size(), 1u);
}

// With 4 strands and 12 points the needs are 16 root normal values, 4 roots, 36 rest values and 12
// widths. Most arrays miss by a single value, so a comparison off by one would show.
TEST(LineFrames, ShortInputArraysAreRefusedBeforeAnyUpload) {
    RecordingLineFrames f;
    const std::vector<uint64_t> offsets = offsetsOf({3, 3, 3, 3});
    f.setLayout(offsets.data(), 4, 1);
    const std::size_t before = f.uploads.size();
    // Each array exactly as short as it says, so that a read past its end
    // is caught under the address sanitizer.
    const auto exact = [](std::size_t n) { return std::vector<float>(n, 0.0f); };
    const std::vector<float> normals = exact(15), rest = exact(35), colors = exact(11), widths = exact(11);
    const std::vector<float> positions = exact(29), fine = exact(30), shortNormals = exact(12);
    const std::vector<RootBinding> roots(3);
    expectThrow([&] { f.setRootNormals(normals.data(), normals.size(), 2); },
                "GPU frames: the root normal array holds 15 values, the layout needs 16");
    expectThrow([&] { f.setRoots(roots.data(), roots.size(), 2); },
                "GPU frames: the root array holds 3 values, the layout needs 4");
    expectThrow([&] { f.setRestStrands(rest.data(), rest.size(), 2); },
                "GPU frames: the rest strand array holds 35 values, the layout needs 36");
    // The need of 12 follows from the 3 colours passed in and not from the layout.
    expectThrow([&] { f.setColors(colors.data(), 3, colors.size(), 2); },
                "GPU frames: the colour array holds 11 values, the layout needs 12");
    // The positions are checked before the normals, so this call has sound normals and the next
    // one sound positions, each reaching its own message.
    expectThrow([&] { f.setScalp(0, positions.data(), fine.data(), 10, positions.size(), fine.size(), 2); },
                "GPU frames: the scalp position array holds 29 values, the layout needs 30");
    expectThrow([&] { f.setScalp(1, fine.data(), shortNormals.data(), 10, fine.size(), shortNormals.size(), 2); },
                "GPU frames: the scalp normal array holds 12 values, the layout needs 30");
    expectThrow([&] { f.computeWidths(buf(4), widths.data(), widths.size()); },
                "GPU frames: the width array holds 11 values, the layout needs 12");
    // The count was taken after setLayout, so equality means that none of the seven calls reached
    // setEntry, and the keys below were not stored either.
    EXPECT_EQ(f.uploads.size(), before);
    EXPECT_EQ(f.rootNormalsKey, 0u);
    EXPECT_EQ(f.scalpKeys[0], 0u);
    EXPECT_EQ(f.scalpKeys[1], 0u);
}

// 256 threads make a group and 65535 groups a row, so a row holds 16776960 threads. The cases sit
// on both sides of each limit: 256 and 257 for a second group, 16776960 and 16776961 for a second
// row.
TEST(LineFrames, DispatchRowsAt65535Groups) {
    struct Case {
        uint64_t points;
        uint32_t x, y;
    };
    const Case cases[] = {{1, 1, 1}, {256, 1, 1}, {257, 2, 1}, {16776960, 65535, 1}, {16776961, 65535, 2}};
    for (const Case& c : cases) {
        RecordingLineFrames f;
        // One strand holds all the points, so even the largest case uploads only two offsets and
        // one normal.
        ready(f, {c.points});
        f.computeFrames(buf(1), buf(2), buf(3));
        ASSERT_EQ(f.dispatches.size(), 1u);
        EXPECT_EQ(f.dispatches[0].groupsX, c.x) << c.points;
        EXPECT_EQ(f.dispatches[0].groupsY, c.y) << c.points;
        // Holds the width of the whole row, also where the last group is only partly used: 257
        // points give 512.
        EXPECT_EQ(f.dispatches[0].block.gFlag[0], c.x * 256u);
    }
    // Only a corrupt count can need more rows than a dispatch takes.
    const DispatchShape most = LineFrames::dispatchShape(65535ull * 65535 * 256, "too many");
    EXPECT_EQ(most.groupsY, 65535u);
    expectThrow([] { LineFrames::dispatchShape(65535ull * 65535 * 256 + 1, "too many"); }, "too many");
    // The largest 32-bit count needs 16777216 groups, which is just over 256 full rows and so
    // takes 257. A point count that passed setLayout therefore cannot reach the row limit.
    EXPECT_EQ(LineFrames::dispatchShape(4294967295ull, "x").groupsY, 257u);
}

TEST(LineFrames, EntrySizingKeepsBetweenNeedAndTwiceNeed) {
    // need = max(16, bytes rounded up to 4); remade at need + need / 8, rounded up to 4.
    struct Case {
        std::size_t current, bytes, remade;
    };
    // For 16 bytes the need is 16 and a remade entry gets 18 rounded up to 20; 32 is kept and 33
    // is not. For 101 bytes the need is 104, so 208 is still kept and 209 is remade at 120.
    const Case cases[] = {{0, 0, 20},      {16, 1, 0},
                          {32, 16, 0},     {33, 16, 20},
                          {15, 16, 20},    {100, 100, 0},
                          {99, 100, 112},  {200, 100, 0},
                          {201, 100, 112}, {0, 101, 120},
                          {104, 101, 0},   {208, 101, 0},
                          {209, 101, 120}, {0, 1 << 20, (1 << 20) + (1 << 17)}};
    for (const Case& c : cases)
        EXPECT_EQ(LineFrames::entryBytes(c.current, c.bytes), c.remade) << c.current << " " << c.bytes;
}

// Leaves out one target at a time, so a check that forgot one of them would show. The layout and
// normals are ready, which rules out a refusal for missing entries.
TEST(LineFrames, EveryOperationNamesItsMissingTarget) {
    RecordingLineFrames f;
    ready(f, {4, 4});
    const float light[3] = {0, 1, 0};
    // The members go in as positions, normals, tangents, colours; the lit set has no colours and
    // the flat set no normals or tangents.
    RibbonStreams lit{buf(10), buf(11), buf(12), nullptr};
    RibbonStreams flat{buf(10), nullptr, nullptr, buf(13)};
    RibbonView view;
    const float widths[8] = {};
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const Case cases[] = {
        {[&] { f.computeFrames(nullptr, buf(2), buf(3)); }, "GPU frames: a target is missing"},
        {[&] { f.computeFrames(buf(1), nullptr, buf(3)); }, "GPU frames: a target is missing"},
        {[&] { f.computeFrames(buf(1), buf(2), nullptr); }, "GPU frames: a target is missing"},
        {[&] { f.computeWidths(nullptr, widths, 8); }, "GPU frames: no uvs"},
        {[&] { f.computeRibbons(nullptr, buf(2), 1, true, lit, light, nullptr); }, "GPU ribbons: a target is missing"},
        {[&] { f.computeRibbons(buf(1), nullptr, 1, true, lit, light, nullptr); }, "GPU ribbons: a target is missing"},
        {[&] {
             // Tangents are missing while a colour buffer is present, which must not stand in for
             // them when lit is true.
             f.computeRibbons(buf(1), buf(2), 1, true, RibbonStreams{buf(10), buf(11), nullptr, buf(13)}, light,
                              nullptr);
         },
         "GPU ribbons: a target is missing"},
        {[&] { f.computeRibbons(buf(1), buf(2), 1, false, lit, light, nullptr); }, "GPU ribbons: a target is missing"},
        {[&] {
             // Only the positions are missing, which flat ribbons need just as lit ones do.
             f.computeRibbons(buf(1), buf(2), 1, false, RibbonStreams{nullptr, nullptr, nullptr, buf(13)}, light,
                              nullptr);
         },
         "GPU ribbons: a target is missing"},
        {[&] { f.splitRibbons(nullptr, buf(2), buf(3), buf(4), 1, view, 2); },
         "GPU ribbons: a split's buffer is missing"},
        {[&] { f.splitRibbons(buf(1), nullptr, buf(3), buf(4), 1, view, 2); },
         "GPU ribbons: a split's buffer is missing"},
        {[&] { f.splitRibbons(buf(1), buf(2), nullptr, buf(4), 1, view, 2); },
         "GPU ribbons: a split's buffer is missing"},
        {[&] { f.splitRibbons(buf(1), buf(2), buf(3), nullptr, 1, view, 2); },
         "GPU ribbons: a split's buffer is missing"},
        {[&] { f.ribbonIndices(nullptr, buf(2), buf(3)); }, "GPU ribbons: no indices"},
        {[&] { f.ribbonUvs(nullptr, buf(3)); }, "GPU ribbons: no uvs"},
        {[&] { f.ribbonUvs(buf(2), nullptr); }, "GPU ribbons: no uvs"},
        {[&] { f.ribbonColors(nullptr); }, "GPU ribbons: no colors"},
        {[&] { f.follow(nullptr); }, "GPU follow: no points to write"},
        {[&] { f.computeDensity(nullptr, buf(2), 8, DensityGridParams{}, buf(3)); },
         "GPU density: a target is missing"},
        {[&] { f.computeDensity(buf(1), nullptr, 8, DensityGridParams{}, buf(3)); },
         "GPU density: a target is missing"},
        {[&] { f.computeDensity(buf(1), buf(2), 8, DensityGridParams{}, nullptr); },
         "GPU density: a target is missing"},
    };
    for (const Case& c : cases) expectThrow(c.call, c.text);
    // The refusals come from the operations themselves, before runLineKernel is called.
    EXPECT_TRUE(f.dispatches.empty());
    // Lit ribbons need no colours; flat ones do, as does ribbonColors.
    f.computeRibbons(buf(1), buf(2), 1, true, lit, light, nullptr);
    // The targets are complete here, so the refusal comes from checkLineDispatch, which finds no
    // colours entry held.
    expectThrow([&] { f.computeRibbons(buf(1), buf(2), 1, false, flat, light, nullptr); }, "GPU ribbons: no colors");
    expectThrow([&] { f.ribbonColors(buf(5)); }, "GPU ribbons: no colors");
    // Only the lit ribbons were recorded; both refused calls threw before the recording.
    EXPECT_EQ(f.dispatches.size(), 1u);
}

// The layout alone is not enough for the frames kernel. The refusal comes from the back end's
// check, since all three targets are given.
TEST(LineFrames, FramesNeedLayoutAndRootNormals) {
    RecordingLineFrames f;
    const std::vector<uint64_t> offsets = offsetsOf({4});
    f.setLayout(offsets.data(), 1, 3);
    expectThrow([&] { f.computeFrames(buf(1), buf(2), buf(3)); }, "GPU frames: no layout or root normals");
    // Indices and uvs read no root normals.
    f.ribbonIndices(buf(5), nullptr, nullptr);
    EXPECT_EQ(f.dispatches.size(), 1u);
}

// Runs ten operations in a row on 10 points and then compares their blocks by index, so the order
// of the calls must match the order of the expect table.
TEST(LineFrames, BlocksCarryEachOperationsModesAndValues) {
    RecordingLineFrames f;
    ready(f, {5, 5});
    const float colors[8] = {};
    f.setColors(colors, 2, 8, 4);
    const float light[3] = {0.25f, 0.5f, 0.75f};
    RibbonView view;
    view.eye[0] = 1;
    view.eye[1] = 2;
    view.eye[2] = 3;
    view.pixelSize = 0.004f;
    view.minPixels = 1.5f;
    // A null view leaves the flags and gValue2 at 0, which the first row and dispatch 0 confirm.
    f.computeRibbons(buf(1), buf(2), 2.0f, true, RibbonStreams{buf(10), buf(11), buf(12), nullptr}, light, nullptr);
    // The view is changed between calls on purpose: unshaded perspective gives 4 + 1 = 5, and
    // shaded orthographic gives 2.
    view.unshaded = true;
    f.computeRibbons(buf(1), buf(2), 2.0f, false, RibbonStreams{buf(10), nullptr, nullptr, buf(13)}, light, &view);
    view.unshaded = false;
    view.orthographic = true;
    f.computeRibbons(buf(1), buf(2), 2.0f, true, RibbonStreams{buf(10), buf(11), buf(12), nullptr}, light, &view);
    // Splits once orthographic and once in perspective, so mode 4 appears with mode2 of 2 and then
    // 1.
    f.splitRibbons(buf(20), buf(21), buf(1), buf(2), 3.0f, view, 2.5f);
    view.orthographic = false;
    f.splitRibbons(buf(20), buf(21), buf(1), buf(2), 3.0f, view, 2.5f);
    // No uvs, uvs alone, and uvs with aux select modes 0, 1 and 2; ribbonUvs then follows with 3.
    f.ribbonIndices(buf(20), nullptr, nullptr);
    f.ribbonIndices(buf(20), buf(22), nullptr);
    f.ribbonIndices(buf(20), buf(22), buf(2));
    f.ribbonUvs(buf(22), buf(2));
    f.ribbonColors(buf(23));
    ASSERT_EQ(f.dispatches.size(), 10u);
    struct Expect {
        int kernel;
        uint32_t mode, mode2;
    };
    // Kernel, mode and mode2 of each call above, in call order.
    const Expect expect[] = {{kRibbonsKernel, 0, 0},      {kRibbonsKernel, 1, 5},      {kRibbonsKernel, 0, 2},
                             {kRibbonLayoutKernel, 4, 2}, {kRibbonLayoutKernel, 4, 1}, {kRibbonLayoutKernel, 0, 0},
                             {kRibbonLayoutKernel, 1, 0}, {kRibbonLayoutKernel, 2, 0}, {kRibbonLayoutKernel, 3, 0},
                             {kRibbonColorsKernel, 0, 0}};
    for (std::size_t i = 0; i < 10; ++i) {
        const auto& d = f.dispatches[i];
        EXPECT_EQ(d.kernel, expect[i].kernel) << i;
        EXPECT_EQ(d.block.gFlag[1], expect[i].mode) << i;
        EXPECT_EQ(d.block.gFlag[2], expect[i].mode2) << i;
        // Nothing sets these fields in a line dispatch, so they show that the block starts out
        // zeroed.
        EXPECT_EQ(d.block.gFlag[3], 0u);
        EXPECT_EQ(d.block.gTable[1], 0u);
        EXPECT_EQ(d.block.gTable2[3], 0u);
    }
    // The width scale comes first, then the three light components.
    EXPECT_THAT(f.dispatches[0].block.gValue, ::testing::ElementsAre(2.0f, 0.25f, 0.5f, 0.75f));
    EXPECT_THAT(f.dispatches[0].block.gValue2, ::testing::ElementsAre(0.0f, 0.0f, 0.0f, 0.0f));
    // ElementsAre compares floats exactly, so the product is written in the same order as
    // computeRibbons takes it.
    EXPECT_THAT(f.dispatches[1].block.gValue2, ::testing::ElementsAre(1.0f, 2.0f, 3.0f, 1.5f * 0.5f * 0.004f));
    // 10 points at 24 bytes for the tangents, and at 32 for the colours of the flat call.
    EXPECT_EQ(f.dispatches[0].targets.out3Bytes, 240u);
    EXPECT_EQ(f.dispatches[1].targets.out2Bytes, 320u);
    // Must stay null for flat ribbons, because checkLineDispatch tells them from lit ones by it.
    EXPECT_EQ(f.dispatches[1].targets.out3, nullptr);
    EXPECT_THAT(f.dispatches[3].block.gValue, ::testing::ElementsAre(3.0f, 2.5f, 0.004f, 0.0f));
    EXPECT_THAT(f.dispatches[3].block.gValue2, ::testing::ElementsAre(1.0f, 2.0f, 3.0f, 0.0f));
    // A split of 10 points needs 24 bytes each for the triangles and 8 each for the lines.
    EXPECT_EQ(f.dispatches[3].targets.outBytes, 240u);
    EXPECT_EQ(f.dispatches[3].targets.out2Bytes, 80u);
    // The call without aux leaves the slot null, while the next one passes buffer 2 through.
    EXPECT_EQ(f.dispatches[6].targets.aux, nullptr);
    EXPECT_EQ(f.dispatches[7].targets.aux, buf(2));
    // Uvs alone go to out2, at 16 bytes for each of the 10 points, and out stays free.
    EXPECT_EQ(f.dispatches[8].targets.out, nullptr);
    EXPECT_EQ(f.dispatches[8].targets.out2Bytes, 160u);
    EXPECT_EQ(f.dispatches[9].targets.outBytes, 320u);
}

// Covers an object that never had a layout as well as one with an empty layout; both have 0 points
// and return before the widths are uploaded.
TEST(LineFrames, WidthsUploadThenDispatchAndAnEmptyLayoutDoesNothing) {
    RecordingLineFrames f;
    const float widths[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(f.computeWidths(buf(4), widths, 6), 0u);
    f.setLayout(nullptr, 0, 1);
    EXPECT_EQ(f.computeWidths(buf(4), widths, 6), 0u);
    EXPECT_TRUE(f.dispatches.empty());
    // The one upload is the single offset of the empty layout.
    EXPECT_EQ(f.uploads.size(), 1u);
    const std::vector<uint64_t> offsets = offsetsOf({3, 3});
    f.setLayout(offsets.data(), 2, 2);
    // 6 widths of 4 bytes go up, and the output must hold 6 pairs of floats, 48 bytes.
    EXPECT_EQ(f.computeWidths(buf(4), widths, 6), 24u);
    ASSERT_EQ(f.dispatches.size(), 1u);
    EXPECT_EQ(f.dispatches[0].kernel, kWidthsKernel);
    EXPECT_EQ(f.dispatches[0].targets.outBytes, 48u);
    EXPECT_EQ(f.uploads.back().entry, kWidthsEntry);
    EXPECT_EQ(f.uploads.back().bytes, 24u);
}

// Supplies the inputs step by step, so each refusal is met in turn before the first dispatch
// succeeds.
TEST(LineFrames, FollowChecksItsInputsAndRewritesTheRootNormals) {
    RecordingLineFrames f;
    ready(f, {2, 2});
    // The root normals from ready() do not help here, as follow asks for four other keys.
    expectThrow([&] { f.follow(buf(1)); }, "GPU follow: the strands at rest, their roots or the scalps are missing");
    std::vector<float> rest(12, 0.0f);
    std::vector<RootBinding> roots(2);
    f.setRestStrands(rest.data(), rest.size(), 5);
    f.setRoots(roots.data(), roots.size(), 6);
    // Long enough for 1001 vertices, so the same array serves both scalp counts.
    std::vector<float> scalp(3 * 1001, 0.0f);
    f.setScalp(0, scalp.data(), scalp.data(), 1000, scalp.size(), scalp.size(), 7);
    // The rest scalp is there, but the current one still has key 0.
    expectThrow([&] { f.follow(buf(1)); }, "GPU follow: the strands at rest, their roots or the scalps are missing");
    EXPECT_EQ(f.setScalp(1, scalp.data(), scalp.data(), 1001, scalp.size(), scalp.size(), 8), 1001u * 24);
    expectThrow([&] { f.follow(buf(1)); }, "GPU follow: the scalps have other vertices");
    // Same key 8 with another vertex count, so it uploads; the identical call after it is skipped.
    EXPECT_EQ(f.setScalp(1, scalp.data(), scalp.data(), 1000, scalp.size(), scalp.size(), 8), 24000u);
    EXPECT_EQ(f.setScalp(1, scalp.data(), scalp.data(), 1000, scalp.size(), scalp.size(), 8), 0u);
    // Still set from ready(), which makes the change to false after follow its own doing.
    EXPECT_TRUE(f.rootNormalsSet);
    f.follow(buf(1));
    ASSERT_EQ(f.dispatches.size(), 1u);
    EXPECT_EQ(f.dispatches[0].kernel, kFollowKernel);
    // The vertex count travels as mode2.
    EXPECT_EQ(f.dispatches[0].block.gFlag[2], 1000u);
    EXPECT_EQ(f.dispatches[0].targets.outBytes, 48u);
    EXPECT_FALSE(f.rootNormalsSet);
    EXPECT_EQ(f.rootNormalsKey, 0u);
    const auto& rewrite = f.uploads[f.uploads.size() - 1];
    EXPECT_EQ(rewrite.entry, kRootNormalsEntry);
    // 2 strands at 16 bytes, reserved without data because the kernel writes them.
    EXPECT_EQ(rewrite.bytes, 32u);
    EXPECT_FALSE(rewrite.withData);
    // The scalps' own limit, set as a host with that many vertices would.
    f.scalpVertexCounts = {178956970, 178956970};
    // At the limit a scalp takes 178956970 x 24 = 4294967280 bytes and passes. Only the counts are
    // changed, so no such array is needed.
    f.follow(buf(1));
    f.scalpVertexCounts = {178956971, 178956971};
    expectThrow([&] { f.follow(buf(1)); }, "GPU follow: too many scalp vertices");
    // A new layout asks for the strands at rest and the roots again.
    const std::vector<uint64_t> offsets = offsetsOf({3, 1});
    // The scalp keys survive the new layout, so the cleared keys of the rest strands and the roots
    // cause this refusal.
    f.setLayout(offsets.data(), 2, 99);
    expectThrow([&] { f.follow(buf(1)); }, "GPU follow: the strands at rest, their roots or the scalps are missing");
}

// 40 x 30 x 20 makes 24000 cells, which fill 93.75 groups and so take 94; 1000 points take 4.
TEST(LineFrames, DensityShapesThreePassesAndSumsTheGrid) {
    RecordingLineFrames f;
    DensityGridParams p;
    p.origin[0] = -1;
    p.origin[1] = -2;
    p.origin[2] = -3;
    p.cellSize = 0.5f;
    p.cells[0] = 40;
    p.cells[1] = 30;
    p.cells[2] = 20;
    p.splatScale = 2;
    p.defaultWidth = 0.01f;
    p.marchSteps = 6;
    f.computeDensity(buf(1), buf(2), 1000, p, buf(3));
    ASSERT_EQ(f.densityRuns.size(), 1u);
    const auto& run = f.densityRuns[0];
    EXPECT_EQ(run.cells, 24000u);
    EXPECT_EQ(run.points, 1000u);
    EXPECT_EQ(run.groups[0].groupsX, 94u);
    EXPECT_EQ(run.groups[1].groupsX, 4u);
    EXPECT_EQ(run.groups[2].groupsX, 94u);
    // The origin shares its vector with the cell size, and the cell counts share theirs with the
    // point count.
    EXPECT_THAT(run.block.gValue, ::testing::ElementsAre(-1.0f, -2.0f, -3.0f, 0.5f));
    EXPECT_THAT(run.block.gFlag, ::testing::ElementsAre(40u, 30u, 20u, 1000u));
    EXPECT_THAT(run.block.gValue2, ::testing::ElementsAre(2.0f, 0.01f, 6.0f, 0.0f));
    EXPECT_EQ(f.densityCells, 24000u);
    EXPECT_EQ(f.densityPoints, 1000u);
    // Whole, half and the smallest step of the fixed-point unit add up to 1.5 + 1/65536; the
    // remaining cells read as 0.
    f.grid = {65536, 32768, 1};
    EXPECT_DOUBLE_EQ(f.densityTotal(), 1.5 + 1.0 / 65536);

    // Empty grids and no points leave the last grid's counts.
    DensityGridParams flat = p;
    // One zero axis empties the whole grid.
    flat.cells[1] = 0;
    f.computeDensity(buf(1), buf(2), 1000, flat, buf(3));
    f.computeDensity(buf(1), buf(2), 0, p, buf(3));
    EXPECT_EQ(f.densityRuns.size(), 1u);
    // The total would still be read from the grid that was last dispatched.
    EXPECT_EQ(f.densityCells, 24000u);

    DensityGridParams huge = p;
    // 2048 cubed is 2^33, which a 32-bit product would turn into 0 and take for an empty grid.
    huge.cells[0] = huge.cells[1] = huge.cells[2] = 2048;
    expectThrow([&] { f.computeDensity(buf(1), buf(2), 10, huge, buf(3)); }, "GPU density: too many points or cells");
    // 2^32 points are one more than gFlag[3] can carry.
    expectThrow([&] { f.computeDensity(buf(1), buf(2), 4294967296ull, p, buf(3)); },
                "GPU density: too many points or cells");
    // A new object has dispatched no grid, so the total is 0 without asking the back end.
    EXPECT_EQ(RecordingLineFrames().densityTotal(), 0.0);
}

}  // namespace
}  // namespace quorvane::gpu
