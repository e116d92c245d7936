#pragma once

// Small scenes for the display tests: a flat grid scalp and strands on it.

#include <quorvane/display/display.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <vector>

namespace quorvane {
namespace test {

// cells x cells quads of the unit square in the x-z plane, normals +y.
inline std::shared_ptr<const ScalpMesh> gridScalp(int cells, float size = 1.0f, float y = 0.0f) {
    std::vector<Vec3f> points;
    std::vector<ScalpMesh::Triangle> triangles;
    const int n = cells + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            points.emplace_back(size * static_cast<float>(i) / static_cast<float>(cells), y,
                                size * static_cast<float>(j) / static_cast<float>(cells));
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            triangles.push_back({a, c, b});
            triangles.push_back({b, c, d});
        }
    return std::make_shared<const ScalpMesh>(std::move(points), std::move(triangles));
}

// count strands of `points` points standing up along +y, 0.1 apart on x,
// rooted on triangle 0; widths 0.02, or none at all.
inline std::shared_ptr<StrandSet> standingStrands(std::size_t count, std::size_t points, bool widths = true) {
    auto s = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> p;
        std::vector<float> w;
        for (std::size_t j = 0; j < points; ++j) {
            p.emplace_back(0.1f * static_cast<float>(i), 0.1f * static_cast<float>(j), 0.0f);
            w.push_back(0.02f);
        }
        StrandRoot root;
        root.face = 0;
        root.u = 0.2f;
        root.v = 0.2f;
        s->addStrand(100 + i, p, w, root);
    }
    if (!widths) s->mutableWidths().clear();
    return s;
}

inline DisplayInputs inputsFor(std::shared_ptr<const StrandSet> strands, std::shared_ptr<const ScalpMesh> scalp,
                               uint64_t version = 1) {
    DisplayInputs in;
    in.strands = std::move(strands);
    in.scalp = std::move(scalp);
    in.strands_version = version;
    return in;
}

}  // namespace test
}  // namespace quorvane
