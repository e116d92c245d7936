/*
 * Pins down the node type table through its public queries: names without a row, the stage
 * numbers, the kind of each sampled parameter, and the types that pass through. The expected
 * values are written out by hand, so a change to the table has to be repeated here on purpose.
 */
#include "quorvane/look/gpu_node_types.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(GpuNodeTypes, UnknownAndCaseSensitiveNamesHaveNoRow) {
    // The empty string goes through the same lookup as any other name and must simply find no row.
    for (const char* type : {"Scatter", "Resample", "clump", ""}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(gpuNodeType(type), nullptr);
        EXPECT_FALSE(gpuStageKind(type));
        EXPECT_FALSE(gpuPassesThrough(type));
        EXPECT_FALSE(gpuReadsParam(type, "affect"));
    }
}

TEST(GpuNodeTypes, StageKindsFollowTheEngineNumbering) {
    struct Case {
        const char* type;
        int32_t kind;
    };
    for (const Case& c : {Case{"Interpolate", 0}, Case{"Clump", 2}, Case{"Wet", 2}, Case{"Curl", 4},
                          Case{"Blend", 11}, Case{"MeshCut", 25}, Case{"Merge", 26}, Case{"Mirror", 29}}) {
        SCOPED_TRACE(c.type);
        // ASSERT leaves the test at once when there is no kind; the next line dereferences the
        // optional, which is undefined when it is empty.
        ASSERT_TRUE(gpuStageKind(c.type));
        EXPECT_EQ(*gpuStageKind(c.type), c.kind);
        EXPECT_FALSE(gpuPassesThrough(c.type));
    }
    // Sculpt's row exists only for a drag of its strength.
    ASSERT_NE(gpuNodeType("Sculpt"), nullptr);
    // A row can exist and still give no stage kind, so the two questions are checked apart.
    EXPECT_FALSE(gpuStageKind("Sculpt"));
    EXPECT_TRUE(gpuReadsParam("Sculpt", "strength"));
}

TEST(GpuNodeTypes, ParamKindsOfARow) {
    EXPECT_TRUE(gpuVectorParam("Curl", "weightDirection"));
    EXPECT_TRUE(gpuRampParam("Curl", "frequencyProfile"));
    EXPECT_TRUE(gpuReadsParam("Curl", "weight"));
    EXPECT_FALSE(gpuRampParam("Curl", "weight"));
    EXPECT_FALSE(gpuVectorParam("Curl", "weight"));
    EXPECT_TRUE(gpuReadsParam("Interpolate", "limitDistance"));
    EXPECT_FALSE(gpuReadsParam("Interpolate", "affect"));
    EXPECT_TRUE(gpuReadsParam("Wet", "wetness"));
    EXPECT_FALSE(gpuReadsParam("Wet", "strength"));
    EXPECT_TRUE(gpuVectorParam("Transform", "pivot"));
    EXPECT_FALSE(gpuReadsParam("Merge", "blend"));
}

TEST(GpuNodeTypes, PassingRowsAreNoStages) {
    for (const char* type : {"HairColor", "Bands", "FeatherColor", "Attribute", "RenderData", "Cards", "StrandMesh",
                             "Instance"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(gpuPassesThrough(type));
        EXPECT_FALSE(gpuStageKind(type));
    }
    std::size_t passing = 0;
    // Counts over the whole table, so a ninth passing type fails here even if nobody adds it to
    // the list above.
    for (const auto& entry : gpuNodeTypes()) passing += entry.second.passesThrough ? 1 : 0;
    EXPECT_EQ(passing, 8u);
    // 32 rows with parameter lists plus the 8 passing names. A name entered twice would also show
    // up here, as a total lower than the number of entries written.
    EXPECT_EQ(gpuNodeTypes().size(), 40u);
}

}  // namespace
}  // namespace quorvane
