/*
 * Checks the orientation field against synthetic pictures whose direction is known by
 * construction, and pins its exact output with hashes. The stripe tests allow a small angle error,
 * while the golden tests chain angle, confidence and vectors into one hash, so a single changed
 * bit fails them. Other tests cover the limits on the settings, the border fade, the quantile
 * selection, the weak-pixel fill, sampling, pictures and curl measures. The helpers at the top
 * build stripes and masks and compare directions without regard to their sign.
 */
#include <quorvane/photos/orientation_field.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/image/png.h>

#include "image/image_test_support.h"
#include "photos/field/orientation_filters.h"

#include <gtest/gtest.h>

// AddressSanitizer, ThreadSanitizer, MemorySanitizer and HWAddressSanitizer
// replace operator new with one that dies on an impossible size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define QV_ALLOCATOR_ABORTS_ON_HUGE_SIZES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
#define QV_ALLOCATOR_ABORTS_ON_HUGE_SIZES 1
#endif
#endif
#ifndef QV_ALLOCATOR_ABORTS_ON_HUGE_SIZES
#define QV_ALLOCATOR_ABORTS_ON_HUGE_SIZES 0
#endif

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>

namespace quorvane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Stripes whose strands run at theta (from +u toward +v), period 4 across.
RefImage stripes(int w, int h, double thetaDegrees) {
    const double t = thetaDegrees * kPi / 180.0;
    RefImage im;
    im.width = w;
    im.height = h;
    im.channels = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The distance across the strands. At 0 degrees it is y + 0.5 alone, so rows are
            // constant and the strands run along +u; at 90 degrees only x counts.
            const double across = (y + 0.5) * std::cos(t) - (x + 0.5) * std::sin(t);
            im.pixels.push_back(float(0.5 + 0.5 * std::cos(2.0 * kPi * across / 4.0)));
        }
    return im;
}

// A mask that is hair everywhere is not the same as no mask: it still switches on the border fade.
RefImage fullMask(int w, int h) {
    RefImage m;
    m.width = w;
    m.height = h;
    m.channels = 1;
    m.pixels.assign(std::size_t(w) * h, 1.0f);
    return m;
}

// Directions repeat after half a turn. For 175 and 5 degrees the difference is 170, and the
// smaller of 170 and 180 - 170 gives the true gap of 10.
double angleGap(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), kPi);
    return std::min(d, kPi - d);
}

// The largest gap to theta over the central half and the median confidence.
void centralStats(const OrientationField& f, double theta, double& worst, float& medianConfidence) {
    worst = 0.0;
    std::vector<float> conf;
    // Leaves out the outer quarter on each side, where the filters read clamped border pixels and
    // the direction is less exact.
    for (int y = f.height / 4; y < 3 * f.height / 4; ++y)
        for (int x = f.width / 4; x < 3 * f.width / 4; ++x) {
            const std::size_t p = std::size_t(y) * f.width + x;
            worst = std::max(worst, angleGap(f.angle[p], theta));
            conf.push_back(f.confidence[p]);
        }
    medianConfidence = medianOf(conf);
}

// The sizes are compared first, so memcmp is not reached for fields of different shape. The
// vectors compare by bytes, where 0 and -0 differ too.
bool sameBits(const OrientationField& a, const OrientationField& b) {
    return a.width == b.width && a.height == b.height && a.angle == b.angle && a.confidence == b.confidence &&
           std::memcmp(a.vectors.data(), b.vectors.data(), a.vectors.size() * sizeof(float)) == 0;
}

