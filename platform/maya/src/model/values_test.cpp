// Value types: statuses, texts, arrays, row-vector matrices and times.

#include <maya/MBoundingBox.h>
#include <maya/MIntArray.h>
#include <maya/MMatrix.h>
#include <maya/MPoint.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MTime.h>
#include <maya/MUuid.h>
#include <mayastandin/scene.h>

#include "model/model.h"

#include <gtest/gtest.h>

namespace {

class ValuesTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
};

TEST_F(ValuesTest, StatusCodesAndErrorsGoToTheLog) {
    MStatus ok;
    EXPECT_TRUE(ok);
    EXPECT_FALSE(!ok);
    MStatus unknown(MStatus::kUnknownParameter);
    EXPECT_FALSE(unknown);
    EXPECT_EQ(unknown, MStatus::kUnknownParameter);
    // Pins the number itself, so reordering the enum fails here even though the named comparison
    // above would still pass.
    EXPECT_EQ(MStatus::kUnknownParameter, 5);
    unknown.perror("compute");
    // With no text given, the entry ends at the line number, without a colon.
    MStatus::pAPIerror("hosts/maya/src/groom_shape", 68);
    const auto perrors = mayastandin::messagesOf("perror");
    ASSERT_EQ(perrors.size(), 2u);
    EXPECT_EQ(perrors[0], "compute: Unknown parameter");
    EXPECT_EQ(perrors[1], "API error detected in hosts/maya/src/groom_shape at line 68");
}

TEST_F(ValuesTest, StringsSplitAndSubstring) {
    MString s("a,b,,c");
    MStringArray parts;
    s.split(',', parts);
    ASSERT_EQ(parts.length(), 3u);
    // The empty piece between the two commas is dropped, which puts "c" at index 2 rather than 3.
    EXPECT_EQ(parts[2], "c");
    EXPECT_EQ(MString("hello").substring(1, 3), "ell");
    EXPECT_EQ(MString("x") + 2, "x2");
    EXPECT_TRUE(MString("12").isInt());
    EXPECT_FALSE(MString("1.5x").isDouble());
}

TEST_F(ValuesTest, ArraysKeepOrder) {
    MIntArray a;
    a.append(3);
    a.append(5);
    // The value comes first and the index second: 4 goes in at index 1, giving 3, 4, 5.
    a.insert(4, 1);
    ASSERT_EQ(a.length(), 3u);
    EXPECT_EQ(a[1], 4);
    // Index 7 lies past the three elements, so the removal must report failure.
    EXPECT_FALSE(a.remove(7));
}

TEST_F(ValuesTest, MatricesActOnRowVectors) {
    MMatrix translate;
    // With row vectors the translation sits in the last row, not the last column.
    translate[3][0] = 1.0;
    translate[3][1] = 2.0;
    MMatrix scale;
    scale[0][0] = scale[1][1] = scale[2][2] = 2.0;
    // Row vectors: scale first, then translate.
    const MPoint p = MPoint(1.0, 1.0, 1.0) * (scale * translate);
    // Scaling gives (2, 2, 2), then the move by (1, 2, 0) gives (3, 4, 2). The opposite order
    // would give (4, 6, 2), so this catches a swapped product.
    EXPECT_EQ(p, MPoint(3.0, 4.0, 2.0));
    // A vector is a direction, so the translation must leave it unchanged, unlike the point above.
    const MVector v = MVector(1.0, 0.0, 0.0) * translate;
    EXPECT_EQ(v, MVector(1.0, 0.0, 0.0));
    EXPECT_TRUE((scale * translate * (scale * translate).inverse()).isEquivalent(MMatrix::identity, 1e-12));
    // The three scale factors multiply to 2 * 2 * 2 = 8, and the last diagonal element adds a
    // factor of 1.
    EXPECT_DOUBLE_EQ(scale.det4x4(), 8.0);
    MBoundingBox box(MPoint(0, 0, 0), MPoint(1, 1, 1));
    box.transformUsing(translate);
    EXPECT_EQ(box.min(), MPoint(1, 2, 0));
}

TEST_F(ValuesTest, TimesConvertWithExactRates) {
    struct Case {
        MTime::Unit unit;
        double frame;
        double seconds;
    };
    // The fractional rates use a whole second's nominal frames: 24 frames at 24000/1001 last 1.001
    // seconds, where a rate rounded to 24 would give 1.
    const Case cases[] = {{MTime::k29_97FPS, 30.0, 1.001}, {MTime::k23_976FPS, 24.0, 1.001},
                          {MTime::kFilm, 12.0, 0.5},       {MTime::kNTSCFrame, 15.0, 0.5},
                          {MTime::kPALFrame, 50.0, 2.0},   {MTime::k59_94FPS, 60.0, 1.001}};
    // Each case runs both ways, to seconds and back to frames, and prints its unit on failure.
    for (const Case& c : cases) {
        EXPECT_NEAR(MTime(c.frame, c.unit).as(MTime::kSeconds), c.seconds, 1e-12) << c.unit;
        EXPECT_NEAR(MTime(c.seconds, MTime::kSeconds).as(c.unit), c.frame, 1e-9) << c.unit;
    }
    EXPECT_EQ(MTime::uiUnit(), MTime::kFilm);
    EXPECT_TRUE(MTime::setUIUnit(MTime::k29_97FPS));
    EXPECT_EQ(MTime::uiUnit(), MTime::k29_97FPS);
    EXPECT_FALSE(MTime::setUIUnit(MTime::kInvalid));
    // The unit was changed to 29.97 above, so this shows that a reset brings film back.
    mayastandin::reset();
    EXPECT_EQ(MTime::uiUnit(), MTime::kFilm);
}

TEST_F(ValuesTest, UuidTextRoundTrips) {
    const MUuid id(MString("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_TRUE(id.valid());
    // The input is in upper case because asString writes upper-case digits; lower-case input would
    // come back changed.
    EXPECT_EQ(id.asString(), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_FALSE(MUuid().valid());
}

}  // namespace
