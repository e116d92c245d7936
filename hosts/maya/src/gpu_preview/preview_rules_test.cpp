// The host-side rules of the copy into the viewport's buffers and of the
// Direct3D 11 engine's buffers and time stamps.

#include "preview_buffers.h"

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

TEST(PreviewRules, OnlyExactlyOneSwitchesTheCopyOn) {
    EXPECT_TRUE(gpuPreviewCopyFrom("1"));
    for (const char* value : {"true", "01", "", " 1", "yes", "0"}) EXPECT_FALSE(gpuPreviewCopyFrom(value)) << value;
    EXPECT_FALSE(gpuPreviewCopyFrom(nullptr));
}

TEST(PreviewRules, BuffersRoundUpToFourBytesAndRunsKeepAtMost53Marks) {
    EXPECT_EQ(d3d11BufferBytes(0), 4u);
    EXPECT_EQ(d3d11BufferBytes(5), 8u);
    EXPECT_EQ(d3d11BufferBytes(8), 8u);
    EXPECT_EQ(d3d11BufferBytes(12 * 0), 4u);  // own buffers for zero points
    EXPECT_EQ(d3d11MarkCount(100), 53u);
    EXPECT_EQ(d3d11MarkCount(53), 53u);
    EXPECT_EQ(d3d11MarkCount(7), 7u);
}

TEST(PreviewRules, DisplayMegabytesCountEachOwnBuffer) {
    EXPECT_DOUBLE_EQ(displayMegabytes(1000, true, true), 0.044);
    EXPECT_DOUBLE_EQ(displayMegabytes(1000, false, false), 0.012);
    EXPECT_DOUBLE_EQ(displayMegabytes(1000, true, false), 0.036);
    EXPECT_DOUBLE_EQ(displayMegabytes(0, true, true), 0.0);
}

}  // namespace
}  // namespace quorvane::maya