TEST(OrientationField, StripesGiveTheirDirection) {
    testing::ScratchDir dir;
    const std::string pictures = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/orientation_pictures";
    std::filesystem::create_directories(pictures);
    for (double degrees : {0.0, 30.0, 90.0, 150.0}) {
        SCOPED_TRACE(degrees);
        const double theta = degrees * kPi / 180.0;
        const RefImage im = stripes(128, 128, degrees);
        const OrientationField f = orientationField(im, RefImage{}, {});
        ASSERT_EQ(f.width, 128);
        double worst = 0.0;
        float conf = 0.0f;
        centralStats(f, theta, worst, conf);
        // The allowed error is about 2.8 degrees.
        EXPECT_LT(worst, kPi / 64);
        EXPECT_GT(conf, 0.9f);
        float dx, dy, s;
        ASSERT_TRUE(f.sample(64.0f, 64.0f, dx, dy, s));
        // The sampled direction may point either way along the strand, so it goes through angleGap
        // and not a plain difference.
        EXPECT_LT(angleGap(std::atan2(dy, dx), theta), kPi / 64);

        // The same stripes as an 8-bit PNG read back through the texture cache.
        std::vector<uint8_t> bytes;
        // Rounding to 8 bits moves a pixel by up to half a step of 1/255, so the two fields are
        // compared by angle and not by bits.
        for (float v : im.pixels) bytes.push_back(uint8_t(std::lround(v * 255.0f)));
        // The file name is the same for all four directions. An old picture kept from the round
        // before would show up as a gap of 30 degrees or more.
        const std::string path = dir.file("stripes.png");
        writePngFile(path, 128, 128, 1, bytes);
        const OrientationField g = orientationField(loadRefImage(path, 1), RefImage{}, {});
        for (int y = 32; y < 96; ++y)
            for (int x = 32; x < 96; ++x) {
                const std::size_t p = std::size_t(y) * 128 + x;
                ASSERT_LT(angleGap(g.angle[p], f.angle[p]), kPi / 64) << x << "," << y;
            }
        // These pictures are for looking at and are not compared with anything.
        writePngFile(pictures + "/stripes_" + std::to_string(int(degrees)) + ".png", 128, 128, 3,
                     orientationFieldPicture(g, true));
    }
}

