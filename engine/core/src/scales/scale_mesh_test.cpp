/*
 * Checks how scale records on strands become one triangle mesh, and when a ScaleMeshCache may keep
 * a scale from the build before. The shared helpers grow strands on a flat unit quad with one
 * record each; the cache tests copy the instance set, edit the copy, install it on the strands and
 * build again through the same cache. The cache's counters then tell what was reused, while
 * buildScaleMesh, which is handed no cache, supplies vertices to compare with. The counters
 * describe the latest build alone, so they have to be read before the next one.
 */
#include <quorvane/scales/scales.h>

#include <quorvane/foundation/instance_set.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Each call makes a separate mesh of equal content, so a test that passes it to two builds expects
// reuse by the skin's shape, not because it handed over the same object.
std::shared_ptr<const ScalpMesh> flatSkin() { return std::make_shared<ScalpMesh>(scalp_testing::quadMesh()); }

// Strands of 4 points standing on the unit quad, rooted on it, each with one
// scale record of the given prototype name.
std::shared_ptr<StrandSet> scaled(std::size_t count, const std::string& prototype, bool conform = false) {
    // Roots repeat after 25 strands, as both grid steps wrap at 5, but strand and record ids stay
    // unique. For i = 7 the root is x = 0.2 + 0.6 * 2 / 5 = 0.44 and y = 0.2 + 0.6 * 1 / 5 = 0.32.
    auto set = std::make_shared<StrandSet>();
    auto instances = std::make_shared<InstanceSet>();
    const uint32_t index = instances->prototypeIndex(prototype);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = 0.2f + 0.6f * float(i % 5) / 5.0f, y = 0.2f + 0.6f * float(i / 5 % 5) / 5.0f;
        std::vector<Vec3f> line;
        for (int j = 0; j < 4; ++j) line.emplace_back(x, y + 0.02f * float(j), 0.03f * float(j));
        StrandRoot root;
        // Barycentric place of (x, y) on triangle 0 (0,0) (1,0) (1,1) or 1 (0,0) (1,1) (0,1).
        if (x >= y) {
            // Here u weighs the triangle's second corner and v its third. Root (0.44, 0.32) gets u
            // = 0.12 and v = 0.32, and 0.12 * (1,0) + 0.32 * (1,1) leads back to it. A root on the
            // diagonal x = y goes to this face with u = 0.
            root.face = 0, root.u = x - y, root.v = y;
        } else {
            root.face = 1, root.u = x, root.v = y - x;
        }
        const uint64_t id = 100 + i;
        set->addStrand(id, line, std::vector<float>(4, 0.02f), root);
        InstanceSet::Instance r;
        r.prototype = index;
        r.strand = id;
        r.id = 5000 + 7 * i;
        r.t = 0.0f;
        r.onSkin = true;
        r.conform = conform;
        r.scale = 1.0f;
        r.aspect = 0.5f;
        r.direction = Vec3f(0.0f, 0.0f, 1.0f);
        instances->instances.push_back(r);
    }
    set->setInstances(instances);
    return set;
}

// A field or padding that moves the record off 128 bytes fails here.
TEST(ScaleMesh, ScaleRecordIsPacked) { EXPECT_EQ(sizeof(ScaleMesh::Scale), 128u); }

// Two ways to have nothing to mesh: strands without an instance set, and a set holding a record
// but no prototype name. Both must return null and leave the cache with no mesh, no entries and
// zeroed counters.
TEST(ScaleMesh, NothingMeshedGivesNoneAndAnEmptyCache) {
    ScaleMeshCache cache;
    StrandSet bare;
    bare.addStrand(1, {{0, 0, 0}, {0, 0, 1}});
    EXPECT_EQ(cache.build(bare, flatSkin(), nullptr, {}), nullptr);
    auto rigid = std::make_shared<InstanceSet>();
    rigid->instances.resize(1);
    rigid->instances[0].strand = 1;
    bare.setInstances(rigid);
    EXPECT_EQ(cache.build(bare, flatSkin(), nullptr, {}), nullptr);
    EXPECT_EQ(cache.mesh, nullptr);
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(cache.scaleCount + cache.reusedCount + cache.rebuiltCount + cache.quadCount, 0u);
}

