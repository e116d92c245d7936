// The patch example drawn through the override: the strands item holds the
// console program's strands at frame 1, two indices a segment, and the uvs
// carry the widths.

#include "console_groom.h"
#include "viewport_fixture.h"

#include <quorvane/foundation/strand_set.h>

#include <cmath>

namespace quorvane::maya::testing {
namespace {

#ifdef QUORVANE_CLI_PATH
// Compares the viewport's buffers with the strands the console program wrote for the same node, so
// both routes have to evaluate the groom alike.
TEST_F(ViewportTest, TheStrandsItemHoldsTheConsoleProgramsStrands) {
    usePatchGroom();
    const StrandSet written = consoleStrandsOf(node, "viewport_patch");
    update();
    const MHWRender::MRenderItem* strands = item(kStrandsItem);
    ASSERT_NE(strands, nullptr);
    const auto& bound = strands->standinGeometry();
    const MHWRender::MVertexBuffer* positions = nullptr;
    const MHWRender::MVertexBuffer* uvs = nullptr;
    for (const auto& [name, buffer] : bound.buffers) {
        if (name == "positions") positions = buffer;
        if (name == "uvs") uvs = buffer;
    }
    ASSERT_NE(positions, nullptr);
    ASSERT_NE(uvs, nullptr);
    // The two counts fit nine points a strand: 8,437 x 9 = 75,933.
    EXPECT_EQ(written.strandCount(), 8437u);
    EXPECT_EQ(written.pointCount(), 75933u);
    // Must stop the test on a mismatch, because the loop below indexes the buffers by the written
    // point count.
    ASSERT_EQ(positions->vertexCount(), written.pointCount());
    // A strand of n points has n - 1 segments, so points less strands is the segment count: 67,496
    // segments, 134,992 indices.
    EXPECT_EQ(bound.indexCount, 2 * (written.pointCount() - written.strandCount()));
    const std::vector<float>& p = positions->standinFloats();
    const std::vector<float>& uv = uvs->standinFloats();
    double worst = 0.0, worstWidth = 0.0;
    for (size_t i = 0; i < written.pointCount(); ++i) {
        const Vec3f& q = written.positions()[i];
        worst = std::max({worst, std::fabs(double(p[3 * i]) - q.x), std::fabs(double(p[3 * i + 1]) - q.y),
                          std::fabs(double(p[3 * i + 2]) - q.z)});
        // The width is the second of the two uv floats.
        worstWidth = std::max(worstWidth, std::fabs(double(uv[2 * i + 1]) - written.widths()[i]));
    }
    // Only the largest deviation is checked, which gives one failure instead of thousands.
    EXPECT_LE(worst, 1e-6);
    EXPECT_LE(worstWidth, 1e-6);
    // One update must be enough to settle the override.
    EXPECT_FALSE(requiresUpdate());
}
#endif

}  // namespace
}  // namespace quorvane::maya::testing
