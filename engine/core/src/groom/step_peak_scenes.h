#pragma once
// The scenes the tests and the benchmark of each step's peak ask share: the
// growth operators, a patch's UVs, the scales over it and a simulated groom.

#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/groom_data.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

// A Scatter, Interpolate or Propagate operator with its defaults.
inline std::unique_ptr<Operator> makeGrowthOperator(const std::string& type) {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerScatterOperator(r);
        registerInterpolateOperator(r);
        registerPropagateOperator(r);
        return r;
    }();
    auto op = registry.create(type);
    op->applyDefaults();
    return op;
}

// `mesh` given UVs inside the unit square, so that a texture map on it has
// a gutter around its one chart.
inline std::shared_ptr<ScalpMesh> withUvsInsideTheSquare(std::shared_ptr<ScalpMesh> mesh) {
    std::vector<ScalpMesh::Uv> uvs;
    uvs.reserve(3 * mesh->triangles.size());
    for (const ScalpMesh::Triangle& t : mesh->triangles)
        for (int k = 0; k < 3; ++k) {
            const Vec3f& p = mesh->points[t[k]];
            uvs.push_back(ScalpMesh::Uv(0.1f + 0.04f * p.x, 0.1f + 0.04f * p.y));
        }
    mesh->setCornerUvs(std::move(uvs));
    return mesh;
}

// A scale over every triangle of `skin`, lifted off it.
inline ScaleMesh liftedScales(const ScalpMesh& skin) {
    ScaleMesh mesh;
    for (const ScalpMesh::Triangle& t : skin.triangles)
        for (int k = 0; k < 3; ++k) {
            mesh.triangles.push_back(static_cast<uint32_t>(mesh.points.size()));
            mesh.points.push_back(skin.points[t[k]] + Vec3f(0.0f, 0.0f, 0.1f));
            mesh.normals.push_back(Vec3f(0.0f, 0.0f, 1.0f));
            mesh.colors.push_back(Vec3f(1.0f, 0.0f, 0.0f));
        }
    return mesh;
}

// A groom of `guides` guides of 12 points simulated in the rain.
inline GroomData simulatedGroom(int guides) {
    GroomData data;
    data.graphJson =
        "{\"nodes\": [{\"name\": \"g\", \"type\": \"Guides\"}, {\"name\": \"sim\", \"type\": \"Simulate\", "
        "\"params\": {\"windSpeed\": 40, \"rain\": 0.6}}], \"connections\": [{\"from\": \"g\", \"to\": "
        "\"sim\", \"input\": \"guides\"}], \"output\": \"sim\"}";
    auto set = std::make_shared<GuideSet>();
    for (int g = 0; g < guides; ++g) {
        std::vector<Vec3f> points;
        for (int j = 0; j < 12; ++j) points.emplace_back(0.1f * static_cast<float>(g), 0.0f, 0.2f * j);
        set->addGuide(static_cast<uint64_t>(10 + g), points);
    }
    data.guides = set;
    return data;
}

}  // namespace quorvane::testing
