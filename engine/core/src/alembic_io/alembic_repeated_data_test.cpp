// A small archive can stand for far more curves than it stores: instances
// repeat their sources, and samples that hold the same data are stored once.
// Every reader that gathers curves measures what they would hold against
// what the process can still take before it reads the first.
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/xform.h>
#include <quorvane/alembic_io/alembic_curves.h>

#include "alembic_test_support.h"
#include "foundation/threads/machine_memory.h"

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using namespace abctest;
using namespace alembic;

constexpr int kPoints = 1000;

void setOneCurve(CurvesWriter& curves) {
    std::vector<float> points(3 * kPoints);
    for (int i = 0; i < kPoints; ++i) points[3 * i + 1] = float(i);
    const std::vector<int32_t> counts = {kPoints};
    CurvesSample sample;
    sample.positions = points.data();
    sample.pointCount = kPoints;
    sample.vertexCounts = counts.data();
    sample.curveCount = 1;
    curves.set(sample);
}

// As the library's addChildInstance stores one.
void addInstance(ObjectWriter parent, const std::string& name, const std::string& sourcePath) {
    MetaData md;
    md.set("isInstance", "1");
    ObjectWriter instance = parent.createChild(name, md);
    instance.properties().createScalar(".instanceSource", {Pod::String, 1}).set(&sourcePath);
}

// /level0 holds one curve; each /levelK holds two instances of /level(K-1),
// so /level12 stands for 4096 curves.
std::string doublingInstances() {
    const std::string path = scratch("doubling.abc");
    ArchiveWriter archive(path);
    XformWriter bottom(archive.top(), "level0", 0);
    bottom.setIdentity();
    CurvesWriter curves(bottom.object(), "hairShape", 0);
    setOneCurve(curves);
    for (int k = 1; k <= 12; ++k) {
        XformWriter level(archive.top(), "level" + std::to_string(k), 0);
        level.setIdentity();
        addInstance(level.object(), "left", "/level" + std::to_string(k - 1));
        addInstance(level.object(), "right", "/level" + std::to_string(k - 1));
    }
    archive.close();
    return path;
}

// One curve set 5000 times: the file stores its data once.
std::string repeatedSamples() {
    const std::string path = scratch("repeated.abc");
    ArchiveWriter archive(path);
    const uint32_t sampling = archive.addTimeSampling(TimeSampling::uniform(1.0 / 24.0, 0.0));
    XformWriter hair(archive.top(), "hair", 0);
    hair.setIdentity();
    CurvesWriter curves(hair.object(), "hairShape", sampling);
    for (int f = 0; f < 5000; ++f) setOneCurve(curves);
    archive.close();
    return path;
}

TEST(AlembicRepeatedData, CurvesPastWhatTheProcessHoldsAreRefusedBeforeTheyAreRead) {
    const std::string instances = doublingInstances();
    const std::string samples = repeatedSamples();
    const struct {
        const char* name;
        std::function<uint64_t()> read;  // the strands read
        std::string refusal;
    } cases[] = {
        {"every curve at a time", [&] { return readAlembicCurvesAt(instances, 0.0, "").strandCount(); },
         "its curves (8191 curves of 8191000 points) needs"},
        {"the curves under an instancing object",
         [&] { return readAlembicCurvesAt(instances, 0.0, "level12").strandCount(); },
         "its curves (4096 curves of 4096000 points) needs"},
        {"a reader kept open", [&] { return AlembicCurvesReader(instances, "level11").curvesAt(0.0).strandCount(); },
         "its curves (2048 curves of 2048000 points) needs"},
        {"every sample of one object",
         [&] {
             uint64_t strands = 0;
             for (const AlembicCurvesFrame& frame : readAlembicCurves(samples, "hair"))
                 strands += frame.strands.strandCount();
             return strands;
         },
         "the 5000 samples of '/hair/hairShape' (5000 curves of 5000000 points) needs"},
    };
    for (const auto& c : cases) {
        {
            const quorvane::detail::MachineMemoryForTesting small(16u << 20);
            const std::string error = errorOf<AlembicError>([&] { c.read(); });
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
            EXPECT_NE(error.find("more than the 16.0 MB this process can take"), std::string::npos) << c.name;
        }
        const quorvane::detail::MachineMemoryForTesting enough(uint64_t(4) << 30);
        const std::string counts = c.refusal.substr(c.refusal.find('(') + 1);
        EXPECT_EQ(c.read(), std::stoull(counts.substr(0, counts.find(' ')))) << c.name;
    }
    // More samples than the process can keep, whatever they hold: refused
    // before their sizes are summed.
    {
        const quorvane::detail::MachineMemoryForTesting tiny(1u << 20);
        EXPECT_NE(errorOf<AlembicError>([&] { readAlembicCurves(samples, "hair"); })
                      .find("the 5000 samples of '/hair/hairShape' needs"),
                  std::string::npos);
    }
    // A report a frame at a time holds one frame, so it is not refused.
    const quorvane::detail::MachineMemoryForTesting small(16u << 20);
    uint64_t frames = 0;
    readAlembicCurvesFrames(
        samples, "hair", [](uint64_t) {}, [&](AlembicCurvesFrame&) { ++frames; });
    EXPECT_EQ(frames, 5000u);
}

// Points moved over three samples on counts stored once, as another program
// may write a curve whose topology does not change: every time is read
// with those counts, the measure taking them as the read does.
TEST(AlembicRepeatedData, CountsStoredOnceServeEverySampleOfThePoints) {
    const std::string path = scratch("counts_once.abc");
    {
        ArchiveWriter archive(path);
        XformWriter hair(archive.top(), "hair", 0);
        MetaData md;
        md.set("schema", "AbcGeom_Curve_v2");
        md.set("schemaBaseType", "AbcGeom_GeomBase_v1");
        MetaData objectMd = md;
        objectMd.set("schemaObjTitle", "AbcGeom_Curve_v2:.geom");
        ObjectWriter object = hair.object().createChild("hairShape", objectMd);
        CompoundWriter geom = object.properties().createCompound(".geom", md);
        ArrayWriter points = geom.createArray("P", {Pod::Float32, 3});
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> xyz = {0, 0, 0, 0, 1, float(k), 0, 2, 0};
            points.set(xyz.data(), 3);
        }
        const std::vector<int32_t> counts = {3};
        geom.createArray("nVertices", {Pod::Int32, 1}).set(counts.data(), 1);
        archive.close();
    }
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const StrandSet at = readAlembicCurvesAt(path, double(k), "");
        ASSERT_EQ(at.strandCount(), 1u);
        EXPECT_EQ(at.strandPoints(0)[1], Vec3f(0, 1, float(k)));
        EXPECT_EQ(AlembicCurvesReader(path, "hair").curvesAt(double(k)).strandCount(), 1u);
    }
    const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "hair");
    ASSERT_EQ(frames.size(), 3u);
    for (const AlembicCurvesFrame& frame : frames) EXPECT_EQ(frame.strands.strandCount(), 1u);
}

}  // namespace
}  // namespace quorvane
