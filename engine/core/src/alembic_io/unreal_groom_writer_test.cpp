/*
 * Writes small hand-built strand sets through UnrealGroomWriter to scratch archives, then opens
 * those archives again and compares the stored curves and groom parameters with exact expected
 * values. Where a file is read back, the writer lives in an inner block, so it is destroyed before
 * a reader opens the same path. Single frames go through writeFrame and grouped ones through
 * writeGroups, and one writer accepts just one of the two styles. Refusals are checked by
 * exception type and by message text, so rewording a message in the writer breaks these tests.
 */
#include <quorvane/alembic/curves.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/alembic_io/unreal_groom.h>

#include "alembic_test_support.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace quorvane {
namespace {

using namespace abctest;
using namespace alembic;

// One strand with a single point whose three coordinates all differ, so a swapped or negated axis
// shows up in the positions.
StrandSet onePoint(uint64_t id = 1) {
    StrandSet set;
    set.addStrand(id, {Vec3f(1, 2, 3)});
    return set;
}

// The positions and parameters of one object of a written file.
struct ReadBack {
    // The members are initialised in the order they are declared, and each one is opened from the
    // one before it, so this order has to stay. The groom object must be called "groom", as the
    // child name is fixed below.
    ArchiveReader archive;
    CurvesReader curves;
    CompoundReader arb;
    ReadBack(const std::string& path, const std::string& object)
        : archive(path), curves(archive.top().child("groom").child(object)), arb(curves.arbGeomParams()) {}
};

// The point (1, 2, 3) tells the axes apart. With "Y" at 2 cm per unit, y and z swap and everything
// doubles, giving (2, 6, 4). With "Z" nothing swaps but y changes sign, giving (2, -4, 6). A
// writer that is never told a space gives the same result as "Y" at 1 cm.
TEST(UnrealGroomWriter, SpaceConversion) {
    struct Case {
        const char* axis;
        double cm;
        std::vector<float> point;
    };
    for (const Case& c : {Case{nullptr, 1.0, {1, 3, 2}}, Case{"Y", 2.0, {2, 6, 4}}, Case{"Z", 2.0, {2, -4, 6}}}) {
        const std::string path = scratch("space.abc");
        {
            UnrealGroomWriter writer(path, "groom", "hair", 0.0, 1.0);
            if (c.axis) writer.setSpace(c.axis, c.cm);
            writer.writeFrame(onePoint());
        }
        ReadBack file(path, "strands");
        EXPECT_EQ(file.curves.positions(0), c.point);
        // The strand carries no width of its own, so the written width is the scale itself: 1 at 1
        // cm per unit, 2 at 2 cm.
        EXPECT_EQ(paramValues<float>(file.arb, "groom_width"), std::vector<float>{static_cast<float>(c.cm)});
    }
}

// Feeds channel values that do not fit their parameter, then a second frame that lacks the
// channels and the guides, to pin down both the conversion and the fill-in values.
TEST(UnrealGroomWriter, ParametersOfPlainFrames) {
    const std::string path = scratch("plain.abc");
    StrandSet strands;
    // All five strands share one 64-bit id with 5 in its upper half and 7 in its lower half. That
    // shows that groom_id comes from the strand's index (0 to 4), while the real id survives as
    // two 32-bit parameters.
    for (int i = 0; i < 5; ++i) strands.addStrand((uint64_t(5) << 32) | 7, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    strands.addStrandChannel("groupId", 0.0f) = {2.5f, -2.4f, NAN, 1e20f, -1e20f};
    strands.addStrandChannel("clumpId", 0.0f) = {2.5f, -2.5f, NAN, 1e20f, -1e20f};
    strands.addStrandChannel("roughness", 0.0f) = {1.7f, -0.2f, 0.5f, 0.0f, 1.0f};
    strands.addPointChannel("iridescence", 2.0f);
    StrandSet guides = onePoint(3);
    {
        UnrealGroomWriter writer(path, "groom", "hair", 0.0, 1.0);
        writer.setIridescenceAo(true);
        writer.writeFrame(strands, &guides);
        // Switched off only after the first frame is written, so that frame must still hold
        // iridescence and ao.
        writer.setIridescenceAo(false);
        const StrandSet plain = twoStrands();
        writer.writeFrame(plain);  // a later frame without the channels; guides missing: empty
        // The arguments are valid here; the call is refused because a frame already exists, whose
        // points were converted with the earlier space.
        EXPECT_EQ(errorOf<AlembicError>([&] { writer.setSpace("Z", 1.0); }), "the space is set before the first frame");
        EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeGroups({}); }), "the groom was written without groups");
    }
    ReadBack file(path, "strands");
    EXPECT_EQ(paramValues<int32_t>(file.arb, "groom_version_major"), std::vector<int32_t>{1});
    EXPECT_EQ(paramValues<int32_t>(file.arb, "groom_version_minor"), std::vector<int32_t>{5});
    EXPECT_EQ(paramValues<int32_t>(file.arb, "groom_id"), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(paramValues<uint32_t>(file.arb, "quorvane_strand_id_high"), std::vector<uint32_t>(5, 5));
    EXPECT_EQ(paramValues<uint32_t>(file.arb, "quorvane_strand_id_low"), std::vector<uint32_t>(5, 7));
    const int32_t top = std::numeric_limits<int32_t>::max(), bottom = std::numeric_limits<int32_t>::min();
    // Group ids round halves away from zero and stop at 0 from below: 2.5 becomes 3, -2.4 rounds
    // to -2 and ends at 0, NaN becomes 0, and 1e20 saturates at the largest int32.
    EXPECT_EQ(paramValues<int32_t>(file.arb, "groom_group_id"), (std::vector<int32_t>{3, 0, 0, top, 0}));
    // Clump ids convert in the same way but keep their sign, so -2.5 becomes -3 and -1e20
    // saturates at the smallest int32.
    EXPECT_EQ(paramValues<int32_t>(file.arb, "groom_clump_id"), (std::vector<int32_t>{3, -3, 0, top, bottom}));
    // The second frame has no clumpId channel, yet the parameter already exists, so each of its
    // two curves gets -1.
    EXPECT_EQ(paramValues<int32_t>(file.arb, "groom_clump_id", 1), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(paramValues<float>(file.arb, "groom_roughness"), (std::vector<float>{1, 0, 0.5f, 0, 1}));
    // The channel holds 2.0 on each point and is clamped to 1, giving ten values for five strands
    // of two points. No ao channel was given, so ao is filled with 1.
    EXPECT_EQ(paramValues<float>(file.arb, "groom_iridescence"), std::vector<float>(10, 1.0f));
    EXPECT_EQ(paramValues<float>(file.arb, "groom_ao"), std::vector<float>(10, 1.0f));
    EXPECT_EQ(file.arb.findHeader("groom_guide"), nullptr);
    EXPECT_EQ(file.arb.findHeader("groom_root_uv"), nullptr);
    const GeomParamReader name(file.arb, "groom_group_name");
    EXPECT_EQ(name.values(0).strings, std::vector<std::string>{"hair"});

    ReadBack guideFile(path, "guides");
    EXPECT_EQ(paramValues<int32_t>(guideFile.arb, "groom_guide"), std::vector<int32_t>{1});
    EXPECT_EQ(guideFile.arb.findHeader("groom_iridescence"), nullptr);
    // The second frame passed no guides. The guides object still gets a sample for it, with no
    // curves, so both objects cover the same frames.
    EXPECT_EQ(guideFile.curves.vertexCounts(1).size(), 0u);
}

// The first frame takes its colour from melanin and its root uvs from a scalp; the second has
// point colours and no scalp, so its uvs must fall back to zero.
TEST(UnrealGroomWriter, ColoursAndRootUvs) {
    const std::string path = scratch("colours.abc");
    ScalpMesh scalp({Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
    scalp.setCornerUvs({Vec2f(0, 0), Vec2f(1, 0), Vec2f(0, 1)});
    StrandSet melanin = twoStrands();
    // Puts the second strand's root fully on the triangle's second corner, whose uv is (1, 0).
    // That is the second pair expected in groom_root_uv.
    melanin.mutableRoots()[1] = StrandRoot{0, 1.0f, 0.0f};
    melanin.addStrandChannel("melanin", 0.35f);
    StrandSet pointColoured = twoStrands();
    pointColoured.addPointChannel("colorR", 1.0f);
    pointColoured.addPointChannel("colorG", 1.0f);
    pointColoured.addPointChannel("colorB", 1.0f);
    {
        UnrealGroomWriter writer(path, "groom", "hair", 0.0, 1.0);
        writer.writeFrame(melanin, nullptr, &scalp);
        writer.writeFrame(pointColoured);
    }
    ReadBack file(path, "strands");
    const Vec3f d = displayHairColor(defaultHairColor());
    const std::vector<float> first = paramValues<float>(file.arb, "groom_color", 0);
    ASSERT_EQ(first.size(), 18u);  // the curve's colour on each of its points
    // Two strands give 6 points with 3 components each, so index 15 is the first component of the
    // last point.
    EXPECT_EQ(first[15], d.x);
    EXPECT_EQ(paramValues<float>(file.arb, "groom_color", 1), std::vector<float>(18, 1.0f));
    EXPECT_EQ(GeomParamReader(file.arb, "groom_color").interpretation(), "vector");
    EXPECT_EQ(paramValues<float>(file.arb, "groom_root_uv", 0), (std::vector<float>{0, 0, 1, 0}));
    EXPECT_EQ(paramValues<float>(file.arb, "groom_root_uv", 1), std::vector<float>(4, 0.0f));
}

// Curve ids run on from group to group: three strands take 0 to 2, the next two 3 and 4, the last
// two 5 and 6. Guides have their own count, so the second group's guide is 1.
TEST(UnrealGroomWriter, GroupsNumberCurvesAcrossGroups) {
    const std::string path = scratch("groups.abc");
    StrandSet three;
    for (int i = 0; i < 3; ++i) three.addStrand(i, {Vec3f(), Vec3f(0, 1, 0)});
    const StrandSet two = twoStrands();
    const StrandSet guides = onePoint();
    {
        UnrealGroomWriter writer(path, "groom", "unused", 0.0, 1.0);
        writer.writeGroups(
            {{4, "left side!", &three, &guides}, {0, "hair", &two, &guides}, {-1, "hair", &two, nullptr}});
        EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(two); }), "the groom was written in groups");
    }
    // Characters that do not suit an object name turn into underscores, while groom_group_name
    // keeps the text as given.
    ReadBack left(path, "strands_left_side_");
    EXPECT_EQ(paramValues<int32_t>(left.arb, "groom_group_id"), std::vector<int32_t>(3, 4));
    EXPECT_EQ(GeomParamReader(left.arb, "groom_group_name").values(0).strings, std::vector<std::string>{"left side!"});
    ReadBack hair(path, "strands_hair");
    EXPECT_EQ(paramValues<int32_t>(hair.arb, "groom_id"), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(paramValues<int32_t>(hair.arb, "groom_group_id"), (std::vector<int32_t>{0, 0}));
    // The third group repeats the name "hair", so its id is appended to the object name, sign
    // included.
    ReadBack hair2(path, "strands_hair_-1");
    EXPECT_EQ(paramValues<int32_t>(hair2.arb, "groom_id"), (std::vector<int32_t>{5, 6}));
    ReadBack guide(path, "guides_hair");
    EXPECT_EQ(paramValues<int32_t>(guide.arb, "groom_id"), std::vector<int32_t>{1});

    // The names differ here, so the shared id alone is what gets refused.
    EXPECT_EQ(errorOf<AlembicError>([&] {
                  UnrealGroomWriter(scratch("dup.abc"), "groom", "", 0.0, 1.0)
                      .writeGroups({{3, "a", &two, nullptr}, {3, "b", &two, nullptr}});
              }),
              "two groups with the id 3");
}

TEST(UnrealGroomWriter, RepeatedSuffixesStayUnique) {
    // Appending the id once would give "strands_a_5" twice.
    const std::string path = scratch("suffix.abc");
    const StrandSet two = twoStrands();
    {
        UnrealGroomWriter writer(path, "groom", "", 0.0, 1.0);
        // The third group first tries "strands_a", then "strands_a_5"; both are taken, so the id
        // is appended a second time. The null guides add no objects, which leaves three children.
        writer.writeGroups({{1, "a_5", &two, nullptr}, {2, "a", &two, nullptr}, {5, "a", &two, nullptr}});
        EXPECT_EQ(writer.frameCount(), 1u);
    }
    const ArchiveReader archive(path);
    const ObjectReader root = archive.top().child("groom");
    ASSERT_EQ(root.childCount(), 3u);
    EXPECT_EQ(root.child(0).name(), "strands_a_5");
    EXPECT_EQ(root.child(1).name(), "strands_a");
    EXPECT_EQ(root.child(2).name(), "strands_a_5_5");
}

TEST(UnrealGroomWriter, SpaceChecksAndClosedWriter) {
    UnrealGroomWriter writer(scratch("checks.abc"), "groom", "", 0.0, 1.0);
    // Axis names are case-sensitive.
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { writer.setSpace("y", 1.0); }),
              "the up axis is \"Y\" or \"Z\", not \"y\"");
    for (double cm : {0.0, -1.0, double(INFINITY), double(NAN)})
        EXPECT_EQ(errorOf<std::invalid_argument>([&] { writer.setSpace("Y", cm); }),
                  "the centimeters per unit must be positive");
    writer.close();
    // A second close is allowed, and so is changing the iridescence switch afterwards.
    writer.close();
    writer.setIridescenceAo(true);
    EXPECT_EQ(writer.frameCount(), 0u);
    EXPECT_EQ(errorOf<AlembicError>([&] { writer.writeFrame(onePoint()); }), "writer is closed");
    // The arguments are checked before the closed state: a bad axis on a closed writer is still an
    // invalid_argument, and only a valid space reaches "writer is closed".
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { writer.setSpace("X", 1.0); }),
              "the up axis is \"Y\" or \"Z\", not \"X\"");
    EXPECT_EQ(errorOf<AlembicError>([&] { writer.setSpace("Z", 1.0); }), "writer is closed");
    const std::string bad = scratch("bad_rate.abc");
    // rfind with position 0 returns 0 only if the message starts with this prefix, so the reason
    // after the colon is free to change.
    EXPECT_EQ(errorOf<AlembicError>([&] {
                  UnrealGroomWriter(bad, "groom", "", 0.0, -1.0);
              }).rfind("cannot create '" + bad + "': ", 0),
              0u);
    EXPECT_FALSE(exists(bad + ".tmp"));
}

// checkSpace needs no writer, so a caller can have a bad space refused while an archive already at
// that path keeps its bytes.
TEST(UnrealGroomWriter, RefusedSpaceIsCheckedBeforeTheArchive) {
    const std::string path = scratch("kept.abc");
    {
        UnrealGroomWriter writer(path, "groom", "", 0.0, 1.0);
        writer.writeFrame(onePoint());
    }
    auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    // Without this, two failed reads would both give an empty string and the comparison at the end
    // would pass.
    ASSERT_FALSE(before.empty());
    // What a caller with the space at hand does: check, and only then create.
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { UnrealGroomWriter::checkSpace("y", 1.0); }),
              "the up axis is \"Y\" or \"Z\", not \"y\"");
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { UnrealGroomWriter::checkSpace("Z", 0.0); }),
              "the centimeters per unit must be positive");
    EXPECT_NO_THROW(UnrealGroomWriter::checkSpace("Z", 2.54));
    EXPECT_EQ(bytes(), before);
    EXPECT_FALSE(exists(path + ".tmp"));
}

}  // namespace
}  // namespace quorvane