// Takes the running hash as an argument so that several arrays can be chained, which makes their
// order part of the result. The bits are copied out of the float, so -0 and 0 hash differently.
uint64_t bitsHash(const std::vector<float>& values, uint64_t h) {
    for (float f : values) {
        uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// Pins every output bit, so a faster path shows when it changes a result.
TEST(OrientationField, GoldenBits) {
    RefImage im;
    im.width = 300;
    im.height = 260;
    im.channels = 1;
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 300; ++x) {
            // The slant depends on x, so the stripe direction drifts across the picture and more
            // than one filter gets to win.
            const double a = (y + 0.5) * std::cos(0.3 + 0.001 * x) - (x + 0.5) * std::sin(0.3);
            im.pixels.push_back(float(0.5 + 0.4 * std::cos(2 * kPi * a / 4.5) + 0.05 * std::sin(x * 0.37 + y * 0.11)));
        }
    RefImage mask;
    mask.width = 50;
    mask.height = 40;
    mask.channels = 1;
    // The mask is 50 by 40 for a photo of 300 by 260, so it also has to be stretched, by 6 across
    // and 6.5 down. Nine of 13 remainders pass the test, which scatters hair and backdrop finely.
    for (int i = 0; i < 2000; ++i) mask.pixels.push_back((i * 7) % 13 > 3 ? 1.0f : 0.0f);
    // The first value belongs to the run without a mask, the second to the run with it.
    const uint64_t expected[2] = {0x35eba31d89578122ull, 0x8d358284a6c8c4b3ull};
    for (int with = 0; with < 2; ++with) {
        const OrientationField f = orientationField(im, with ? mask : RefImage{}, {});
        // The innermost call runs first, so the order is angle, confidence, vectors. On failure
        // the new hash is printed in hex, the form used in the table.
        const uint64_t h = bitsHash(f.vectors, bitsHash(f.confidence, bitsHash(f.angle, 1469598103934665603ull)));
        EXPECT_EQ(h, expected[with]) << std::hex << h;
    }
    // Odd sizes, a bank that is not a multiple of the register block, four
    // levels, and a photo with non-finite pixels (whose full-size level then
    // blends its neighbours like the coarser ones).
    struct Case {
        int w, h, orientations, scales;
        float wavelength;
        bool poisoned;
        uint64_t expected[2];
    };
    const Case cases[] = {
        {97, 61, 20, 4, 3.0f, false, {0xdbd0838510b7393dull, 0xee04011835f9a459ull}},
        {97, 61, 32, 3, 4.0f, true, {0x3d5d9caa30999c56ull, 0x50d8351cef0f0273ull}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientations);
        RefImage small;
        small.width = c.w;
        small.height = c.h;
        small.channels = 1;
        // Cuts the top left corner out of the larger picture, so the source rows are still 300
        // apart.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) small.pixels.push_back(im.pixels[std::size_t(y) * 300 + x]);
        if (c.poisoned) {
            // One NaN lies well inside the picture, at column 40 and row 30, and one infinity
            // close to the top right corner, at column 90 and row 5.
            small.pixels[std::size_t(30) * c.w + 40] = std::numeric_limits<float>::quiet_NaN();
            small.pixels[std::size_t(5) * c.w + 90] = std::numeric_limits<float>::infinity();
        }
        OrientationFieldSettings s;
        s.orientations = c.orientations;
        s.scales = c.scales;
        s.wavelength = c.wavelength;
        for (int with = 0; with < 2; ++with) {
            const OrientationField f = orientationField(small, with ? mask : RefImage{}, s);
            const uint64_t h = bitsHash(f.vectors, bitsHash(f.confidence, bitsHash(f.angle, 1469598103934665603ull)));
            EXPECT_EQ(h, c.expected[with]) << std::hex << h << " mask " << with;
        }
    }
}

// The parallel selection the field's thresholds use against the plain one.
TEST(OrientationField, FloorQuantileSelectsAsQuantileOf) {
    // The seed is fixed, so a failing trial number comes back on the next run with the same
    // standard library.
    std::mt19937 rng(7);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        // The first four trials hold 0, 1, 2 and 3 values to reach empty and tiny selections. The
        // rest go up to 199999.
        const std::size_t count = trial < 4 ? std::size_t(trial) : std::size_t(rng() % 200000);
        std::vector<float> values(2 * count);
        std::vector<uint8_t> mask(count);
        std::uniform_real_distribution<float> u(-0.5f, 2.0f);
        for (std::size_t i = 0; i < count; ++i) {
            const uint32_t pick = rng() % 100;
            // Besides plain numbers the mix has NaN, both zeros and infinity, and a fifth of the
            // values are one of 0, 0.25, 0.5, 0.75 and 1, so ties are frequent. Only even slots
            // are filled: reading an odd one would bring in a stray 0.
            values[2 * i] = pick < 3    ? nan
                            : pick < 6  ? -0.0f
                            : pick < 9  ? 0.0f
                            : pick < 10 ? inf
                            : pick < 30 ? float(rng() % 5) * 0.25f
                                        : u(rng);
            // Every third trial keeps all values, the others about three in four.
            mask[i] = (trial % 3 == 0) || rng() % 4 != 0;
        }
        std::vector<float> picked;
        for (std::size_t i = 0; i < count; ++i)
            if (mask[i]) picked.push_back(values[2 * i]);
        for (double q : {0.0, 0.5, 0.75, 0.9, 1.0}) {
            float expected = quantileOf(picked, q);
            // Written as a negated comparison so that a NaN falls to the floor as well as a small
            // or negative value.
            if (!(expected > 1e-6f)) expected = 1e-6f;
            const float got = floorQuantile(values.data(), 2, mask.data(), count, q, 1e-6f);
            ASSERT_EQ(std::memcmp(&got, &expected, 4), 0) << q << " " << got << " " << expected;
        }
    }
}

