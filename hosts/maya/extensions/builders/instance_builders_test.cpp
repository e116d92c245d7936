/*
 * Calls the instancer and prototype functions on Arnold nodes and reads the arrays back. The groom
 * helper gives three instances on two strands, of which two are rigid unless all are asked to be
 * meshed. Expected matrices come from resolving the same strands, so what is tested is the
 * filtering, the order and the layout of keys, not the placement maths. Failure tests also check
 * that earlier contents are still there.
 */
#include "instance_builders.h"

#include "builder_test_support.h"

#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/scales/scale_plates.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quorvane::arnold {
namespace {

using testing::BuilderTest;
using testing::straightStrands;
using testing::uintsOf;
using testing::vectorsOf;

class InstanceBuilders : public BuilderTest {
protected:
    // Instance 0 (prototype 0) on strand 1, 1 (prototype 1) on strand 2, 2 on the skin of strand 2.
    static StrandSet groom(bool allMeshed = false) {
        StrandSet set = straightStrands(2, 3);
        auto instances = std::make_shared<InstanceSet>();
        instances->prototypes = {"a", "b"};
        for (int i = 0; i < 3; ++i) {
            InstanceSet::Instance instance;
            instance.prototype = i == 1 ? 1 : 0;
            instance.strand = i == 0 ? 1 : 2;
            // Ids start at 100 so that they cannot be mistaken for indices: a record of {0, 1}
            // proves that the index is what is stored.
            instance.id = 100 + i;
            instance.t = 0.5f;
            // An instance on the skin comes out of resolve() as meshed, which keeps it out of the
            // instancer.
            instance.onSkin = i == 2 || allMeshed;
            instances->instances.push_back(instance);
        }
        set.setInstances(instances);
        return set;
    }

    // Returns all keys in one list, key after key: element i of key k is at k times the element
    // count plus i.
    static std::vector<AtMatrix> matrices(const AtArray* a) {
        std::vector<AtMatrix> out(AiArrayGetNumElements(a) * AiArrayGetNumKeys(a));
        for (uint32_t i = 0; i < out.size(); ++i) out[i] = AiArrayGetMtx(a, i);
        return out;
    }
    // Compares bytes, not values within a tolerance, so the placement's matrix must arrive in the
    // array unchanged.
    static bool sameMatrix(const AtMatrix& m, const std::array<float, 16>& placed) {
        return std::memcmp(&m, placed.data(), sizeof(AtMatrix)) == 0;
    }
};

TEST_F(InstanceBuilders, InstancerPlacesRigidInstancesWhosePrototypeHasANode) {
    const StrandSet set = groom();
    AtNode* a = node("polymesh", "a");
    AtNode* b = node("polymesh", "b");
    AtNode* instancer = node("instancer", "/i");
    InstanceRecord record;
    // Instance 0 has no node and instance 2 is meshed, so only instance 1 is left. Its node b is
    // the sole entry of the list, hence node index 0 although its prototype is 1.
    ASSERT_TRUE(setInstancer(instancer, {nullptr, b}, set, 3, &record));
    EXPECT_EQ(AiArrayGetPtr(AiNodeGetArray(instancer, "nodes"), 0), b);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(instancer, "nodes")), 1u);
    EXPECT_EQ(uintsOf(AiNodeGetArray(instancer, "node_idxs")), std::vector<uint32_t>{0});
    EXPECT_EQ(record.instances, std::vector<uint64_t>{1});
    EXPECT_EQ(record.strands, std::vector<uint64_t>{2});

    // Runs on the instancer and record already filled above, so both must be replaced, not added
    // to.
    ASSERT_TRUE(setInstancer(instancer, {a, b}, set, 3, &record));
    EXPECT_EQ(uintsOf(AiNodeGetArray(instancer, "node_idxs")), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(record.instances, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(record.strands, (std::vector<uint64_t>{1, 2}));
    const AtArray* visibility = AiNodeGetArray(instancer, "instance_visibility");
    ASSERT_EQ(AiArrayGetNumElements(visibility), 2u);
    EXPECT_EQ(AiArrayGetByte(visibility, 0), 255);
    EXPECT_EQ(AiArrayGetByte(visibility, 1), 255);
    const AtArray* instanceMatrix = AiNodeGetArray(instancer, "instance_matrix");
    ASSERT_EQ(AiArrayGetNumKeys(instanceMatrix), 3u);
    const auto placed = set.instances()->resolve(set, nullptr);
    const std::vector<AtMatrix> all = matrices(instanceMatrix);
    // The one set of strands fills every key, so each holds the same two matrices: key 2, for
    // instance, is at 4 and 5.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameMatrix(all[k * 2], placed[0].matrix())) << k;
        EXPECT_TRUE(sameMatrix(all[k * 2 + 1], placed[1].matrix())) << k;
    }
    // An instance on a strand with a point that is not finite is left out.
    StrandSet far = set;
    far.mutablePositions()[0].x = std::numeric_limits<float>::infinity();  // strand 1's root
    // Starts at a value the call cannot produce here, which shows that the count is set and not
    // added to.
    std::size_t notFinite = 99;
    ASSERT_TRUE(setInstancer(instancer, {a, b}, far, 1, &record, &notFinite));
    EXPECT_EQ(notFinite, 1u);
    EXPECT_EQ(record.instances, std::vector<uint64_t>{1});
    // Both nodes stay in the list even though nothing uses a any more, so instance 1 keeps node
    // index 1.
    EXPECT_EQ(uintsOf(AiNodeGetArray(instancer, "node_idxs")), std::vector<uint32_t>{1});
    // A key count of 0 still makes one key.
    ASSERT_TRUE(setInstancer(instancer, {a, b}, set, 0, nullptr));
    EXPECT_EQ(AiArrayGetNumKeys(AiNodeGetArray(instancer, "instance_matrix")), 1u);
    EXPECT_EQ(errors(), 0u);
}

