// The example groom through the procedural and the recording Ri: what it
// emits equals, bit for bit, what the console program writes for the file.

#include "curves_cache.h"
#include "procedural_exports.h"
#include "render_curves.h"
#include "test_parameters.h"

#include <ristandin/recorder.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quorvane::renderman {
namespace {

using ristandin::CallKind;

const std::string kPatch = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
// As a scene written beside the repository names it: the tests run there.
const char* const kRelativePatch = "examples/patch/patch.groom";

// The settings the tests of the example start from; fields not set here keep their defaults, and a
// test changes its own copy.
ProceduralData patchData() {
    ProceduralData data;
    data.fileName = kPatch;
    data.frame = 1.0f;
    data.name = "patch";
    return data;
}

// The console program's archive of the example at frame 1.
const StrandSet& writtenPatch() {
    // A function-local static, so the console program runs once per process, on first use. If the
    // lambda throws, the static stays unset and the next call tries again.
    static const StrandSet written = [] {
        // The process id keeps test processes that run at the same time from writing over each
        // other's archive.
        const std::string archive =
            std::string(QUORVANE_TEST_OUTPUT_DIR) + "/patch_renderman_" + std::to_string(getpid()) + ".abc";
        const std::string command =
            std::string("\"") + QUORVANE_CLI_PATH + "\" eval \"" + kPatch + "\" -o \"" + archive + "\" > /dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
        StrandSet set = readAlembicCurvesAt(archive, frameToSeconds(1.0, 24.0), "groom");
        std::remove(archive.c_str());
        return set;
    }();
    return written;
}

class PatchDemoTest : public ::testing::Test {
protected:
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }
};

// One attribute block named "patch" with one RiCurvesV whose counts, points
// and widths are, bit for bit, those of the console program's archive.
void expectTheArchivesCurves() {
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(ristandin::faults().empty()) << ristandin::faults().front();
    const std::vector<ristandin::Call>& calls = ristandin::calls();
    // An ASSERT, because the lines below index the calls by position. The text is cut to 400
    // characters since the full emission runs to millions.
    ASSERT_EQ(calls.size(), 4u) << ristandin::ribText().substr(0, 400);
    EXPECT_EQ(calls[0].kind, CallKind::AttributeBegin);
    EXPECT_EQ(calls[1].kind, CallKind::Attribute);
    EXPECT_EQ(calls[1].name, "identifier");
    ASSERT_EQ(calls[1].params.size(), 1u);
    EXPECT_EQ(calls[1].params[0].token, "string name");
    EXPECT_EQ(calls[1].params[0].strings, std::vector<std::string>{"patch"});
    EXPECT_EQ(calls[3].kind, CallKind::AttributeEnd);
    const ristandin::Call& curves = calls[2];
    ASSERT_EQ(curves.kind, CallKind::Curves);
    EXPECT_EQ(curves.name, "linear");
    EXPECT_EQ(curves.wrap, "nonperiodic");
    EXPECT_EQ(curves.curveCount, 8437);

    const StrandSet& written = writtenPatch();
    // Checked before the per-strand comparisons, so a wrong archive is told apart from wrong
    // emission.
    ASSERT_EQ(written.strandCount(), 8437u);
    std::vector<int> counts;
    for (std::size_t i = 0; i < written.strandCount(); ++i)
        counts.push_back(static_cast<int>(written.strandPointCount(i)));
    EXPECT_EQ(curves.vertexCounts, counts);
    const ristandin::Param* points = curves.param("P");
    const ristandin::Param* widths = curves.param("width");
    ASSERT_NE(points, nullptr);
    ASSERT_NE(widths, nullptr);
    EXPECT_EQ(points->token, "vertex point P");
    EXPECT_EQ(widths->token, "vertex float width");
    // Three floats per point. The sizes must agree before memcmp, which would otherwise read past
    // the shorter array.
    ASSERT_EQ(points->floats.size(), written.pointCount() * 3);
    // Bytes are compared, not values, so even 0 against -0 counts as a difference.
    EXPECT_EQ(std::memcmp(points->floats.data(), written.positions().data(), points->floats.size() * sizeof(float)), 0);
    EXPECT_EQ(widths->floats, written.widths());

    for (const char* declaration :
         {"uniform int strand_id", "uniform float hair_index", "uniform float[2] st", "uniform float[2] scalp_st"})
        EXPECT_TRUE(std::any_of(curves.params.begin(), curves.params.end(), [&](const ristandin::Param& p) {
            return p.token == declaration;
        })) << declaration;
    const ristandin::Param* ids = curves.param("strand_id");
    const ristandin::Param* index = curves.param("hair_index");
    // A sample is enough here: steps of 997 through 8437 strands check nine of them, from 0 to
    // 7976.
    for (std::size_t i = 0; i < written.strandCount(); i += 997) {
        // The id is cut to its low 32 bits and then taken as a signed int, so an id with bit 31
        // set is expected as a negative number.
        EXPECT_EQ(ids->ints[i], static_cast<int>(static_cast<uint32_t>(written.ids()[i])));
        // The low 24 bits plus one, so the index starts at 1. Its largest value, 2^24, is still
        // exact in a float, and no two of these indices round together.
        EXPECT_EQ(index->floats[i], static_cast<float>((written.ids()[i] & 0xFFFFFFu) + 1));
    }
    EXPECT_EQ(curves.param("st")->floats, curves.param("scalp_st")->floats);
}