TEST(OrientationField, FullMaskFadesTheBorder) {
    const RefImage im = stripes(64, 48, 90.0);
    // Fill and smoothing are off because they would mix neighbouring pixels, and the exact product
    // checked below would no longer hold.
    const OrientationFieldSettings plain = [] {
        OrientationFieldSettings s;
        s.fillWeak = false;
        s.smoothSigma = 0.0f;
        return s;
    }();
    const OrientationField free = orientationField(im, RefImage{}, plain);
    const OrientationField masked = orientationField(im, fullMask(64, 48), plain);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::size_t p = std::size_t(y) * 64 + x;
            // A full mask has no backdrop pixel, so the fade distance is simply the distance to
            // the image edge, counted from 1.
            const int d = std::min(std::min(x + 1, y + 1), std::min(64 - x, 48 - y));
            // The 4 is the fade's length in pixels under the default settings. It must follow if
            // the default fade or wavelength changes.
            const float k = std::clamp((float(d) - 1.0f) / 4.0f, 0.0f, 1.0f);
            ASSERT_EQ(masked.confidence[p], k < 1.0f ? free.confidence[p] * k : free.confidence[p]) << x << "," << y;
        }
    EXPECT_EQ(masked.confidence[20 * 64], 0.0f);
    // Column 4 has distance 5, the first to keep its full confidence, while column 0 above has
    // distance 1 and keeps none.
    EXPECT_GT(masked.confidence[20 * 64 + 4], 0.5f);
    // The defaults fill and smooth on top; the border still starts at nothing
    // in confidence.
    const OrientationField full = orientationField(im, fullMask(64, 48), {});
    // The fill may give a border pixel a vector again, but it leaves the confidence alone, so the
    // corner stays at 0.
    EXPECT_EQ(full.confidence[0], 0.0f);
}

TEST(OrientationField, SettingsBelowTheirFloorsAndThreadCounts) {
    const RefImage im = stripes(40, 36, 30.0);
    OrientationFieldSettings two;
    two.orientations = 2;
    two.scales = 0;
    OrientationFieldSettings four;
    four.orientations = 4;
    four.scales = 1;
    // The counts 2 and 0 are raised to 4 and 1, so both calls run the same work and must agree
    // exactly.
    EXPECT_TRUE(sameBits(orientationField(im, RefImage{}, two), orientationField(im, RefImage{}, four)));

    RefImage mask = fullMask(20, 18);
    // Clears the top 6 of 18 mask rows. Stretched over 36 photo rows that makes the top 12
    // backdrop, which the zero checks on the first pixel rely on.
    for (int i = 0; i < 20 * 6; ++i) mask.pixels[i] = 0.0f;
    // The thread count is shared by the whole program, so it is saved here and put back before the
    // comparison; otherwise later tests would run with a changed count.
    const std::size_t before = threadCount();
    setThreadCount(1);
    const OrientationField one = orientationField(im, mask, {});
    setThreadCount(0);
    const OrientationField all = orientationField(im, mask, {});
    setThreadCount(before);
    EXPECT_TRUE(sameBits(one, all));
    // Outside the mask everything is zero.
    EXPECT_EQ(one.angle[0], 0.0f);
    EXPECT_EQ(one.vectors[1], 0.0f);

    const OrientationField empty = orientationField(RefImage{}, RefImage{}, {});
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.vectors.empty());
    float dx, dy, s;
    // A field without pixels answers false to a sample and does not read its empty arrays.
    EXPECT_FALSE(empty.sample(0.0f, 0.0f, dx, dy, s));
}

TEST(OrientationField, BadWavelengths) {
    const RefImage im = stripes(16, 16, 0.0);
    // Both 1e30 and infinity are also far past the size limit, yet they must give this message:
    // the check for a usable number runs before the one against the image.
    for (float w :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::infinity()}) {
        OrientationFieldSettings s;
        s.wavelength = w;
        try {
            orientationField(im, RefImage{}, s);
            ADD_FAILURE() << w;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "orientationField: the wavelength must be a positive number");
        }
    }
}

