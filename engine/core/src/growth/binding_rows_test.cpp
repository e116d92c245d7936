/*
 * Checks flattenBindingRows and bindingChunks on small bindings whose rows follow from the strand
 * number, so that expected values can be worked out by hand. The helper builds the chunks, and the
 * tests then read ranges that lie within one chunk, cross into the next or start past the end.
 */
#include <quorvane/look/interpolate_binding.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// A binding of n strands with strand i holding i % 4 rows.
std::shared_ptr<Binding> binding(std::size_t n) {
    auto b = std::make_shared<Binding>();
    b->strandCount = n;
    for (std::size_t first = 0; first < n; first += bindingChunkSize()) {
        auto chunk = std::make_shared<BindingChunk>();
        chunk->rowStart.push_back(0);
        for (std::size_t i = first; i < std::min(n, first + bindingChunkSize()); ++i) {
            for (uint32_t r = 0; r < i % 4; ++r) {
                chunk->guides16.push_back(static_cast<uint16_t>(r + 10));
                chunk->weights.push_back(static_cast<uint16_t>(100 * r));
            }
            chunk->rowStart.push_back(chunk->rowStart.back() + static_cast<uint32_t>(i % 4));
            chunk->nearestSq.push_back(static_cast<float>(i));
            // A flag of 7 instead of 1 shows that flattening reduces any nonzero flag to 1.
            chunk->bound.push_back(i % 4 ? 7 : 0);
        }
        b->chunks.push_back(chunk);
    }
    return b;
}

TEST(BindingRows, FlattenAChunkAndARangeAcrossChunks) {
    // With 256 strands to a chunk, 300 strands fill one chunk and 44 places of a second.
    const auto b = binding(300);
    EXPECT_EQ(bindingChunks(b).size(), 2u);
    EXPECT_EQ(bindingChunks(nullptr).size(), 0u);
    BindingRows rows;
    flattenBindingRows(b.get(), 0, 256, rows);
    EXPECT_EQ(rows.rowStart.size(), 257u);
    EXPECT_EQ(rows.guides.size(), b->chunks[0]->guides16.size());
    EXPECT_EQ(rows.guides[0], 10u);
    EXPECT_EQ(rows.bound[1], 1);
    // Strands 254 to 263 cross the chunk boundary at 256, so index 3 is strand 257. Reusing rows
    // also shows that old contents are replaced.
    flattenBindingRows(b.get(), 254, 10, rows);
    ASSERT_EQ(rows.nearestSq.size(), 10u);
    EXPECT_EQ(rows.nearestSq[3], 257.0f);
    EXPECT_EQ(rows.rowStart[1], 2u);  // strand 254 has 2 rows
    flattenBindingRows(b.get(), 400, 10, rows);
    EXPECT_EQ(rows.rowStart, std::vector<uint32_t>{0});
    flattenBindingRows(nullptr, 0, 10, rows);
    EXPECT_TRUE(rows.guides.empty());
}

TEST(BindingRows, TurnsLandOnTheirRows) {
    auto b = binding(4);
    auto chunk = std::make_shared<BindingChunk>(*b->chunks[0]);
    chunk->turnRows = {1, 4};  // strand 2's first row, strand 3's second row
    chunk->turns = {0.5f, -0.25f};
    b->chunks[0] = chunk;
    BindingRows rows;
    // Strands 2 and 3 have 2 and 3 rows, five in all. Chunk row 1 becomes flat row 0 and chunk row
    // 4 becomes flat row 3; the other rows read 0.
    flattenBindingRows(b.get(), 2, 2, rows);
    EXPECT_EQ(rows.turns, (std::vector<float>{0.5f, 0.0f, 0.0f, -0.25f, 0.0f}));
}

}  // namespace
}  // namespace quorvane