TEST_F(InstanceBuilders, NothingToInstanceSetsNothing) {
    AtNode* a = node("polymesh", "a");
    struct Case {
        const char* what;
        StrandSet strands;
        std::vector<AtNode*> prototypes;
        std::size_t notFinite = 0;
    };
    StrandSet far = groom();
    // Spoils all strands, yet the expected count is 2, not 3: instance 2 is meshed and is skipped
    // before its matrix is looked at.
    for (Vec3f& p : far.mutablePositions()) p.y = std::nanf("");
    // Each row stops the call for another reason. With missing prototypes the placements are
    // skipped before the finite test, and without an instance set the call returns early, but the
    // count must read 0 in both.
    const Case cases[] = {
        {"every placement meshed", groom(true), {a, a}},
        {"every matrix not finite", far, {a, a}, 2},
        {"every prototype missing", groom(), {nullptr, nullptr}},
        {"no prototypes", groom(), {}},
        {"no instance set", straightStrands(2, 3), {a, a}},
    };
    for (const Case& c : cases) {
        // A fresh node for each row, so empty arrays cannot be confused with what an earlier row
        // wrote.
        AtNode* instancer = AiNode(nullptr, "instancer", (std::string("/i ") + c.what).c_str());
        // The 9s must survive, as `recorded` is replaced only on success.
        InstanceRecord record{{9}, {9}};
        std::size_t notFinite = 99;
        EXPECT_FALSE(setInstancer(instancer, c.prototypes, c.strands, 2, &record, &notFinite)) << c.what;
        EXPECT_EQ(notFinite, c.notFinite) << c.what;
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(instancer, "nodes")), 0u) << c.what;
        EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(instancer, "instance_matrix")), 0u) << c.what;
        EXPECT_EQ(record.instances, std::vector<uint64_t>{9}) << c.what;
    }
}

