/*
 * Reads images into interleaved floats, converts, resizes and crops them, tests masks, and does
 * the pinhole maths of a camera. sampleImage is the shared core: enlarging, insideMask and
 * maskBytes all read through it, so they agree that pixel centres lie at half-integers and that
 * the edge pixels extend outwards. The image functions return new buffers and leave their input
 * alone. An image that is not valid gives zeros when read, but as a mask it lets everything
 * through.
 */
#include <quorvane/photos/reference_image.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

// A negative size counts as zero; cast directly to an unsigned type it would ask for an enormous
// buffer.
std::size_t valueCount(int32_t width, int32_t height, int32_t channels) {
    // In 64 bits: large photos times channels pass 2^31.
    return std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * std::size_t(std::max(channels, 0));
}

// x clamped into [0, hi]; NaN counts as 0 so it never reaches an integer.
float clampCoordinate(float x, float hi) {
    // Written as a negation because NaN fails every comparison: testing x < 0 would let it through
    // to the integer cast.
    if (!(x >= 0.0f)) return 0.0f;
    return x > hi ? hi : x;
}

}  // namespace

// The camera looks against its third axis, hence the minus sign in the depth. With no principal
// offset, width 200 and focal length 100, a point 1 to the right and 5 ahead lands at u = 100 +
// 100 · 1 / 5 = 120.
bool ReferenceCamera::project(const Vec3d& point, double& u, double& v, double* depth) const {
    const Vec3d d = point - position;
    const double z = -dot(d, rotation.column(2));
    // Points behind the camera or in its plane are refused before the division, and u, v and depth
    // keep their old values.
    if (z <= 1e-9) return false;
    u = width / 2 + principalX + focalPx * dot(d, rotation.column(0)) / z;
    // Rows count downwards while the camera's second axis points up, so this term is subtracted.
    v = height / 2 + principalY - focalPx * dot(d, rotation.column(1)) / z;
    if (depth) *depth = z;
    return true;
}

// Throws at the first number that does not fit; which is put in front of the message so that the
// caller can tell cameras apart.
void checkCameraNumbers(const ReferenceCamera& c, const std::string& which, FocalLength focal) {
    // The pixel maths runs in single precision: a focal length past its
    // range would project every point to infinity.
    const double largest = double(std::numeric_limits<float>::max());
    // The comparisons are phrased so that NaN fails them. Only FocalLength::Positive rules out
    // zero and negative values.
    const bool fits = focal == FocalLength::Positive ? c.focalPx > 0.0 && c.focalPx <= largest
                                                     : c.focalPx >= -largest && c.focalPx <= largest;
    if (!fits)
        throw std::invalid_argument(which + "camera focal length is not a positive finite number");
    if (!std::isfinite(c.position.x) || !std::isfinite(c.position.y) || !std::isfinite(c.position.z))
        throw std::invalid_argument(which + "camera position is not finite");
    for (double v : c.rotation.m)
        if (!std::isfinite(v)) throw std::invalid_argument(which + "camera rotation is not finite");
    // So does a size or principal point past it: every pixel would be one.
    const auto inRange = [largest](double v) { return v >= -largest && v <= largest; };
    if (!inRange(c.width)) throw std::invalid_argument(which + "camera width is not finite");
    if (!inRange(c.height)) throw std::invalid_argument(which + "camera height is not finite");
    if (!inRange(c.principalX) || !inRange(c.principalY))
        throw std::invalid_argument(which + "camera principal point is not finite");
}

// Everything measured in pixels scales together, so a projected point moves from (u, v) to (s · u,
// s · v). The pose stays as it is, and so does the depth.
ReferenceCamera ReferenceCamera::scaled(double s) const {
    ReferenceCamera c = *this;
    c.focalPx *= s;
    c.width *= s;
    c.height *= s;
    c.principalX *= s;
    c.principalY *= s;
    return c;
}

// The principal point is an offset from the image centre, so it is worked out again for the new
// centre. With width 1920, principalX 3.5, x0 = 100 and w = 640 it becomes 960 + 3.5 − 100 − 320 =
// 543.5; a point on the axis then lands at 320 + 543.5 = 863.5, which is 100 less than before.
ReferenceCamera ReferenceCamera::cropped(double x0, double y0, double w, double h) const {
    ReferenceCamera c = *this;
    c.width = w;
    c.height = h;
    c.principalX = width / 2 + principalX - x0 - w / 2;
    c.principalY = height / 2 + principalY - y0 - h / 2;
    return c;
}

RefImage loadRefImage(const std::string& path, int channels) {
    if (channels != 1 && channels != 3 && channels != 4)
        throw std::invalid_argument("loadRefImage: channels is 1, 3 or 4");
    const std::shared_ptr<const Texture> texture = loadTexture(path);
    const Texture::Image* image = texture ? texture->image().get() : nullptr;
    // A texture can load and still have no single image to offer, as with a pattern of tiles.
    if (!image || image->width <= 0 || image->height <= 0) throw TextureError("cannot read the image " + path);
    RefImage out;
    out.width = image->width;
    out.height = image->height;
    out.channels = channels;
    const std::size_t n = std::size_t(image->width) * std::size_t(image->height);
    out.pixels.resize(n * std::size_t(channels));
    const float* src = image->pixels.data();
    float* dst = out.pixels.data();
    for (std::size_t i = 0; i < n; ++i) {
        // The texture holds four floats per pixel whatever was asked for, so the source steps by 4
        // and the output by channels.
        const float* p = src + 4 * i;
        if (channels == 1) {
            // Alpha stays out of this mean, unlike in greyImage, which averages every channel it
            // is given.
            dst[i] = (p[0] + p[1] + p[2]) / 3.0f;
        } else {
            for (int c = 0; c < channels; ++c) dst[i * std::size_t(channels) + std::size_t(c)] = p[c];
        }
    }
    return out;
}

RefImage greyImage(const RefImage& image) {
    RefImage out;
    out.width = image.width;
    out.height = image.height;
    out.channels = 1;
    const std::size_t n = valueCount(image.width, image.height, 1);
    out.pixels.assign(n, 0.0f);
    if (image.channels <= 0) return out;
    const std::size_t ch = std::size_t(image.channels);
    // A buffer shorter than its size promises is read only as far as whole pixels go; the rest of
    // the result stays 0.
    const std::size_t have = std::min(n, image.pixels.size() / ch);
    for (std::size_t i = 0; i < have; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < ch; ++c) sum += image.pixels[i * ch + c];
        out.pixels[i] = sum / float(ch);
    }
    return out;
}

// Bilinear sample at (x, y) in pixels, for a channel the image has. At x = 1.75 the position among
// centres is 1.25, so column 1 weighs 0.75 and column 2 weighs 0.25.
float sampleImage(const RefImage& image, float x, float y, int32_t channel) {
    if (!image.valid()) return 0.0f;
    const float xs = clampCoordinate(x - 0.5f, float(image.width - 1));
    const float ys = clampCoordinate(y - 0.5f, float(image.height - 1));
    const int32_t x0 = int32_t(xs);
    const int32_t y0 = int32_t(ys);
    // On the last column or row both neighbours are the same pixel, which keeps the read inside
    // the buffer.
    const int32_t x1 = std::min(x0 + 1, image.width - 1);
    const int32_t y1 = std::min(y0 + 1, image.height - 1);
    const float fx = xs - float(x0);
    const float fy = ys - float(y0);
    const float* p = image.pixels.data();
    const float p00 = p[image.index(x0, y0, channel)];
    const float p10 = p[image.index(x1, y0, channel)];
    const float p01 = p[image.index(x0, y1, channel)];
    const float p11 = p[image.index(x1, y1, channel)];
    return ((1.0f - fx) * p00 + fx * p10) * (1.0f - fy) + ((1.0f - fx) * p01 + fx * p11) * fy;
}

