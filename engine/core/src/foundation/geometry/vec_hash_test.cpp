/*
 * Pins the exact results of the hash functions and of keepAtDensity, then checks the vector
 * arithmetic, from plain lengths and rotations to components so large or small that their squares
 * leave the range of a float.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

// The wanted values are constants, so a change to the mixing shows here. A float is hashed by its
// bits: +0 gives the same as the integer 0, while -0 gives another value. Combining no bytes
// returns the seed, here 7.
TEST(Hash, GoldenValues) {
    struct Case {
        const char* what;
        uint64_t got;
        uint64_t want;
    };
    const Case cases[] = {
        {"hash64(0)", hash64(0), 0xE220A8397B1DCDAFull},
        {"hash64(1)", hash64(1), 0x910A2DEC89025CC1ull},
        {"hashCombine(0,0)", hashCombine(0, 0), 0x6E789E6AA1B965F4ull},
        {"hashCombineFloat(0,+0)", hashCombineFloat(0, 0.0f), 0x6E789E6AA1B965F4ull},
        {"hashCombineFloat(0,-0)", hashCombineFloat(0, -0.0f), 0xF8845BB42853955Bull},
        {"hashCombineFloat(0,1)", hashCombineFloat(0, 1.0f), 0xC3AE0184267EF988ull},
        {"hashCombineBytes(0,abc)", hashCombineBytes(0, "abc"), 0xE4D58E4EC2FA96B6ull},
        {"hashCombineString(0,abc)", hashCombineString(0, "abc"), 0xE32E673825C2B42Dull},
        {"hashCombineBytes(7,'')", hashCombineBytes(7, ""), 7},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The ids kept at a lower density stay kept at a higher one: id 3 passes at 0.5, and ids 1, 2 and
// 3 at 0.6. A NaN density keeps nothing.
TEST(Hash, KeepAtDensityDependsOnIdAlone) {
    const bool atHalf[] = {false, false, false, true};
    const bool atSixTenths[] = {false, true, true, true};
    for (uint64_t id = 0; id < 4; ++id) {
        EXPECT_EQ(keepAtDensity(id, 0.5f), atHalf[id]) << id;
        EXPECT_EQ(keepAtDensity(id, 0.6f), atSixTenths[id]) << id;
        EXPECT_TRUE(keepAtDensity(id, 1.0f));
        EXPECT_FALSE(keepAtDensity(id, 0.0f));
        EXPECT_FALSE(keepAtDensity(id, std::numeric_limits<float>::quiet_NaN()));
    }
}

TEST(Vec3f, LengthNormalizeAndRotation) {
    EXPECT_EQ(Vec3f(3, 4, 12).length(), 13.0f);
    EXPECT_EQ(Vec3f().normalized(), Vec3f());
    // A NaN component gives the zero vector, just as a zero length does, so callers can test for
    // one value.
    EXPECT_EQ(Vec3f(std::nanf(""), 1, 0).normalized(), Vec3f());
    const Vec3f r = rotateAxisAngle(Vec3f(1, 0, 0), Vec3f(0, 0, 1), static_cast<float>(M_PI / 2));
    // Only near 0, because the float nearest to pi / 2 is not exactly a quarter turn.
    EXPECT_NEAR(r.x, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    EXPECT_EQ(r.z, 0.0f);
    EXPECT_EQ(cross(Vec3f(1, 0, 0), Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
    EXPECT_EQ(dot(Vec3f(1, 2, 3), Vec3f(4, 5, 6)), 32.0f);
}

// Lengths and directions at every magnitude a float holds: a vector whose
// squares overflow or underflow is measured and turned into a unit one past
// that, while one whose squares fit keeps the plain length's bits.
TEST(Vec3f, LengthsAndDirectionsPastTheSquares) {
    // At 1e30 the squares would be about 1e61, past the float maximum of about 3.4e38; at 1e-30
    // they underflow to 0.
    for (const float scale : {1e-36f, 1e-30f, 1e-22f, 1e-19f, 1e-10f, 1.0f, 1e10f, 1e19f, 1e30f}) {
        const Vec3f v = Vec3f(3, 4, 12) * scale;
        EXPECT_NEAR(v.lengthWithoutOverflow(), 13.0 * double(scale), 1e-6 * 13.0 * double(scale)) << scale;
        const Vec3f n = v.normalized();
        EXPECT_NEAR(n.x, 3.0f / 13.0f, 1e-6f) << scale;
        EXPECT_NEAR(n.z, 12.0f / 13.0f, 1e-6f) << scale;
        // In this middle range the squares fit, so the results must match the plain formula
        // exactly.
        if (scale >= 1e-10f && scale <= 1e10f) {
            EXPECT_EQ(v.lengthWithoutOverflow(), v.length()) << scale;
            EXPECT_EQ(n, Vec3f(v.x / v.length(), v.y / v.length(), v.z / v.length())) << scale;
        }
    }
    // The reciprocal of this value overflows to infinity, so scaling by 1 / length would not give
    // a unit vector.
    const float tiniest = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(Vec3f(0, tiniest, 0).normalized(), Vec3f(0, 1, 0));
    EXPECT_EQ(Vec3f(0, -tiniest, 0).lengthWithoutOverflow(), tiniest);
    EXPECT_EQ(Vec3f().lengthWithoutOverflow(), 0.0f);
}

}  // namespace
}  // namespace quorvane