TEST_F(InstanceBuilders, MatrixKeyFollowsTheRecordedInstancesOnly) {
    const StrandSet set = groom();
    AtNode* a = node("polymesh", "a");
    AtNode* instancer = node("instancer", "/i");
    InstanceRecord record;
    ASSERT_TRUE(setInstancer(instancer, {a, a}, set, 2, &record));

    StrandSet moved = set;
    // Moves every point by 10 along x, which gives key 1 matrices that differ from those of key 0.
    for (Vec3f& p : moved.mutablePositions()) p.x += 10.0f;
    ASSERT_TRUE(setInstanceMatrixKey(instancer, record, moved, 1));
    const auto placed = moved.instances()->resolve(moved, nullptr);
    const std::vector<AtMatrix> all = matrices(AiNodeGetArray(instancer, "instance_matrix"));
    EXPECT_TRUE(sameMatrix(all[2], placed[0].matrix()));
    EXPECT_TRUE(sameMatrix(all[3], placed[1].matrix()));
    // Key 0 must still hold the placement of the strands before the move.
    EXPECT_FALSE(sameMatrix(all[0], placed[0].matrix()));

    InstanceRecord otherStrand = record;
    // Instance 0 sits on strand 1, so the index is found but the strand does not match.
    otherStrand.strands[0] = 2;
    // One entry against the two elements of the array: the sizes differ before any instance is
    // looked up.
    InstanceRecord shorter{{0}, {1}};
    // Two entries, so the size passes and the lookup of instance 7 is what fails.
    InstanceRecord unknown{{0, 7}, {1, 2}};
    struct Refusal {
        const char* what;
        const InstanceRecord* record;
        const StrandSet* strands;
        unsigned key;
    };
    const StrandSet bare = straightStrands(2, 3);
    StrandSet far = set;
    for (Vec3f& p : far.mutablePositions()) p.y = std::numeric_limits<float>::infinity();
    // The array has keys 0 and 1, so key 2 is the first one out of range. The rows that pass `set`
    // would bring back the unmoved matrices if they were written.
    const Refusal refusals[] = {
        {"a matrix that is not finite", &record, &far, 1},
        {"instance on another strand id", &otherStrand, &set, 1},
        {"other element count", &shorter, &set, 1},
        {"instance not placed", &unknown, &set, 1},
        {"key past the keys", &record, &set, 2},
        {"no instance set", &record, &bare, 1},
    };
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(setInstanceMatrixKey(instancer, *r.record, *r.strands, r.key)) << r.what;
        // Element 2 is the first matrix of key 1 and must still be the one from `moved`.
        EXPECT_TRUE(sameMatrix(matrices(AiNodeGetArray(instancer, "instance_matrix"))[2], placed[0].matrix()))
            << r.what;
    }
}

TEST_F(InstanceBuilders, PrototypeMeshWritesTrianglesNormalsAndUvs) {
    const std::vector<std::string> names = builtinPrototypeNames();
    ASSERT_FALSE(names.empty());
    const InstancePrototype* builtin = builtinPrototypeMesh(names.front());
    ASSERT_NE(builtin, nullptr);
    InstancePrototype mesh = *builtin;
    // Gives the mesh one UV per point whatever the built-in has, since UVs of another length would
    // not be written.
    mesh.uvs.assign(mesh.points.size(), Vec2f(0.5f, 0.25f));
    AtNode* polymesh = node("polymesh", "/p");
    setPrototypeMesh(polymesh, mesh);
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "vlist")), mesh.points);
    EXPECT_EQ(vectorsOf(AiNodeGetArray(polymesh, "nlist")), mesh.normals);
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "vidxs")), mesh.triangles);
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "nidxs")), mesh.triangles);
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "uvidxs")), mesh.triangles);
    EXPECT_EQ(uintsOf(AiNodeGetArray(polymesh, "nsides")), std::vector<uint32_t>(mesh.triangles.size() / 3, 3u));
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(polymesh, "uvlist")), mesh.points.size());
    EXPECT_TRUE(AiNodeGetBool(polymesh, "smoothing"));

    mesh.uvs.clear();
    // A second node, because the first already holds UVs that a call without them does not clear.
    AtNode* noUvs = node("polymesh", "/q");
    setPrototypeMesh(noUvs, mesh);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(noUvs, "uvlist")), 0u);
    EXPECT_EQ(AiArrayGetNumElements(AiNodeGetArray(noUvs, "uvidxs")), 0u);
}

}  // namespace
}  // namespace quorvane::arnold