TEST(ScaleMesh, AnUnknownPrototypeIsAColouredQuad) {
    auto strands = scaled(1, "rock");
    std::vector<float>& r = strands->addPointChannel("colorR", 0.0f);
    strands->addPointChannel("colorG", 0.5f);
    strands->addPointChannel("colorB", 0.25f);
    // Red climbs from 0 at the root to 1 at the tip, so the corner colours below show which end of
    // the strand each corner samples.
    for (std::size_t k = 0; k < 4; ++k) r[k] = float(k) / 3.0f;
    const auto mesh = buildScaleMesh(*strands, flatSkin(), nullptr, {});
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->points.size(), 4u);
    EXPECT_EQ(mesh->triangles, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_EQ(mesh->scales.size(), 1u);
    EXPECT_TRUE(mesh->scales[0].quad);
    const Vec2f square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(mesh->uvs[k].x, square[k].x);
        EXPECT_EQ(mesh->uvs[k].y, square[k].y);
        // Corners 0 and 1 have v = 0 and take the root's red; corners 2 and 3 have v = 1 and take
        // the tip's. The scale's own single colour is the root's, hence the 0 expected for it
        // further down.
        EXPECT_FLOAT_EQ(mesh->colors[k].x, k < 2 ? 0.0f : 1.0f);
        EXPECT_FLOAT_EQ(mesh->colors[k].y, 0.5f);
    }
    EXPECT_FLOAT_EQ(mesh->scales[0].color.x, 0.0f);
    // With the lookup, a usable scene mesh replaces the quad.
    InstancePrototype rock = *builtinPrototypeMesh("quorvane:scaleRound");
    const auto found =
        buildScaleMesh(*strands, flatSkin(), [&](const std::string& n) { return n == "rock" ? &rock : nullptr; }, {});
    // The count is that of a built-in plate: 35 grid points, three copies of its 20 rim points and
    // one base centre make 96.
    EXPECT_EQ(found->points.size(), 96u);
    // A prototype that is found but not usable must fall back to the 4-point quad, just like one
    // the lookup doesn't know.
    rock.usable = false;
    EXPECT_EQ(buildScaleMesh(*strands, flatSkin(), [&](const std::string&) { return &rock; }, {})->points.size(), 4u);
}

TEST(ScaleMesh, ASecondBuildReusesEveryScale) {
    // Rigid and conformed scales are counted differently, so both run through the same steps.
    for (bool conform : {false, true}) {
        const auto strands = scaled(30, "quorvane:scale", conform);
        ScaleMeshCache cache;
        const auto first = cache.build(*strands, flatSkin(), nullptr, {});
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(cache.scaleCount, 30u);
        EXPECT_EQ(cache.reusedCount, 0u);
        // rebuiltCount isn't scaleCount less reusedCount: a first build of rigid scales reuses
        // none and still reports 0 rebuilt. Only the conformed ones are counted as rebuilt here.
        EXPECT_EQ(cache.rebuiltCount, conform ? 30u : 0u);
        EXPECT_EQ(first->points.size(), 30u * 96u);
        // A plate has 48 top, 40 skirt and 20 base triangles, so 108 triangles or 324 indices for
        // each scale.
        EXPECT_EQ(first->triangles.size(), 30u * 324u);
        const auto second = cache.build(*strands, flatSkin(), nullptr, {});
        EXPECT_EQ(cache.reusedCount, cache.scaleCount);
        EXPECT_EQ(cache.rebuiltCount, 0u);
        ASSERT_EQ(second->points.size(), first->points.size());
        for (std::size_t k = 0; k < first->points.size(); ++k) {
            // The comparison is exact, with no tolerance: a reused scale has to keep the very same
            // floats.
            EXPECT_EQ(second->points[k], first->points[k]);
            EXPECT_EQ(second->normals[k], first->normals[k]);
            EXPECT_EQ(second->tangents[k], first->tangents[k]);
        }
        // A fresh build gives the same vertices as a reusing one.
        const auto fresh = buildScaleMesh(*strands, flatSkin(), nullptr, {});
        EXPECT_EQ(fresh->points, second->points);
    }
}

