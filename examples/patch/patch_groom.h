#pragma once

// The shipped example groom: a patch of scalp shaped like a cap, nine guides
// combed back, and a graph that scatters strands on the patch and grows
// them from the guides. The generator writes it into examples/patch; the
// benchmarks and tests build the same groom at other densities.

#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/vec.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::examples {

constexpr float kPatchWidth = 10.0f;   // cm across, along x and z
constexpr float kPatchRadius = 12.0f;  // of the sphere the cap follows
constexpr float kGuideLength = 6.0f;   // cm
constexpr double kPatchDensity = 80.0;

// The cap's height over (x, z).
inline float patchHeight(float x, float z) { return kPatchRadius - (x * x + z * z) / (2.0f * kPatchRadius); }

// cells x cells quads over the cap with one UV per vertex, as OBJ text.
inline std::string patchScalpObj(int cells = 12) {
    std::string text = "# quorvane example scalp: a cap of " + std::to_string(cells) + " x " + std::to_string(cells) +
                       " quads with UVs\n";
    char line[128];
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const float x = (static_cast<float>(i) / cells - 0.5f) * kPatchWidth;
            const float z = (static_cast<float>(j) / cells - 0.5f) * kPatchWidth;
            std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x, patchHeight(x, z), z);
            text += line;
        }
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            std::snprintf(line, sizeof line, "vt %.6f %.6f\n", static_cast<float>(i) / cells,
                          static_cast<float>(j) / cells);
            text += line;
        }
    // Counter-clockwise seen from above, so the normals point up, away from the head.
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const int a = j * (cells + 1) + i + 1;
            const int b = a + 1;
            const int c = a + cells + 2;
            const int d = a + cells + 1;
            std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d %d/%d\n", a, a, d, d, c, c, b, b);
            text += line;
        }
    return text;
}

// A 3 x 3 grid of guides rising along the cap's normal and combed toward -z.
inline GuideSet patchGuides(const ScalpMesh& scalp) {
    GuideSet set;
    const float spots[3] = {-0.35f, 0.0f, 0.35f};
    uint64_t id = 1;
    for (float sz : spots)
        for (float sx : spots) {
            const float x = sx * kPatchWidth;
            const float z = sz * kPatchWidth;
            const Vec3f root(x, patchHeight(x, z), z);
            const Vec3f normal = Vec3f(x / kPatchRadius, 1.0f, z / kPatchRadius).normalized();
            const Vec3f comb(0.0f, -0.35f, -0.8f);
            std::vector<Vec3f> points;
            for (int k = 0; k < 8; ++k) {
                const float t = static_cast<float>(k) / 7.0f;
                points.push_back(root + normal * (kGuideLength * t) + comb * (kGuideLength * t * t));
            }
            set.addGuide(id++, std::move(points));
        }
    rootOnMesh(set, scalp);
    return set;
}

// Scalp, Guides, Scatter at the density and Interpolate; then the shape
// nodes Length and Width and the Output node, when the registry has them.
inline std::string patchGraphJson(double density, const OperatorRegistry& registry) {
    char scatter[160];
    std::snprintf(scatter, sizeof scatter,
                  "    {\"name\": \"scatter\", \"type\": \"Scatter\", \"params\": {\"density\": %.17g, \"seed\": 7}}",
                  density);
    std::string nodes =
        "    {\"name\": \"scalp\", \"type\": \"Scalp\"},\n"
        "    {\"name\": \"guides\", \"type\": \"Guides\"},\n" +
        std::string(scatter) +
        ",\n"
        "    {\"name\": \"interpolate\", \"type\": \"Interpolate\"}";
    std::string connections =
        "    {\"from\": \"scalp\", \"to\": \"scatter\", \"input\": \"scalp\"},\n"
        "    {\"from\": \"scatter\", \"to\": \"interpolate\", \"input\": \"strands\"},\n"
        "    {\"from\": \"guides\", \"to\": \"interpolate\", \"input\": \"guides\"}";
    std::string output = "interpolate";
    if (registry.contains("Length") && registry.contains("Width") && registry.contains("Output")) {
        nodes +=
            ",\n    {\"name\": \"length\", \"type\": \"Length\", \"params\": {\"fraction\": 1.0, \"randomness\": "
            "0.2}},\n"
            "    {\"name\": \"width\", \"type\": \"Width\"},\n"
            "    {\"name\": \"output\", \"type\": \"Output\"}";
        connections +=
            ",\n    {\"from\": \"interpolate\", \"to\": \"length\", \"input\": \"strands\"},\n"
            "    {\"from\": \"length\", \"to\": \"width\", \"input\": \"strands\"},\n"
            "    {\"from\": \"width\", \"to\": \"output\", \"input\": \"strands\"}";
        output = "output";
    }
    return "{\n  \"version\": 1,\n  \"nodes\": [\n" + nodes + "\n  ],\n  \"connections\": [\n" + connections +
           "\n  ],\n  \"output\": \"" + output + "\"\n}\n";
}

inline GroomFile patchGroom(std::shared_ptr<const ScalpMesh> scalp, double density, const OperatorRegistry& registry) {
    GroomFile file;
    file.data.guides = std::make_shared<const GuideSet>(patchGuides(*scalp));
    file.data.scalp = std::move(scalp);
    file.data.graphJson = patchGraphJson(density, registry);
    file.framesPerSecond = 24.0;
    file.units = "cm";
    file.upAxis = "Y";
    file.source = "quorvane example 'patch'";
    return file;
}

}  // namespace quorvane::examples
