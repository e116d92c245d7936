// The layer's bytes, pinned: strands with channels, and scales both as a
// mesh and as an instancer, long enough for most parallel arrays to span
// several chunks, written as one frame and as three, on one thread and on
// all. A faster writer must write these same bytes.
#include <quorvane/usd/usd_curves_writer.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scales/scales.h>
#include <quorvane/foundation/strand_set.h>

#include "usd_layer_check.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStrands = 4000;
constexpr std::size_t kScales = 9000;

// Builds strands of 1 to 60 points, 121600 points in all. The frame number shifts x by t * 0.01 *
// frame, so the first point of a strand, where t is 0, stays put while the others move.
StrandSet manyStrands(int frame) {
    StrandSet set;
    for (std::size_t c = 0; c < kStrands; ++c) {
        const std::size_t n = 1 + c % 60;
        std::vector<Vec3f> points(n);
        std::vector<float> widths(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float t = float(i) / float(n);
            points[i] = Vec3f(std::sin(float(c) * 0.37f) * 3.1f + t * 0.01f * float(frame), t * 1.7f - 0.5f,
                              float(c) * 1e-4f - std::cos(t * 5.0f) * 1e-7f);
            // Every eleventh strand gets widths of negative zero, whose sign is easily lost in
            // formatting.
            widths[i] = c % 11 == 0 ? -0.0f : 0.02f / (1.0f + float(i));
        }
        set.addStrand(100 + c * 3, points, widths);
    }
    std::vector<float>& clump = set.addStrandChannel("clump", 0.0f);
    for (std::size_t c = 0; c < clump.size(); ++c) clump[c] = float(c % 97) / 7.0f;
    std::vector<float>& curl = set.addPointChannel("curl", 0.0f);
    // Sets huge and tiny floats side by side: point 5 gets about 5e20 and point 6 about 6e-9. The
    // largest, near 1.2e25, is still far below the float limit.
    for (std::size_t p = 0; p < curl.size(); ++p) curl[p] = p % 5 == 0 ? 1e20f * float(p) : float(p) * 1e-9f;
    auto instances = std::make_shared<InstanceSet>();
    instances->prototypes = {"quorvane:scale"};
    set.setInstances(instances);
    return set;
}

ScaleMesh manyScales() {
    ScaleMesh mesh;
    for (std::size_t s = 0; s < kScales; ++s) {
        // Must be read before the insert below, so that it is the index of this scale's first
        // point, 4 * s. Scale 1 gets base 4 and the triangles 4, 5, 6 and 5, 7, 6, which wind the
        // same way.
        const uint32_t base = static_cast<uint32_t>(mesh.points.size());
        const float x = float(s) * 0.125f, y = std::sin(float(s)) * 0.5f;
        mesh.points.insert(mesh.points.end(),
                           {Vec3f(x, y, 0), Vec3f(x + 1, y, 0), Vec3f(x, y + 1, 0.5f), Vec3f(x + 1, y + 1, 0.5f)});
        mesh.normals.insert(mesh.normals.end(), 4, Vec3f(0, -0.6f, 0.8f));
        mesh.uvs.insert(mesh.uvs.end(), {Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1), Vec2f(1, 1)});
        mesh.colors.insert(mesh.colors.end(), 4, Vec3f(0.5f, float(s % 3) / 3.0f, 1));
        mesh.triangles.insert(mesh.triangles.end(), {base, base + 1, base + 2, base + 1, base + 3, base + 2});
        ScaleMesh::Scale scale;
        // Ids start at -3 and variants run from -1 to 2, so negative integers are covered too.
        scale.id = static_cast<int64_t>(s) * 7 - 3;
        scale.prototype = 0;
        scale.variant = static_cast<int32_t>(s % 4) - 1;
        scale.random = float(s % 1000) / 999.0f;
        scale.rootUv = Vec2f(float(s) / float(kScales), 0.5f);
        scale.color = Vec3f(1, float(s % 7) / 7.0f, 0);
        // The axes are neither unit length nor perpendicular: x and z both have a part along the
        // first coordinate.
        scale.x = Vec3f(2, 0.1f * float(s % 3), 0);
        scale.y = Vec3f(0, 3, 0);
        scale.z = Vec3f(0.2f, 0, 4);
        scale.origin = Vec3f(x, y, 3);
        // Has to match the six indices inserted above: scale s owns triangles 2s and 2s + 1.
        scale.firstTriangle = static_cast<uint32_t>(2 * s);
        scale.triangleCount = 2;
        mesh.scales.push_back(scale);
    }
    return mesh;
}

struct Job {
    std::string path;
    int frames = 1;
};

// The signature is the one runWithThreads is given, a plain function and a context; ctx must point
// to a Job that stays alive during the call.
void writeLayer(void* ctx) {
    const Job& job = *static_cast<const Job*>(ctx);
    UsdCurvesWriter::Options options;
    options.scales = UsdCurvesWriter::ScalesOutput::both;
    options.comment = "pinned bytes";
    UsdCurvesWriter writer(job.path, "groom", options);
    const ScaleMesh scales = manyScales();
    // The strands are rebuilt for each frame, while the scales are the same object throughout.
    for (int frame = 1; frame <= job.frames; ++frame) writer.writeFrame(frame, manyStrands(frame), nullptr, &scales);
    // Closed before returning, because the test reads the file as soon as runWithThreads is done.
    writer.close();
}

TEST(UsdLayerBytes, AreTheSameOnOneThreadAndOnAll) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("qv_usd_bytes_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const struct {
        int frames;
        // Any change to the generated strands, scales or options that alters the written text
        // needs new hashes here.
        const char* hash;
    } cases[] = {{1, "0x9d4a79a292c923cd"}, {3, "0x30be6a7fc36c7919"}};
    for (const auto& c : cases) {
        // Both thread counts are compared with the same hash, which is how the test shows that
        // threading leaves the bytes alone.
        for (const std::size_t threads : {1u, 0u}) {
            Job job{(folder / "layer.usda").string(), c.frames};
            runWithThreads(threads, writeLayer, &job);
            const std::string text = usdtest::readText(job.path);
            char hex[32];
            // Zero padding to 16 digits keeps a hash with leading zeros equal to its written form.
            std::snprintf(hex, sizeof hex, "0x%016" PRIx64, hashCombineString(0, text));
            EXPECT_EQ(std::string(hex), c.hash)
                << c.frames << " frames, " << threads << " threads (0: all), " << text.size() << " bytes";
        }
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvane
