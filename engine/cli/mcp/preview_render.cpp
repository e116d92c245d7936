/*
 * Draws the scalp and a subset of the strands into a PNG, one square tile per view. renderPreview
 * checks the options, lays out the grid, and picks the strands and their colours once; then for
 * each view it fits an orthographic camera around the shared framing points and draws into a fresh
 * Canvas. The Canvas keeps the nearest sample per pixel in linear colour, and resolve averages and
 * encodes it into the shared image. Grid cells without a view are filled last, before the PNG is
 * encoded. base64Encode stands apart and turns bytes into text.
 */
#include "preview_render.h"

#include <quorvane/export/export_channels.h>
#include <quorvane/image/png.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/built_once.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane::cli {

namespace {

// Linear light, not bytes: srgbByte turns it into 53, 54, 58.
constexpr float kBackground[3] = {0.035f, 0.037f, 0.042f};
// Used when the strands carry neither point nor strand colours.
const Vec3f kStrandColor(0.2f, 0.12f, 0.07f);

// A point in canvas pixels, with x to the right and y downward; depth grows away from the viewer.
struct Projected {
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
};

// Clamps to 0..1 and applies the sRGB curve, so 0.035 becomes 53. NaN becomes 0, because std::max
// keeps its first argument when the comparison fails.
uint8_t srgbByte(float linear) {
    const double c = std::min(1.0, std::max(0.0, static_cast<double>(linear)));
    const double encoded = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return detail::roundedInteger<uint8_t>(encoded * 255.0, 0, 255);
}

// One view's supersampled buffers: depth and linear RGB, N by N.
class Canvas {
public:
    // Depth starts at infinity so the first finite sample wins, and pixels that nothing reaches
    // keep the background.
    explicit Canvas(int n)
        : n_(n),
          depth_(static_cast<std::size_t>(n) * n, std::numeric_limits<float>::infinity()),
          color_(static_cast<std::size_t>(n) * n * 3) {
        for (std::size_t i = 0; i < depth_.size(); ++i)
            for (int c = 0; c < 3; ++c) color_[i * 3 + c] = kBackground[c];
    }

    int size() const { return n_; }

    // The caller must keep column and row within 0..n-1; they are not checked here. The test is
    // strict, so of two equal depths the first drawn stays, and its negated form also drops a NaN
    // depth.
    void plot(int column, int row, double depth, const Vec3f& color) {
        const std::size_t i = static_cast<std::size_t>(row) * n_ + column;
        if (!(depth < depth_[i])) return;
        depth_[i] = static_cast<float>(depth);
        color_[i * 3] = color.x;
        color_[i * 3 + 1] = color.y;
        color_[i * 3 + 2] = color.z;
    }

    void fillTriangle(const Projected& p, const Projected& q, const Projected& r, const Vec3f& color) {
        const double minX = std::min({p.x, q.x, r.x});
        const double maxX = std::max({p.x, q.x, r.x});
        const double minY = std::min({p.y, q.y, r.y});
        const double maxY = std::max({p.y, q.y, r.y});
        // Non-finite corners have no box to fill.
        if (!std::isfinite(minX + maxX + minY + maxY)) return;
        // Clamped as doubles: a corner past int's range (1e30) was an
        // undefined cast, and a box starting there filled from INT_MIN.
        const int x0 = detail::clampedInteger<int>(std::floor(minX), 0, n_);
        const int x1 = detail::clampedInteger<int>(std::ceil(maxX), -1, n_ - 1);
        const int y0 = detail::clampedInteger<int>(std::floor(minY), 0, n_);
        const int y1 = detail::clampedInteger<int>(std::ceil(maxY), -1, n_ - 1);
        // The uneven clamps make a box off the canvas empty: with n = 100, a triangle starting at
        // x = 150 gives x0 = 100 and x1 = 99, and one ending at x = -5 gives 0 and -1.
        if (x0 > x1 || y0 > y1) return;
        // Twice the signed area. Dividing the weights by it cancels the sign, so both windings
        // fill, and a triangle seen edge-on is dropped before the division.
        const double g = (r.y - p.y) * (q.x - p.x) - (q.y - p.y) * (r.x - p.x);
        if (std::abs(g) < 1e-12) return;
        for (int row = y0; row <= y1; ++row) {
            const double py = row + 0.5;
            for (int column = x0; column <= x1; ++column) {
                const double px = column + 0.5;
                // Barycentric weights at the pixel's centre. For corners (0,0), (4,0), (0,4), g is
                // 16 and the centre (0.5, 0.5) gives 0.75, 0.125 and 0.125.
                const double wp = ((q.x - px) * (r.y - py) - (q.y - py) * (r.x - px)) / g;
                const double wq = ((p.y - py) * (r.x - px) - (p.x - px) * (r.y - py)) / g;
                const double wr = 1.0 - wp - wq;
                // A zero weight counts as inside, so a centre exactly on an edge shared by two
                // triangles leaves no gap.
                if (wp < 0.0 || wq < 0.0 || wr < 0.0) continue;
                plot(column, row, wp * p.depth + wq * q.depth + wr * r.depth, color);
            }
        }
    }

    void drawSegment(const Projected& a, const Projected& b, double bias, const Vec3f& color) {
        const double span = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y));
        // Far-off (or non-finite) projections would loop for long: skipped whole.
        if (!(span <= 4.0 * (n_ + n_))) return;
        // Samples lie at most one pixel apart on the longer axis: a span of 3.7 takes 4 steps and
        // 5 samples. The minimum of 1 keeps t from being 0/0 when both ends coincide.
        const int steps = std::max(1, static_cast<int>(std::ceil(span)));
        for (int j = 0; j <= steps; ++j) {
            const double t = static_cast<double>(j) / steps;
            const double fx = std::floor(a.x + t * (b.x - a.x));
            const double fy = std::floor(a.y + t * (b.y - a.y));
            // Tested while still double, so an out-of-range value is not cast to int. A segment
            // partly off the canvas loses just those samples.
            if (!(fx >= 0.0 && fx < n_ && fy >= 0.0 && fy < n_)) continue;
            plot(static_cast<int>(fx), static_cast<int>(fy), a.depth + t * (b.depth - a.depth) - bias, color);
        }
    }

    // The s by s blocks averaged into the tile at (left, top) of the image.
    void resolve(int supersample, int tile, int left, int top, int imageWidth, std::vector<uint8_t>& image) const {
        // supersample is 1 or 2, and n_ must equal supersample times tile. The four samples are
        // averaged in linear light and encoded afterwards; averaging encoded bytes would give a
        // different mix.
        const float weight = supersample == 2 ? 0.25f : 1.0f;
        for (int y = 0; y < tile; ++y)
            for (int x = 0; x < tile; ++x) {
                float sum[3] = {0.0f, 0.0f, 0.0f};
                for (int dy = 0; dy < supersample; ++dy)
                    for (int dx = 0; dx < supersample; ++dx) {
                        const std::size_t i =
                            static_cast<std::size_t>(supersample * y + dy) * n_ + (supersample * x + dx);
                        for (int c = 0; c < 3; ++c) sum[c] += color_[i * 3 + c];
                    }
                // Rows run from the top, three bytes per pixel: in an image 510 wide, the tile at
                // left 170 starts its second row at byte (510 + 170) * 3 = 2040.
                uint8_t* out = &image[(static_cast<std::size_t>(top + y) * imageWidth + left + x) * 3];
                for (int c = 0; c < 3; ++c) out[c] = srgbByte(sum[c] * weight);
            }
    }

private:
    int n_;
    std::vector<float> depth_;
    std::vector<float> color_;
};

// A quarter turn about X that takes +Y to +Z and +Z to -Y. The front camera then stands on -Y with
// Z up, and X still points right.
Vec3f turnedForZUp(const Vec3f& v) { return Vec3f(v.x, -v.z, v.y); }

}  // namespace

// Callers get a reference to one vector built on first use. The names are repeated in
// parsePreviewView's branches and its message, so a new view has to be added there too.
const std::vector<std::string>& previewViewNames() {
    static BuiltOnce<const std::vector<std::string>> names;
    return names.get([] { return std::vector<std::string>{"front", "side", "back", "three_quarter", "top"}; });
}

// Names match exactly, so "Front" is unknown.
PreviewView parsePreviewView(const std::string& name) {
    const Vec3f yUp(0.0f, 1.0f, 0.0f);
    if (name == "front") return {Vec3f(0.0f, 0.0f, 1.0f), yUp};
    if (name == "back") return {Vec3f(0.0f, 0.0f, -1.0f), yUp};
    if (name == "side") return {Vec3f(1.0f, 0.0f, 0.0f), yUp};
    // Looking straight down, +Y would be parallel to the view and leave no right axis, so -Z
    // serves as up.
    if (name == "top") return {Vec3f(0.0f, 1.0f, 0.0f), Vec3f(0.0f, 0.0f, -1.0f)};
    if (name == "three_quarter") {
        const float pi = 3.14159265358979323846f;
        const float yaw = 35.0f * pi / 180.0f;
        const float pitch = 15.0f * pi / 180.0f;
        // Turned 35 degrees from +Z toward +X and raised 15 degrees, about (0.554, 0.259, 0.791),
        // already of unit length.
        return {Vec3f(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)), yUp};
    }
    throw std::invalid_argument("unknown view '" + name + "' (front, side, back, three_quarter, top)");
}

PreviewImage renderPreview(const ScalpMesh* scalp, const StrandSet* strands, const PreviewOptions& options) {
    // These checks and the name lookup come before any drawing. The limits also keep tiles
    // non-empty: 64 pixels over three columns still gives 21.
    if (options.size < 64 || options.size > 1024)
        throw std::invalid_argument("size must be between 64 and 1024 pixels");
    if (options.views.empty()) throw std::invalid_argument("no views");
    if (options.views.size() > 6) throw std::invalid_argument("at most 6 views in one image");
    std::vector<PreviewView> views;
    for (const std::string& name : options.views) {
        PreviewView view = parsePreviewView(name);
        if (options.zUp) view = {turnedForZUp(view.direction), turnedForZUp(view.up)};
        views.push_back(view);
    }

    PreviewImage result;
    const int n = static_cast<int>(views.size());
    // Up to three views share one row; four make 2 by 2, and five or six make 3 by 2. The tile
    // size rounds down, so 512 pixels in three columns gives tiles of 170 and a width of 510.
    result.columns = n <= 3 ? n : (n + 1) / 2;
    const int rows = (n + result.columns - 1) / result.columns;
    const int tile = options.size / result.columns;
    result.width = result.columns * tile;
    result.height = rows * tile;

    result.strandCount = strands ? strands->strandCount() : 0;
    // Rounded up so the cap holds: 100 strands with a cap of 30 give stride 4 and 25 drawn, where
    // rounding down to 3 would draw 34.
    if (options.maxStrands != 0 && options.maxStrands < result.strandCount)
        result.stride = (result.strandCount + options.maxStrands - 1) / options.maxStrands;
    std::vector<std::size_t> drawn;
    // With null strands the count is 0 and drawn stays empty, so the later loops over it do not
    // touch the pointer.
    for (uint64_t i = 0; i < result.strandCount; i += result.stride) drawn.push_back(static_cast<std::size_t>(i));
    result.drawnStrands = drawn.size();

    std::vector<Vec3f> pointColors;
    std::vector<Vec3f> strandColors;
    if (strands && result.strandCount > 0) {
        pointColors = adjustedAttributeColors(*strands);
        strandColors = adjustedMelaninColors(*strands);
    }
    // Colours are used only when there is one per point or per strand; otherwise the next choice
    // applies.
    const bool perPoint = strands && pointColors.size() == strands->pointCount();
    const bool perStrand = strands && strandColors.size() == strands->strandCount();

    // Skipped strands do not affect the framing, while a one-point strand does although it draws
    // nothing.
    std::vector<Vec3f> framing;
    if (scalp) framing = scalp->points;
    for (std::size_t s : drawn) {
        const Vec3f* points = strands->strandPoints(s);
        framing.insert(framing.end(), points, points + strands->strandPointCount(s));
    }

    // Keeps the canvas at 1024 or less on a side: a tile of 512 is drawn at 1024, and a larger one
    // at its own size.
    const int supersample = tile <= 512 ? 2 : 1;
    const int big = supersample * tile;
    std::vector<uint8_t> image(static_cast<std::size_t>(result.width) * result.height * 3);

    for (int k = 0; k < n; ++k) {
        Canvas canvas(big);
        const Vec3f d = views[k].direction.normalized();
        // f points into the scene, r to the right, and u is the up vector made orthogonal to f.
        // For the front view they are -Z, +X and +Y.
        const Vec3f f = -d;
        const Vec3f r = cross(f, views[k].up).normalized();
        const Vec3f u = cross(r, f);

        // The zeros remain when there is nothing to frame, so the centre and scale stay finite.
        float low[3] = {0.0f, 0.0f, 0.0f};
        float high[3] = {0.0f, 0.0f, 0.0f};
        if (!framing.empty()) {
            for (int a = 0; a < 3; ++a) {
                low[a] = std::numeric_limits<float>::infinity();
                high[a] = -std::numeric_limits<float>::infinity();
            }
            for (const Vec3f& p : framing) {
                const float along[3] = {dot(p, r), dot(p, u), dot(p, f)};
                for (int a = 0; a < 3; ++a) {
                    low[a] = std::min(low[a], along[a]);
                    high[a] = std::max(high[a], along[a]);
                }
            }
        }
        const Vec3f centre =
            r * ((low[0] + high[0]) / 2.0f) + u * ((low[1] + high[1]) / 2.0f) + f * ((low[2] + high[2]) / 2.0f);
        // The larger of width and height, so the picture fits without stretching. The floor avoids
        // dividing by zero when the points coincide on screen.
        const double extent =
            std::max({static_cast<double>(high[0]) - low[0], static_cast<double>(high[1]) - low[1], 0.000001});
        // Leaves a margin of 5 percent at both ends: on a 256-pixel canvas the longer side runs
        // from 12.8 to 243.2.
        const double scale = 0.9 * big / extent;
        const double half = big / 2.0;
        const auto project = [&](const Vec3f& p) {
            const Vec3f q = p - centre;
            // y is subtracted because rows count downward.
            return Projected{dot(q, r) * scale + half, half - dot(q, u) * scale, static_cast<double>(dot(q, f))};
        };
        // The light is tied to the camera, above and to its right, so each view is lit alike.
        const Vec3f light = (d + u * 0.8f + r * 0.5f).normalized();
        const Vec3f halfway = (light + d).normalized();

        if (scalp) {
            std::vector<Projected> projected(scalp->points.size());
            for (std::size_t i = 0; i < projected.size(); ++i) projected[i] = project(scalp->points[i]);
            for (const ScalpMesh::Triangle& t : scalp->triangles) {
                const Vec3f& P = scalp->points[t[0]];
                const Vec3f& Q = scalp->points[t[1]];
                const Vec3f& R = scalp->points[t[2]];
                Vec3f normal = cross(Q - P, R - P).normalized();
                // Turned toward the camera so a triangle's winding does not change its shade.
                if (dot(normal, d) < 0.0f) normal = -normal;
                const float lit = 0.18f + 0.82f * std::max(dot(normal, light), 0.0f);
                canvas.fillTriangle(projected[t[0]], projected[t[1]], projected[t[2]],
                                    Vec3f(0.42f * lit, 0.36f * lit, 0.33f * lit));
            }
        }

        const double bias = 0.004 * scale * std::max(static_cast<double>(high[2]) - low[2], 0.000001);
        std::vector<Projected> projected;
        for (std::size_t s : drawn) {
            const std::size_t m = strands->strandPointCount(s);
            // No segment to draw, and this also keeps m - 1 below from being zero.
            if (m < 2) continue;
            const Vec3f* points = strands->strandPoints(s);
            const std::size_t begin = strands->strandBegin(s);
            projected.resize(m);
            for (std::size_t i = 0; i < m; ++i) projected[i] = project(points[i]);
            for (std::size_t i = 1; i < m; ++i) {
                const Vec3f tangent = (points[i] - points[i - 1]).normalized();
                const float tl = dot(tangent, light);
                const float th = dot(tangent, halfway);
                // The sine of the angle between strand and light: a strand across the light is
                // brightest. The max keeps rounding just above 1 from giving the root of a
                // negative number.
                const float diffuse = std::sqrt(std::max(0.0f, 1.0f - tl * tl));
                const float highlight = 0.12f * std::pow(std::sqrt(std::max(0.0f, 1.0f - th * th)), 60.0f);
                // Darkens toward the root: with 5 points the second factor rises from 0.6625 on
                // the first segment to 1 at the tip.
                const float shade =
                    (0.25f + 0.75f * diffuse) * (0.55f + 0.45f * static_cast<float>(i) / static_cast<float>(m - 1));
                // A segment takes the colour of its far point. Point colours are indexed over the
                // whole set, hence begin + i.
                const Vec3f base = perPoint ? pointColors[begin + i] : perStrand ? strandColors[s] : kStrandColor;
                const Vec3f color(base.x * shade + highlight, base.y * shade + highlight, base.z * shade + highlight);
                canvas.drawSegment(projected[i - 1], projected[i], bias, color);
            }
        }
        canvas.resolve(supersample, tile, (k % result.columns) * tile, (k / result.columns) * tile, result.width,
                       image);
    }

    const uint8_t background[3] = {srgbByte(kBackground[0]), srgbByte(kBackground[1]), srgbByte(kBackground[2])};
    // With five views in a 3 by 2 grid, cell 5 has no canvas and would stay black from the zeroed
    // buffer.
    for (int k = n; k < rows * result.columns; ++k) {
        const int left = (k % result.columns) * tile;
        const int top = (k / result.columns) * tile;
        for (int y = 0; y < tile; ++y)
            for (int x = 0; x < tile; ++x)
                std::copy(background, background + 3,
                          &image[(static_cast<std::size_t>(top + y) * result.width + left + x) * 3]);
    }
    result.png = encodePng(result.width, result.height, 3, image);
    return result;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Four characters for each started group of three bytes, so 4 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit digits from the top.
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two digits and "==", two give three digits and "=". For "f" (0x66)
    // the digits are 25 and 32, so the text is "Zg==".
    if (rest > 0) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
        text += alphabet[(v >> 18) & 63];
        text += alphabet[(v >> 12) & 63];
        text += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

}  // namespace quorvane::cli
