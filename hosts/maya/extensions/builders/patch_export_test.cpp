// The patch example through the curve builders against the console program's
// Alembic file: the same curves, bit for bit.

#include "curve_builders.h"

#include "builder_test_support.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/export/curve_export.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvane::arnold {
namespace {

class PatchExport : public testing::BuilderTest {};

// The console program writes the groom to a file in its own process, while this test evaluates the
// same groom in memory and passes it to the builders. Both results are then compared element by
// element.
TEST_F(PatchExport, CurvesMatchTheConsoleProgramsAlembicCurves) {
    // Registered before the scene is evaluated; the console program is another process and does
    // not share this registry.
    registerAlembicOperators(OperatorRegistry::builtin());
    const std::string groom = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
    const std::string abc = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_builders.abc";
    const std::string command =
        "'" + std::string(QUORVANE_CLI_PATH) + "' eval '" + groom + "' -o '" + abc + "' > /dev/null";
    // Everything below needs the file, so a failed command ends the test here. The quotes keep
    // paths with spaces in one piece.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    GroomScene scene(groom);
    // The same time in seconds is used for the scene and for reading the file, so both sides are
    // of frame 1.
    const double seconds = frameToSeconds(1.0, scene.file.framesPerSecond);
    const std::shared_ptr<const StrandSet> strands = scene.strandsAt(seconds, 1.0f);
    const std::shared_ptr<const ScalpMesh> scalp = scene.scalpAt(seconds);
    ASSERT_NE(strands, nullptr);
    const CurveExportData data(*strands, scalp.get(), CurveExportData::PointColors);
    AtNode* curves = node("curves", "/obj/patch");
    setCurveGeometry(curves, data, 1, 1.0f);
    setCurveUserData(curves, data, scalp.get(), nullptr);

    const StrandSet written = readAlembicCurvesAt(abc, seconds, "");
    // The fixed counts, nine points a strand on average, keep two equally empty or cut results
    // from passing as equal.
    ASSERT_EQ(written.strandCount(), 8437u);
    ASSERT_EQ(written.pointCount(), 75933u);
    const AtArray* counts = AiNodeGetArray(curves, "num_points");
    ASSERT_EQ(AiArrayGetNumElements(counts), written.strandCount());
    for (uint32_t i = 0; i < written.strandCount(); ++i)
        ASSERT_EQ(AiArrayGetUInt(counts, i), written.strandPointCount(i)) << i;
    const AtArray* points = AiNodeGetArray(curves, "points");
    ASSERT_EQ(AiArrayGetNumElements(points), written.pointCount());
    // Comparing bytes is stricter than comparing floats: 0 and -0 would differ. The lengths were
    // asserted equal above, so neither buffer is read past its end.
    EXPECT_EQ(std::memcmp(AiArrayMap(const_cast<AtArray*>(points)), written.positions().data(),
                          written.pointCount() * sizeof(Vec3f)),
              0);
    const AtArray* radius = AiNodeGetArray(curves, "radius");
    ASSERT_EQ(AiArrayGetNumElements(radius), written.pointCount());
    ASSERT_EQ(written.widths().size(), written.pointCount());
    for (uint32_t i = 0; i < written.pointCount(); ++i) {
        // The file holds widths and the node radii, so a width of 0.5 must give 0.25.
        const float half = 0.5f * written.widths()[i];
        const float r = AiArrayGetFlt(radius, i);
        ASSERT_EQ(std::memcmp(&r, &half, sizeof(float)), 0) << i;
    }
    // One UV for each strand, not for each point.
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(curves, "uvs")), 8437u);
    const AtArray* ids = testing::userArray(curves, "strand_id");
    ASSERT_EQ(AiArrayGetNumElements(ids), 8437u);
    // The node holds 32-bit ids, so the strand's id is converted before the comparison.
    for (uint32_t i = 0; i < 8437u; ++i) ASSERT_EQ(AiArrayGetUInt(ids, i), static_cast<uint32_t>(strands->ids()[i]));
    EXPECT_STREQ(AiNodeGetStr(curves, "basis").c_str(), "linear");
    EXPECT_EQ(errors(), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
