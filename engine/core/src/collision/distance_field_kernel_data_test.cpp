/*
 * Checks the flat array of 32-bit words that kernelData builds from a distance field. The tests
 * cover when the same array comes back, when null comes back, and whether the words agree with the
 * field and its mesh. Words 11 to 18 hold the offsets at which sections start, so a section's
 * length is read as the difference between neighbouring offsets. Signed and float values are
 * stored as raw bits and converted back before they are compared.
 */
#include <quorvane/collision/distance_field.h>

#include <quorvane/scalp/scalp_mesh.h>

#include "foundation/threads/machine_memory.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvane {
namespace {

// Copies the bits rather than casting the pointer, which would break C++ aliasing rules.
float wordFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

TEST(KernelData, KeepsTheLastArrayForTheSameSettings) {
    const MeshDistanceField field(testing::cube(), 1.0f / 64.0f, 0.125f, 4);
    auto first = field.kernelData(0.01f, 0.1f);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(field.kernelData(0.01f, 0.1f), first);
    auto other = field.kernelData(0.02f, 0.1f);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    // Only the latest array is kept: asking for 0.02 displaced the one for 0.01, so this is a new
    // array with equal contents. The test still holds the first one, so its address cannot have
    // been reused.
    auto again = field.kernelData(0.01f, 0.1f);
    EXPECT_NE(again, first);
    EXPECT_EQ(*again, *first);
    // The second argument may equal the field's band of 0.125 but not exceed it.
    EXPECT_NE(field.kernelData(0.01f, 0.125f), nullptr);
    EXPECT_EQ(field.kernelData(0.01f, 0.1251f), nullptr);
}

// The array and its bricks' samples are asked of the process's room before
// they are made: where they do not fit, no kernel data (the caller's CPU
// path), and the field gives it once there is room.
TEST(KernelData, IsAskedOfTheMemoryRoomBeforeItIsMade) {
    const MeshDistanceField field(testing::cube(), 1.0f / 128.0f, 0.125f, 4);
    {
        const detail::MachineMemoryForTesting machine(uint64_t(1) << 20);
        EXPECT_EQ(field.kernelData(0.01f, 0.1f), nullptr);
    }
    const auto data = field.kernelData(0.01f, 0.1f);
    ASSERT_NE(data, nullptr);
    // Shows that the array is larger than the 1 MiB room, which is why the first request got null.
    EXPECT_GT(data->size() * sizeof(uint32_t), uint64_t(1) << 20);
}

TEST(KernelData, HeaderOffsetsAddUpAndSamplesMatchTheField) {
    auto mesh = testing::cube();
    const MeshDistanceField field(mesh, 1.0f / 64.0f, 0.125f, 4);
    auto data = field.kernelData(0.01f, 0.1f);
    ASSERT_NE(data, nullptr);
    const std::vector<uint32_t>& w = *data;
    EXPECT_EQ(w[0], 8u);
    EXPECT_EQ(w[1], 8u);
    EXPECT_EQ(w[2], 8u);
    EXPECT_EQ(static_cast<int32_t>(w[3]), -2);
    EXPECT_EQ(wordFloat(w[6]), field.cellSize);
    EXPECT_EQ(wordFloat(w[7]), field.nearWidth);
    EXPECT_EQ(wordFloat(w[8]), field.heightStep);
    EXPECT_EQ(wordFloat(w[9]), field.band);
    EXPECT_EQ(wordFloat(w[19]), field.inverseCellSize);
    EXPECT_EQ(w[10], 20u);
    // The 20 header words are followed by four words for each of the 8 x 8 x 8 = 512 blocks, so
    // the brick entries start at word 2068.
    EXPECT_EQ(w[11], 20u + 4u * 512u);
    const uint32_t listed = (w[12] - w[11]) / 4;
    EXPECT_EQ(listed % 64, 0u);
    // A kept brick stores 125 samples of two words each. The division truncates, so the next line
    // checks that nothing was left over.
    const uint32_t kept = (w[13] - w[12]) / 250;
    EXPECT_EQ(w[13] - w[12], 250u * kept);
    EXPECT_EQ(w[14] - w[13], 125u * kept);
    // The cube has 8 points and 12 triangles: three words per point and per normal, eight per
    // triangle bound, 8 + 1 list starts and 36 list entries.
    EXPECT_EQ(w[15] - w[14], 3u * 8u);
    EXPECT_EQ(w[16] - w[15], 3u * 8u);
    EXPECT_EQ(w[17] - w[16], 8u * 12u);
    EXPECT_EQ(w[18] - w[17], 9u);
    EXPECT_EQ(w.size(), w[18] + 36u);
    EXPECT_GT(kept, 0u);

    // Every kept brick's samples are the field's own, and all computed.
    uint32_t seenKept = 0;
    for (uint32_t i = 0; i < 512; ++i) {
        // The block's fourth word counts brick entries, not words, and is negative for a block
        // that lists none.
        const int32_t slot = static_cast<int32_t>(w[20 + 4 * i + 3]);
        if (slot < 0) continue;
        // Block indices run fastest in x: 100 gives (4, 4, 1), since 4 + 8 * (4 + 8 * 1) = 100.
        const int32_t bx = int32_t(i % 8), by = int32_t((i / 8) % 8), bz = int32_t(i / 64);
        for (int j = 0; j < 64; ++j) {
            const uint32_t* e = &w[w[11] + 4 * (uint32_t(slot) + uint32_t(j))];
            const int32_t brickSlot = static_cast<int32_t>(e[3]);
            if (brickSlot < 0) continue;
            ++seenKept;
            // j holds two bits per axis, so j = 27 is brick (3, 2, 1) within its block.
            const FieldBrick& brick = field.brickAt(field.evaluatedBlock(i, bx, by, bz), 4 * bx + (j & 3),
                                                    4 * by + ((j >> 2) & 3), 4 * bz + ((j >> 4) & 3));
            EXPECT_EQ(static_cast<int32_t>(e[0]), brick.face);
            EXPECT_EQ(wordFloat(e[2]), brick.distanceBound);
            const BrickSamples& samples = field.brickSamples(brick);
            for (int s = 0; s < 125; ++s) {
                const uint64_t value = samples.values[s].load();
                ASSERT_NE(value, kSampleNotComputed);
                // Each 64-bit sample is stored with its low word first.
                const uint32_t at = w[12] + 250 * uint32_t(brickSlot) + 2 * uint32_t(s);
                EXPECT_EQ(uint64_t(w[at]) | (uint64_t(w[at + 1]) << 32), value);
                EXPECT_EQ(static_cast<int32_t>(w[w[13] + 125 * uint32_t(brickSlot) + uint32_t(s)]),
                          samples.faces[s].load());
            }
        }
    }
    // Ties the brick entries to the sample section: as many entries carry a sample slot as there
    // are bricks stored.
    EXPECT_EQ(seenKept, kept);
    EXPECT_EQ(std::memcmp(&w[w[14]], mesh->points.data(), 12 * 8), 0);
    EXPECT_EQ(std::memcmp(&w[w[15]], mesh->pointNormals.data(), 12 * 8), 0);
    EXPECT_EQ(std::memcmp(&w[w[16]], field.adjacencyTable().faceBounds.data(), 32 * 12), 0);
}

// The grid comes from the points alone here, so the array still exists, but its brick, sample and
// per-point face list sections are empty.
TEST(KernelData, AMeshWithoutTrianglesKeepsNoBlocks) {
    std::vector<Vec3f> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    auto mesh = std::make_shared<const ScalpMesh>(points, std::vector<ScalpMesh::Triangle>());
    const MeshDistanceField field(mesh, 1.0f / 16.0f, 0.125f, 4);
    auto data = field.kernelData(0.01f, 0.1f);
    ASSERT_NE(data, nullptr);
    const std::vector<uint32_t>& w = *data;
    const uint32_t blocks = w[0] * w[1] * w[2];
    for (uint32_t i = 0; i < blocks; ++i) {
        EXPECT_EQ(w[20 + 4 * i], 1u);
        EXPECT_EQ(static_cast<int32_t>(w[20 + 4 * i + 3]), -1);
    }
    EXPECT_EQ(w[12], w[11]);
    EXPECT_EQ(w[13], w[12]);
    // Three points give nine words, and their face lists need 3 + 1 starts even though the lists
    // are empty.
    EXPECT_EQ(w[15] - w[14], 9u);
    EXPECT_EQ(w[18] - w[17], 4u);
    EXPECT_EQ(w.size(), w[18]);
    EXPECT_EQ(wordFloat(w[w[14] + 3]), 1.0f);
}

}  // namespace
}  // namespace quorvane