// Past half the image's larger side (or 4 on a thumbnail) the filters would
// mostly read the clamped border, at a cost growing with the wavelength
// squared.
TEST(OrientationField, WavelengthsPastHalfTheImageAreRefused) {
    const RefImage im = stripes(24, 16, 0.0);
    OrientationFieldSettings s;
    s.orientations = 4;
    s.scales = 1;
    // The larger side is 24, so the limit is 12. The first value lies just above it, and 12 itself
    // is accepted further down.
    for (float w : {12.001f, 100.0f, 1e4f, 1e9f}) {
        s.wavelength = w;
        try {
            orientationField(im, RefImage{}, s);
            ADD_FAILURE() << w;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "orientationField: the wavelength must be at most 4 or half the image's larger side");
        }
    }
    s.wavelength = 12.0f;
    const OrientationField largest = orientationField(im, RefImage{}, s);
    EXPECT_EQ(largest.width, 24);
    for (float v : largest.vectors) ASSERT_TRUE(std::isfinite(v));
    // An image of no pixels has nothing to filter and is not refused; a
    // thumbnail still takes wavelengths up to 4.
    EXPECT_EQ(orientationField(RefImage{}, RefImage{}, s).width, 0);
    // Half of 6 is only 3, but the limit never falls below 4, so 4 passes and 4.01 is refused.
    const RefImage thumbnail = stripes(6, 5, 0.0);
    s.wavelength = 4.0f;
    EXPECT_EQ(orientationField(thumbnail, RefImage{}, s).width, 6);
    s.wavelength = 4.01f;
    EXPECT_THROW(orientationField(thumbnail, RefImage{}, s), std::invalid_argument);
}

TEST(OrientationField, CountsPastTheBankAreRefused) {
    const RefImage small = stripes(16, 16, 0.0);
    OrientationFieldSettings s;
    // The largest allowed count must still work, and one more must fail.
    s.orientations = kMaxOrientations;
    s.scales = 1;
    EXPECT_EQ(orientationField(small, RefImage{}, s).width, 16);
    for (int32_t count : {kMaxOrientations + 1, 100000, 1 << 28}) {
        s.orientations = count;
        try {
            orientationField(small, RefImage{}, s);
            ADD_FAILURE() << count;
        } catch (const std::invalid_argument& e) {
            // The number in the text comes from kMaxOrientations, so changing that constant means
            // changing this line too.
            EXPECT_STREQ(e.what(), "orientationField: the orientation count must be at most 256");
        }
    }
}

TEST(OrientationField, HugeOrientationCountsThrow) {
#if QV_ALLOCATOR_ABORTS_ON_HUGE_SIZES
    // The sanitizers' operator new reports an impossible size and aborts
    // instead of throwing, whatever allocator_may_return_null says.
    GTEST_SKIP() << "needs the plain allocator";
#endif
    // 64 × 64 × 2^28 responses: 2^40 floats, far beyond any memory.
    const RefImage big = stripes(64, 64, 0.0);
    // Calls the filter bank directly, because orientationField would refuse this count before
    // asking for memory.
    const std::vector<uint8_t> hair(64 * 64, 1);
    bool refused = false;
    try {
        // The size can be rejected by the vector or by the allocator, so both exception types
        // count as a refusal.
        gaborResponses(big, hair, 1 << 28, 4.0f);
    } catch (const std::bad_alloc&) {
        refused = true;
    } catch (const std::length_error&) {
        refused = true;
    }
    EXPECT_TRUE(refused);
}

TEST(OrientationField, WeakPixelsFillFromConfidentNeighbours) {
    // The two values sit on either side of the default threshold: exactly 0.2 is still strong
    // enough and stays, 0.19 is weak and gets filled.
    for (float c : {0.2f, 0.19f}) {
        OrientationField f;
        f.width = 21;
        f.height = 21;
        f.angle.assign(441, 0.0f);
        f.confidence.assign(441, 1.0f);
        f.vectors.assign(882, 0.0f);
        for (std::size_t i = 0; i < 441; ++i) f.vectors[2 * i] = 1.0f;
        const std::size_t centre = 10 * 21 + 10;
        f.confidence[centre] = c;
        // The centre's doubled vector points along (0, 1) while its neighbours have (1, 0), so a
        // filled pixel is easy to tell from one left alone.
        f.vectors[2 * centre] = 0.0f;
        f.vectors[2 * centre + 1] = c;
        detail::fillWeakVectors(f, std::vector<uint8_t>(441, 1), OrientationFieldSettings{});
        if (c == 0.2f) {
            EXPECT_EQ(f.vectors[2 * centre], 0.0f);
            EXPECT_EQ(f.vectors[2 * centre + 1], 0.2f);
        } else {
            EXPECT_GT(f.vectors[2 * centre], 0.9f);
            EXPECT_LT(std::fabs(f.vectors[2 * centre + 1]), 0.01f);
            // Only the vector is rebuilt from the neighbours. The confidence still says how weak
            // the pixel was.
            EXPECT_EQ(f.confidence[centre], 0.19f);
        }
        // A confident pixel far from the centre must come through unchanged.
        EXPECT_EQ(f.vectors[0], 1.0f);
    }
}