// Conformed scales share the smallest offset among them as part of what decides reuse, so one edit
// can invalidate all of them. Each case builds once with offsets of 0.01, changes scale 3 or the
// skin, and builds again with the same cache.
TEST(ScaleMesh, TheConformKeyFollowsTheSkinAndTheSmallestConformedOffset) {
    // The unit quad and a triangle away from every root, which the second
    // skin lifts: no scale's own placement changes with it.
    const auto skinWith = [](float lift) {
        // The first two triangles match the quad's, so the faces 0 and 1 named by the strand roots
        // stay valid. The third starts at x = 2, while the roots end at x = 0.68.
        return std::make_shared<const ScalpMesh>(
            ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 1, lift}},
                      {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}));
    };
    const struct {
        const char* what;
        bool conform;
        float offset;  // the new offset of scale 3
        bool otherSkin;
        bool allMiss;
    } cases[] = {
        {"the smallest conformed offset goes down", true, 0.005f, false, true},
        {"a larger conformed offset goes up", true, 0.02f, false, false},
        {"the skin changes shape under conformed scales", true, 0.01f, true, true},
        {"the skin changes shape under rigid scales", false, 0.01f, true, true},
    };
    for (const auto& c : cases) {
        auto strands = scaled(8, "quorvane:scaleShield", c.conform);
        auto placed = std::make_shared<InstanceSet>(*strands->instances());
        for (InstanceSet::Instance& r : placed->instances) r.offset = 0.01f;
        strands->setInstances(placed);
        ScaleMeshCache cache;
        cache.build(*strands, skinWith(0.0f), nullptr, {});
        // The edit goes to a copy, so the set used by the first build keeps its old offsets.
        auto edited = std::make_shared<InstanceSet>(*placed);
        edited->instances[3].offset = c.offset;
        strands->setInstances(edited);
        const auto mesh = cache.build(*strands, skinWith(c.otherSkin ? 0.5f : 0.0f), nullptr, {});
        EXPECT_EQ(cache.scaleCount, 8u) << c.what;
        EXPECT_EQ(cache.reusedCount, c.allMiss ? 0u : cache.scaleCount - 1) << c.what;
        // Rebuilt or reused, a scale lies where a fresh build puts it.
        const auto fresh = buildScaleMesh(*strands, skinWith(c.otherSkin ? 0.5f : 0.0f), nullptr, {});
        EXPECT_EQ(mesh->points, fresh->points) << c.what;
    }
}

TEST(ScaleMesh, OneChangedOffsetRebuildsOneScale) {
    auto strands = scaled(12, "quorvane:scaleShield");
    ScaleMeshCache cache;
    cache.build(*strands, flatSkin(), nullptr, {});
    auto edited = std::make_shared<InstanceSet>(*strands->instances());
    edited->instances[4].offset = 0.01f;
    strands->setInstances(edited);
    const auto mesh = cache.build(*strands, flatSkin(), nullptr, {});
    EXPECT_EQ(cache.reusedCount, cache.scaleCount - 1);
    // The changed one sits higher by its offset.
    const ScaleMesh::Scale& s = mesh->scales[4];
    // The quad lies at z = 0 and the record sits at t = 0 on the skin, so the origin's height is
    // the offset alone.
    EXPECT_NEAR(s.origin.z, 0.01f, 1e-3f);
}

// The preview field of a record overrides the budget: 1 keeps the mesh, 2 forces a quad, and the
// records left alone follow the budget.
TEST(ScaleMesh, ViewportBudgetTurnsAutoScalesIntoQuads) {
    auto strands = scaled(10, "quorvane:scale");
    auto set = std::make_shared<InstanceSet>(*strands->instances());
    set->instances[0].preview = 1;  // meshes
    set->instances[1].preview = 2;  // quads
    strands->setInstances(set);
    ScaleMeshOptions viewport;
    viewport.viewport = true;
    viewport.triangleBudget = 500;  // 9 auto scales of 108 triangles exceed it
    ScaleMeshCache cache;
    const auto mesh = cache.build(*strands, flatSkin(), nullptr, viewport);
    // The 8 records left on auto become quads together, and record 1 is forced to be one, which
    // makes 9. Record 0 keeps its mesh although the budget is exceeded.
    EXPECT_EQ(cache.quadCount, 9u);
    EXPECT_FALSE(mesh->scales[0].quad);
    // A budget of 0 sets no limit, so only the forced quad of record 1 is left.
    viewport.triangleBudget = 0;
    cache.build(*strands, flatSkin(), nullptr, viewport);
    EXPECT_EQ(cache.quadCount, 1u);
    cache.build(*strands, flatSkin(), nullptr, {});
    EXPECT_EQ(cache.quadCount, 0u);  // renders always take the meshes
    EXPECT_EQ(kViewportScaleTriangleBudget, 2000000u);
}

