#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvane {
namespace {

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
    EXPECT_EQ(Vec3f(std::nanf(""), 1, 0).normalized(), Vec3f());
    const Vec3f r = rotateAxisAngle(Vec3f(1, 0, 0), Vec3f(0, 0, 1), static_cast<float>(M_PI / 2));
    EXPECT_NEAR(r.x, 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(r.y, 1.0f);
    EXPECT_EQ(r.z, 0.0f);
    EXPECT_EQ(cross(Vec3f(1, 0, 0), Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
    EXPECT_EQ(dot(Vec3f(1, 2, 3), Vec3f(4, 5, 6)), 32.0f);
}

}  // namespace
}  // namespace quorvane