TEST(OrientationField, SamplingAndPicture) {
    OrientationField f;
    f.width = 3;
    f.height = 1;
    // An angle just under pi is almost the same strand direction as 0, so both must come out red
    // and the hue has to wrap there.
    const float below = std::nextafter(float(kPi), 0.0f);
    f.angle = {0.0f, below, 1.0f};
    f.confidence = {1.0f, 1.0f, 0.0f};
    // Directions 0 and 90 degrees in doubled form, then nothing.
    f.vectors = {0.5f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f};
    // The third pixel has confidence 0 and turns black whatever its angle is.
    const std::vector<uint8_t> pic = orientationFieldPicture(f, false);
    EXPECT_EQ(pic, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0, 0}));
    // With vectors the brightness comes from their length: 0.5 * 255 = 127.5, rounded up to 128.
    const std::vector<uint8_t> fromVectors = orientationFieldPicture(f, true);
    // 90 degrees is half way round the hue circle: cyan.
    EXPECT_EQ(fromVectors, (std::vector<uint8_t>{128, 0, 0, 0, 255, 255, 0, 0, 0}));

    float dx, dy, s;
    ASSERT_TRUE(f.sample(0.0f, 0.0f, dx, dy, s));
    // The direction has unit length although the vector is only 0.5 long; the length comes back
    // separately as the strength.
    EXPECT_EQ(dx, 1.0f);
    EXPECT_EQ(s, 0.5f);
    // The doubled vector (-1, 0) stands at 180 degrees, and halving that gives 90, hence dy near
    // 1.
    ASSERT_TRUE(f.sample(1.5f, 0.5f, dx, dy, s));
    EXPECT_NEAR(dy, 1.0f, 1e-6f);
    // This lands on the third pixel, whose vector is zero. Sampling still succeeds there and falls
    // back to the direction +u.
    ASSERT_TRUE(f.sample(2.9f, 0.5f, dx, dy, s));
    EXPECT_EQ(dx, 1.0f);
    EXPECT_EQ(dy, 0.0f);
    // The valid range includes 0 but not the width itself, and negative positions are outside.
    EXPECT_FALSE(f.sample(3.0f, 0.5f, dx, dy, s));
    EXPECT_FALSE(f.sample(1.0f, -0.1f, dx, dy, s));
}

TEST(OrientationField, FlowAndCurls) {
    const RefImage im = stripes(128, 128, 30.0);
    const OrientationField field = orientationField(im, RefImage{}, {});
    const OrientationField flow = smoothOrientationField(field, RefImage{}, 0.02f * 128.0f);
    // Smoothing for the flow changes the vectors only, so the angles must match exactly.
    EXPECT_EQ(flow.angle, field.angle);
    float dx, dy, s;
    ASSERT_TRUE(flow.sample(64.0f, 64.0f, dx, dy, s));
    EXPECT_LT(angleGap(std::atan2(dy, dx), kPi / 6), kPi / 64);
    // Measured against itself, a field has no deviation from its flow, so profiles are found but
    // none of them is periodic.
    const CurlMeasures same = measureCurls(field, field, RefImage{});
    EXPECT_GT(same.profiles, 0);
    EXPECT_EQ(same.periodicShare, 0.0f);
    EXPECT_EQ(same.period, 0.0f);

    // A mask with no hair zeroes the flow.
    RefImage none = fullMask(4, 4);
    std::fill(none.pixels.begin(), none.pixels.end(), 0.0f);
    const OrientationField bare = smoothOrientationField(field, none, 2.0f);
    // Compared with zeros of its own length, so the check holds whatever size the result has.
    EXPECT_EQ(bare.vectors, std::vector<float>(bare.vectors.size(), 0.0f));

    const RefImage small = stripes(10, 10, 0.0);
    const OrientationField tiny = orientationField(small, RefImage{}, {});
    // A picture of 10 by 10 is too small to yield a single profile, and the count must then be 0
    // rather than an error.
    EXPECT_EQ(measureCurls(tiny, tiny, RefImage{}).profiles, 0);
}