// The box of the archive's points widened by half its largest width.
std::array<float, 6> archiveBound(float widthScale) {
    const StrandSet& written = writtenPatch();
    // The scale is applied to the largest width before halving: a largest width of 0.2 at scale 2
    // widens each side by 0.2.
    const float half = *std::max_element(written.widths().begin(), written.widths().end()) * widthScale * 0.5f;
    // Starting from the infinities lets the first point set both ends on each axis.
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Vec3f& p : written.positions()) {
        const float xyz[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], xyz[a]);
            high[a] = std::max(high[a], xyz[a]);
        }
    }
    std::array<float, 6> bound;
    for (std::size_t a = 0; a < 3; ++a) {
        // The ends go in pairs by axis: x low, x high, y low, y high, z low, z high.
        bound[a * 2] = low[a] - half;
        bound[a * 2 + 1] = high[a] + half;
    }
    return bound;
}

TEST_F(PatchDemoTest, TheEmittedCurvesAreTheConsoleProgramsArchive) {
    const ProceduralData data = patchData();
    // Evaluates and emits directly, without the exported entry points that the next test goes
    // through.
    emitCurves(data, *evaluateCurves(data));
    expectTheArchivesCurves();
}

TEST_F(PatchDemoTest, BoundThenSubdivide2EmitTheArchiveFromOneEvaluation) {
    test::ParameterList list;
    list.text("constant string filename", kRelativePatch).number("frame", 1.0f).text("name", "patch");
    // The counter runs for the whole process and earlier tests may have raised it, so the test
    // compares the difference.
    const std::size_t before = curvesEvaluations();
    std::array<float, 6> bound;
    Bound(list.count(), list.tokens(), list.values(), bound.data());
    EXPECT_EQ(bound, archiveBound(1.0f));
    // Asking for the bound must record no Ri call; the curves come with Subdivide2, which has to
    // find the evaluation Bound made.
    EXPECT_TRUE(ristandin::calls().empty());
    Subdivide2(nullptr, 1.0f, list.count(), list.tokens(), list.values());
    EXPECT_EQ(curvesEvaluations(), before + 1);
    EXPECT_EQ(curvesCacheSize(), 1u) << "kept for the rest of the render";
    expectTheArchivesCurves();
    // Kept as a copy, because the reset below clears the recorder before the older interface is
    // run for comparison.
    const std::string newer = ristandin::ribText();

    // The older interface records the same calls.
    ristandin::reset();
    RtPointer blind = ConvertParameters("-filename examples/patch/patch.groom -frame 1 -name patch");
    ASSERT_NE(blind, nullptr);
    Subdivide(blind, 1.0f);
    Free(blind);
    expectTheArchivesCurves();
    EXPECT_EQ(ristandin::ribText(), newer);
    EXPECT_EQ(ristandin::countMessages(ristandin::Severity::Error, ""), 0u);
}

// Every value of the emission, pinned: a faster path must keep each byte.
TEST_F(PatchDemoTest, TheWholeEmissionIsPinned) {
    const ProceduralData data = patchData();
    emitCurves(data, *evaluateCurves(data));
    const std::string rib = ristandin::ribText();
    // The size is checked apart from the hash, so a failure shows whether the text changed length
    // or just content.
    EXPECT_EQ(rib.size(), 4775380u);
    EXPECT_EQ(hashCombineBytes(0, rib), 8018255056089758329ull);
}

TEST_F(PatchDemoTest, WidthScaleDoublesTheWidthsAndWidensTheBound) {
    ProceduralData data = patchData();
    data.widthScale = 2.0f;
    const auto curves = evaluateCurves(data);
    const StrandSet& written = writtenPatch();
    ASSERT_EQ(curves->widths.size(), written.widths().size());
    // Doubling a float is exact short of overflow, so equality needs no tolerance. ASSERT stops at
    // the first difference instead of reporting one for each of thousands of points.
    for (std::size_t i = 0; i < curves->widths.size(); ++i) ASSERT_EQ(curves->widths[i], written.widths()[i] * 2.0f);

    EXPECT_EQ(curves->bound, archiveBound(2.0f));
}

}  // namespace
}  // namespace quorvane::renderman