RefImage resampleImage(const RefImage& image, int32_t width, int32_t height) {
    RefImage out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.pixels.assign(valueCount(width, height, image.channels), 0.0f);
    if (!image.valid() || width < 1 || height < 1 || image.channels < 1) return out;
    const float sx = float(image.width) / float(width);
    const float sy = float(image.height) / float(height);
    // Interpolation is used only if neither axis shrinks. One shrinking axis is enough to switch
    // both to box means, since four neighbours would skip source pixels.
    const bool enlarge = sx <= 1.0f && sy <= 1.0f;
    const int32_t ch = image.channels;
    auto row = [&](std::size_t yi) {
        const int32_t y = int32_t(yi);
        float* dst = out.pixels.data() + out.index(0, y, 0);
        if (enlarge) {
            for (int32_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < ch; ++c)
                    dst[std::size_t(x) * std::size_t(ch) + std::size_t(c)] =
                        sampleImage(image, (float(x) + 0.5f) * sx, (float(y) + 0.5f) * sy, c);
            return;
        }
        const int32_t y0 = int32_t(std::floor(sy * float(y)));
        // At least one row is taken even where a box is thinner than a pixel, and none past the
        // image.
        const int32_t y1 = std::min(std::max(y0 + 1, int32_t(std::ceil(sy * float(y + 1)))), image.height);
        for (int32_t x = 0; x < width; ++x) {
            // Boxes cover whole pixels and may overlap: going from 1000 to 768 columns, output 4
            // averages columns 5 and 6, output 5 averages 6 and 7.
            const int32_t x0 = int32_t(std::floor(sx * float(x)));
            const int32_t x1 = std::min(std::max(x0 + 1, int32_t(std::ceil(sx * float(x + 1)))), image.width);
            const std::size_t count = std::size_t(std::max(x1 - x0, 0)) * std::size_t(std::max(y1 - y0, 0));
            for (int32_t c = 0; c < ch; ++c) {
                float sum = 0.0f;
                for (int32_t yy = y0; yy < y1; ++yy)
                    for (int32_t xx = x0; xx < x1; ++xx) sum += image.pixels[image.index(xx, yy, c)];
                dst[std::size_t(x) * std::size_t(ch) + std::size_t(c)] = count ? sum / float(count) : 0.0f;
            }
        }
    };
    // Rows can run in parallel because each writes only its own stretch of the output and reads a
    // shared source that nobody changes.
    parallelRange(0, std::size_t(height), row, 8);
    return out;
}

// The window may hang over the image on any side; pixels out there repeat the nearest edge pixel.
RefImage cropImage(const RefImage& image, int32_t x0, int32_t y0, int32_t width, int32_t height) {
    RefImage out;
    out.width = width;
    out.height = height;
    out.channels = image.channels;
    out.pixels.assign(valueCount(width, height, image.channels), 0.0f);
    if (!image.valid() || image.channels < 1) return out;
    for (int32_t y = 0; y < height; ++y) {
        // The sum is made in 64 bits, as a start near the 32-bit limit plus y could overflow
        // before the clamp.
        const int32_t sy = int32_t(std::clamp<int64_t>(int64_t(y0) + y, 0, image.height - 1));
        for (int32_t x = 0; x < width; ++x) {
            const int32_t sx = int32_t(std::clamp<int64_t>(int64_t(x0) + x, 0, image.width - 1));
            for (int32_t c = 0; c < image.channels; ++c)
                out.pixels[out.index(x, y, c)] = image.pixels[image.index(sx, sy, c)];
        }
    }
    return out;
}

// The grid is half-open: x = 0 is in, x = width is out. This bound holds even without a mask.
bool insideMask(const RefImage& mask, int32_t width, int32_t height, float x, float y) {
    if (x < 0.0f || y < 0.0f || x >= float(width) || y >= float(height)) return false;
    if (!mask.valid()) return true;
    return sampleImage(mask, float(mask.width) * x / float(width), float(mask.height) * y / float(height), 0) >= 0.5f;
}

std::vector<uint8_t> maskBytes(const RefImage& mask, int32_t width, int32_t height) {
    const std::size_t n = valueCount(width, height, 1);
    if (!mask.valid()) return std::vector<uint8_t>(n, 1);
    std::vector<uint8_t> out(n, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Tests the centre of each grid pixel, carried over to the mask's own resolution, so
            // the mask may be of another size than the grid.
            const float mx = (float(x) + 0.5f) * float(mask.width) / float(width);
            const float my = (float(y) + 0.5f) * float(mask.height) / float(height);
            out[std::size_t(y) * std::size_t(width) + std::size_t(x)] = sampleImage(mask, mx, my, 0) >= 0.5f ? 1 : 0;
        }
    return out;
}

}  // namespace quorvane