TEST(OrientationField, CurlsFindAWavingDirection) {
    // A field whose direction waves ±0.3 rad with period 16 along a flow along +u.
    OrientationField field;
    field.width = 160;
    field.height = 64;
    const std::size_t n = 160 * 64;
    field.angle.assign(n, 0.0f);
    field.confidence.assign(n, 1.0f);
    field.vectors.resize(2 * n);
    // Copies the size, angles and confidences; the loop then sets the flow's vectors to plain +u.
    OrientationField flow = field;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 160; ++x) {
            const std::size_t p = std::size_t(y) * 160 + x;
            // The wave goes through ten full periods over the 160 columns. The angle is doubled
            // when stored, yet the amplitude expected below is 0.3, the peak swing of the real
            // angle.
            const double a = 0.3 * std::sin(2.0 * kPi * (x + 0.5) / 16.0);
            field.vectors[2 * p] = float(std::cos(2 * a));
            field.vectors[2 * p + 1] = float(std::sin(2 * a));
            flow.vectors[2 * p] = 1.0f;
            flow.vectors[2 * p + 1] = 0.0f;
        }
    const CurlMeasures c = measureCurls(field, flow, RefImage{});
    EXPECT_GT(c.profiles, 0);
    EXPECT_GT(c.periodicShare, 0.9f);
    // The period must be exact, while the amplitude may differ by 0.02.
    EXPECT_EQ(c.period, 16.0f);
    EXPECT_NEAR(c.amplitude, 0.3f, 0.02f);
}

// A photo wider than the fills' column blocks, with hair in its middle only,
// so the backdrop's far sums and the blocks' edges are both reached.
TEST(OrientationField, GoldenBitsOfAWidePhoto) {
    RefImage im;
    im.width = 1300;
    im.height = 48;
    im.channels = 1;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            const double a = (y + 0.5) * std::cos(0.9 + 0.0007 * x) - (x + 0.5) * std::sin(0.9);
            im.pixels.push_back(float(0.5 + 0.4 * std::cos(2 * kPi * a / 4.0) + 0.05 * std::sin(x * 0.23 + y * 0.41)));
        }
    RefImage mask;
    mask.width = 130;
    mask.height = 12;
    mask.channels = 1;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x) {
            // The ellipse covers mask columns 40 to 100, and one mask column spans 10 photo
            // columns, so the main body of hair lies at about 400 to 1000. The second condition
            // adds scattered single hair pixels, about one in 17, outside it too.
            const double u = (x - 70.0) / 30.0, v = (y - 6.0) / 5.0;
            mask.pixels.push_back(u * u + v * v <= 1.0 || (x * 5 + y * 3) % 17 == 0 ? 1.0f : 0.0f);
        }
    OrientationFieldSettings s;
    s.scales = 3;
    // A threshold above the default makes more pixels count as weak, so the fill has more to do.
    s.minConfidence = 0.5f;
    const uint64_t expected[2] = {0x0605398895fa17cfull, 0x6fbdbeb89c747d2bull};
    for (int with = 0; with < 2; ++with) {
        const OrientationField f = orientationField(im, with ? mask : RefImage{}, s);
        const uint64_t h = bitsHash(f.vectors, bitsHash(f.confidence, bitsHash(f.angle, 1469598103934665603ull)));
        EXPECT_EQ(h, expected[with]) << std::hex << h << " mask " << with;
    }
}

}  // namespace
}  // namespace quorvane