// On a flat skin there is nothing to bend around, so conforming must give the rigid plate's x and
// y. Height is only bounded from below, by the offset of 0.004 less a small tolerance.
TEST(ScaleMesh, ConformingOnAFlatSkinKeepsThePlateAboveItsOffset) {
    auto strands = scaled(6, "quorvane:scale", true);
    auto set = std::make_shared<InstanceSet>(*strands->instances());
    for (auto& r : set->instances) r.offset = 0.004f;
    strands->setInstances(set);
    const auto conformed = buildScaleMesh(*strands, flatSkin(), nullptr, {});
    for (auto& r : set->instances) r.conform = false;
    const auto rigid = buildScaleMesh(*strands, flatSkin(), nullptr, {});
    ASSERT_EQ(conformed->points.size(), rigid->points.size());
    for (std::size_t k = 0; k < rigid->points.size(); ++k) {
        EXPECT_GE(conformed->points[k].z, 0.004f - 1e-4f);
        EXPECT_NEAR(conformed->points[k].x, rigid->points[k].x, 1e-4f);
        EXPECT_NEAR(conformed->points[k].y, rigid->points[k].y, 1e-4f);
    }
}

TEST(ScaleMesh, RotationAndRail) {
    const Vec3f x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // The rotation that takes z onto y is applied to a vector of length 2, which must keep its
    // length and come out as (0, 2, 0).
    const Vec3f turned = rotateFromTo(z, y, Vec3f(0, 0, 2));
    EXPECT_NEAR(turned.y, 2.0f, 1e-6f);
    EXPECT_EQ(rotateFromTo(z, z, x), x);
    // Opposite directions leave the axis of the half turn open. Getting -x for x pins it to y,
    // since a half turn about x would leave x where it was.
    EXPECT_EQ(rotateFromTo(z, -z, x), -x);

    const Vec3f line[3] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
    // The side vector (1, 0, 1) is already at right angles to the strand, so it only gets
    // normalised, to 1 / sqrt(2) in x.
    const StrandRail rail(line, 3, Vec3f(1, 0, 1));
    EXPECT_EQ(rail.arc[2], 2.0f);
    EXPECT_NEAR(rail.axes[1].x, 1.0f / std::sqrt(2.0f), 1e-6f);
    const StrandRail::Sample mid = rail.sample(1.5f, false);
    EXPECT_EQ(mid.position, Vec3f(0, 1.5f, 0));
    // The flag acts before the root: true runs the first segment on backwards, false stops at the
    // root. Past the tip the rail runs on even with false, as the sample at 3.0 on a strand of
    // length 2 shows.
    const StrandRail::Sample before = rail.sample(-0.5f, true), clamped = rail.sample(-0.5f, false);
    EXPECT_EQ(before.position, Vec3f(0, -0.5f, 0));
    EXPECT_EQ(clamped.position, Vec3f(0, 0, 0));
    EXPECT_EQ(rail.sample(3.0f, false).position, Vec3f(0, 3.0f, 0));
}

TEST(ScaleMesh, BendingAlongAStraightStrandLeavesThePrototypeUnbent) {
    StrandSet strands;
    strands.addStrand(1, {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
    auto set = std::make_shared<InstanceSet>();
    InstanceSet::Instance r;
    r.prototype = set->prototypeIndex("quorvane:scale");
    r.strand = 1;
    r.id = 9;
    r.t = 0.25f;
    r.deform = true;
    r.scale = 0.5f;
    set->instances.push_back(r);
    strands.setInstances(set);
    ScaleMeshCache cache;
    // No skin is passed: a scale bent along its strand is built without one here.
    const auto mesh = cache.build(strands, nullptr, nullptr, {});
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(cache.rebuiltCount, 1u);
    const InstancePrototype& plate = *builtinPrototypeMesh("quorvane:scale");
    const auto placed = set->resolve(strands, nullptr);
    ASSERT_EQ(placed.size(), 1u);
    const InstanceSet::Placed& P = placed[0];
    // The part of the placed x axis that runs along the strand is taken out, leaving a
    // cross-section at right angles to it. X, the strand direction and Z then form a right-handed
    // frame.
    const Vec3f X = (P.x - Vec3f(0, 0, 1) * dot(P.x, Vec3f(0, 0, 1))).normalized();
    const Vec3f Z = cross(X, Vec3f(0, 0, 1));
    for (std::size_t k = 0; k < plate.points.size(); ++k) {
        const Vec3f& p = plate.points[k];
        const Vec3f expected =
            Vec3f(0, 0, P.distance + p.y * P.y.length()) + X * (p.x * P.x.length()) + Z * (p.z * P.z.length());
        EXPECT_NEAR((mesh->points[k] - expected).length(), 0.0f, 1e-5f) << k;
    }
}

}  // namespace
}  // namespace quorvane
