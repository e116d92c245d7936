/*
 * Holds a paintable float map laid out by a scalp's UVs, with one or four interleaved channels per
 * texel, and turns it into 8-bit images. The constructors fill values_ and fetch the texel table,
 * which says where each texel lies on the surface. A dab goes from brushTexelWeights, which picks
 * and weighs texels, to paintTexels or smoothTexels, which save touched tiles while an edit is
 * recorded, write the values and widen changed_. beginEdit must come before the strokes and
 * endEdit after them; applyEdit then undoes or redoes the result, and operations on the whole map
 * refuse to run in between. Export reads the table again to tell covered texels from empty ones.
 */
#include <quorvane/scalp/map_channels.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/paint/texel_table.h>
#include <quorvane/image/texture.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/texture_paint_memory.h>

#include "paint/unit_value.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quorvane {

namespace {

// Side of the square tiles in which edits are saved. A full tile of a four-channel map holds 32 *
// 32 * 4 = 4096 floats.
constexpr int32_t kTile = 32;

float clamp01(float v) { return unitValue(v); }

[[noreturn]] void notFinite(const char* what) {
    throw std::invalid_argument(std::string("TexturePaint: ") + what + " is not a finite number");
}

// min(1, x) that keeps a NaN, so the factor test skips it.
float factorOf(float x) { return x < 1.0f ? x : (x >= 1.0f ? 1.0f : x); }

// Written as a negated equality so that a NaN on either side counts as a change, while 0 and -0
// count as equal.
bool differs(float a, float b) { return !(a == b); }

[[noreturn]] void noUvs() { throw std::invalid_argument("the scalp has no UVs to paint a texture map on"); }

// x1 and y1 are one past the last column and row.
struct TileBox {
    int32_t x0, y0, x1, y1;
    std::size_t valueCount(int32_t channels) const {
        return static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0) * channels;
    }
};

// Tiles are numbered row by row, and those at the right and bottom borders are cut to the image.
// In a 100 x 40 map there are 4 tiles across, so tile 7 is column 3 of row 1 and covers x 96 to
// 100 and y 32 to 40.
TileBox tileBox(int32_t tile, int32_t width, int32_t height) {
    const int32_t across = (width + kTile - 1) / kTile;
    const int32_t tx = tile % across, ty = tile / across;
    return {tx * kTile, ty * kTile, std::min(width, tx * kTile + kTile), std::min(height, ty * kTile + kTile)};
}

int32_t tileCount(int32_t width, int32_t height) {
    return ((width + kTile - 1) / kTile) * ((height + kTile - 1) / kTile);
}

}  // namespace

TexturePaint::TexturePaint(const ScalpMesh& scalp, const Texture& texture, int32_t channels) {
    requireSingleImage(texture);
    requireMapChannels(channels, "TexturePaint");
    width_ = texture.width();
    height_ = texture.height();
    channels_ = channels;
    if (width_ < 1 || height_ < 1) throw std::invalid_argument("TexturePaint: the image has no size");
    // Refused before the pixels are converted, as the texel table made at the end cannot do
    // without UVs.
    if (!scalp.hasUvs()) noUvs();
    values_.resize(texelCount() * channels_);
    const int32_t iw = texture.width(), ih = texture.height();
    const Texture::Image* image = texture.image().get();
    // Columns whose centre falls exactly on an image column copy it.
    std::vector<int32_t> exactColumn(width_, -1);
    // The map has the image's own size, so s should equal x, but float rounding can leave it
    // slightly off. Such columns keep -1 and are sampled instead of copied.
    for (int32_t x = 0; x < width_; ++x) {
        const float h = 0.5f / width_;
        const float u = std::clamp((x + 0.5f) / width_, h, 1.0f - h);
        const float s = iw * u - 0.5f;
        if (s == std::floor(s) && s >= 0.0f && s < iw) exactColumn[x] = static_cast<int32_t>(s);
    }
    parallelRange(
        0, static_cast<std::size_t>(height_),
        [&](std::size_t yy) {
            const int32_t y = static_cast<int32_t>(yy);
            const float hv = 0.5f / height_;
            const float v = std::clamp(1.0f - (y + 0.5f) / height_, hv, 1.0f - hv);
            // Row 0 is the top of the image while V runs upward, so V is flipped here and back
            // again. With 4 rows, row 0 has v = 0.875 and t = 0.125 * 4 - 0.5 = 0.
            const float t = (1.0f - v) * ih - 0.5f;
            const int32_t row = (t == std::floor(t) && t >= 0.0f && t < ih) ? static_cast<int32_t>(t) : -1;
            for (int32_t x = 0; x < width_; ++x) {
                Rgba c;
                // A direct copy needs both the row and the column to be exact, and an image that
                // is there to copy from. Anything else goes through the sampler.
                if (row >= 0 && exactColumn[x] >= 0 && image) {
                    const float* p = image->pixels.data() + (static_cast<std::size_t>(row) * iw + exactColumn[x]) * 4;
                    c = Rgba(p[0], p[1], p[2], p[3]);
                } else {
                    c = sampleTextureRgba(texture, (x + 0.5f) / width_, 1.0f - (y + 0.5f) / height_);
                }
                float* out = values_.data() + (static_cast<std::size_t>(y) * width_ + x) * channels_;
                if (channels_ == 1) {
                    // Components are clamped before the luminance is taken, so one very bright
                    // component cannot outweigh the others. Alpha plays no part in a one-channel
                    // map.
                    out[0] = clamp01(luminance(clamp01(c.r), clamp01(c.g), clamp01(c.b)));
                } else {
                    out[0] = clamp01(c.r);
                    out[1] = clamp01(c.g);
                    out[2] = clamp01(c.b);
                    out[3] = clamp01(c.a);
                }
            }
        },
        4);
    texelTable_ = texelTableFor(scalp, width_, height_);
    changed_ = {0, 0, width_, height_};
}

TexturePaint::TexturePaint(const ScalpMesh& scalp, int32_t width, int32_t height, const Rgba& color)
    : width_(width), height_(height), channels_(4) {
    if (width < 1 || height < 1) throw std::invalid_argument("TexturePaint: the image needs a positive size");
    // Tested before clamping, so a NaN or infinity is reported to the caller and does not end up
    // as some ordinary value in the map.
    for (const float v : {color.r, color.g, color.b, color.a})
        if (!std::isfinite(v)) notFinite("a value of the color");
    const float c[4] = {clamp01(color.r), clamp01(color.g), clamp01(color.b), clamp01(color.a)};
    values_.resize(texelCount() * 4);
    // Values are interleaved, so the index modulo 4 is the channel.
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = c[i % 4];
    texelTable_ = texelTableFor(scalp, width, height);
    changed_ = {0, 0, width_, height_};
}

TexturePaint::TexturePaint(const ScalpMesh& scalp, int32_t width, int32_t height, float value)
    : width_(width), height_(height), channels_(1) {
    if (width < 1 || height < 1) throw std::invalid_argument("TexturePaint: the image needs a positive size");
    if (!std::isfinite(value)) notFinite("the value");
    values_.assign(texelCount(), clamp01(value));
    texelTable_ = texelTableFor(scalp, width, height);
    changed_ = {0, 0, width_, height_};
}

// x and y must lie inside the image; they are not checked here.
bool TexturePaint::isCovered(int32_t x, int32_t y) const {
    return texelTable_->kinds[static_cast<std::size_t>(y) * width_ + x] != 0;
}

// Writes through the returned reference cannot be observed, so the whole map is marked as changed
// at the moment of the call. Ask for the reference again before a later batch of writes, or that
// batch is not marked.
std::vector<float>& TexturePaint::mutableValues() {
    changed_ = {0, 0, width_, height_};
    return values_;
}

std::shared_ptr<TexturePaint> openTexturePaint(const ScalpMesh& scalp, const std::string& path, int32_t channels,
                                               int32_t resolution) {
    if (!scalp.hasUvs()) throw std::runtime_error("the scalp has no UVs to paint a texture map on");
    // A stamp of 0 leads to a new map. With any other stamp the file decides the size and
    // resolution is ignored.
    if (imageFileStamp(path) != 0) {
        const std::shared_ptr<const Texture> texture = loadTexture(path);
        // The map is the image's size, whatever size the file gives it: its
        // values and texel table are asked for with the decoded image they
        // are made from, which the decoding took unasked. Counted again
        // where the image was already held, which is the safe side.
        const std::string what = "the texture map of " + std::to_string(texture->width()) + "x" +
                                 std::to_string(texture->height()) + " from '" + path + "'";
        const Texture::Image* image = texture->image().get();
        // The decoded image stays in memory while the map is made from it, so its bytes count
        // towards the request. Without image data there is nothing to add.
        const uint64_t decoded = image ? heapBlockBytes(image->pixels.size() * sizeof(float)) : 0;
        const std::string refusal =
            stepMemoryRefusal(what, texturePaintBytes(texture->width(), texture->height(), channels == 4 ? 4 : 1) +
                                        decoded + texelTableScalpBytes(scalp.triangles.size(), scalp.points.size()));
        if (!refusal.empty()) throw std::runtime_error(refusal);
        return std::make_shared<TexturePaint>(scalp, *texture, channels);
    }
    // The new map is square, with the side held to 4 to 16384: a resolution of 1 gives 4 x 4.
    const int32_t side = std::clamp(resolution, 4, 16384);
    // A new map is as large as the resolution the brush or command asks:
    // refused before it is made when the process cannot hold it.
    const std::string what = "a new texture map of resolution " + std::to_string(side);
    const std::string refusal =
        stepMemoryRefusal(what, texturePaintBytes(side, side, channels == 4 ? 4 : 1) +
                                    texelTableScalpBytes(scalp.triangles.size(), scalp.points.size()));
    if (!refusal.empty()) throw std::runtime_error(refusal);
    return sayingWhatRanOut("make " + what, [&] {
        // A new colour map starts as opaque black, and a one-channel map starts at 0.
        if (channels == 4) return std::make_shared<TexturePaint>(scalp, side, side, Rgba(0, 0, 0, 1));
        return std::make_shared<TexturePaint>(scalp, side, side, 0.0f);
    });
}

PaintCacheEntry openPaintCacheEntry(const ScalpMesh& scalp, const std::string& path, int32_t channels,
                                    int32_t resolution) {
    PaintCacheEntry entry;
    // The stamp is read before the file is opened. If the file changes in between, the entry holds
    // the older stamp, fails matches the next time and is loaded again; the other order would hide
    // the change.
    entry.fileStamp = imageFileStamp(path);
    entry.paint = openTexturePaint(scalp, path, channels, resolution);
    entry.path = path;
    entry.scalpHash = scalp.contentHash;
    return entry;
}

bool PaintCacheEntry::matches(const std::string& p, const ScalpMesh& scalp, int32_t channels) const {
    // The null test comes first because the last test reads the paint. The channel count is taken
    // from the paint itself, so a map converted with setChannels no longer matches a request for
    // its old count.
    return paint && path == p && imageFileStamp(p) == fileStamp && scalp.contentHash == scalpHash &&
           paint->channels() == channels;
}

std::shared_ptr<TexturePaint> PaintCacheEntry::refresh(const ScalpMesh& scalp, const std::string& p, int32_t channels,
                                                       int32_t resolution) {
    if (matches(p, scalp, channels)) return paint;
    // Built completely before it replaces this entry. If opening throws, the old path, stamp and
    // paint are still in place together.
    PaintCacheEntry fresh = openPaintCacheEntry(scalp, p, channels, resolution);
    *this = std::move(fresh);
    return paint;
}

// ---- brush weights

float pointTriangleDistanceSquared(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    // The dot products below tell which part of the triangle is nearest to p: a corner, an edge or
    // the inside. The tests are made in turn and the first that holds gives the answer. Distances
    // stay squared, so callers compare them with a squared radius.
    auto d2 = [](const Vec3f& x, const Vec3f& y) { return dot(x - y, x - y); };
    const Vec3f ab = b - a, ac = c - a, ap = p - a;
    const float d1 = dot(ab, ap), d2v = dot(ac, ap);
    // p lies behind a along both edges that leave it, so a itself is nearest.
    if (d1 <= 0.0f && d2v <= 0.0f) return d2(p, a);
    const Vec3f bp = p - b;
    const float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return d2(p, b);
    const float vc = d1 * d4 - d3 * d2v;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        const float den = d1 - d3;
        // The point is a fraction v of the way from a to b. An edge of no length gives a zero
        // denominator, and v = 0 then falls back to a.
        const float v = den != 0.0f ? d1 / den : 0.0f;
        return d2(p, a + ab * v);
    }
    const Vec3f cp = p - c;
    const float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return d2(p, c);
    const float vb = d5 * d2v - d1 * d6;
    if (vb <= 0.0f && d2v >= 0.0f && d6 <= 0.0f) {
        const float den = d2v - d6;
        const float w = den != 0.0f ? d2v / den : 0.0f;
        return d2(p, a + ac * w);
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        const float den = (d4 - d3) + (d5 - d6);
        const float w = den != 0.0f ? (d4 - d3) / den : 0.0f;
        return d2(p, b + (c - b) * w);
    }
    const float sum = va + vb + vc;
    // The three areas add up to zero when the triangle has collapsed, and dividing by them would
    // give no usable point. The nearest corner stands in.
    if (sum == 0.0f) return std::min({d2(p, a), d2(p, b), d2(p, c)});
    // With corners (0,0,0), (1,0,0), (0,1,0) and p at (0.25, 0.25, 2), va is 0.5 and vb and vc are
    // 0.25. So v = w = 0.25, the nearest point is (0.25, 0.25, 0) and the result is 4.
    const float v = vb / sum, w = vc / sum;
    return d2(p, a + ab * v + ac * w);
}

// Spreads from the seed across linked edges and takes a triangle if some part of it is within the
// radius. A patch that is close in space but not connected inside the radius, such as the far side
// of a fold, is left out. The list holds the triangles in the order found, and flags holds 1 for
// each of them, indexed by triangle.
std::vector<int32_t> reachedTriangles(const SurfaceTopology& topology, int32_t seed, const Vec3f& centre, float radius,
                                      std::vector<uint8_t>& flags) {
    const std::size_t count = topology.triangles.size();
    flags.assign(count, 0);
    std::vector<int32_t> list;
    if (seed < 0 || static_cast<std::size_t>(seed) >= count) return list;
    // The seed goes in without a distance test; the caller has already found it close to the
    // centre.
    flags[seed] = 1;
    list.push_back(seed);
    const float r2 = radius * radius;
    // The list is also the queue and grows while it is read, so it is walked by index: push_back
    // may move the elements and would break an iterator.
    for (std::size_t k = 0; k < list.size(); ++k) {
        for (const int32_t n : topology.edgeNeighbours[list[k]]) {
            if (n < 0 || flags[n]) continue;
            const std::array<int32_t, 3>& t = topology.triangles[n];
            if (pointTriangleDistanceSquared(centre, topology.points[t[0]], topology.points[t[1]],
                                             topology.points[t[2]]) > r2)
                continue;
            flags[n] = 1;
            list.push_back(n);
        }
    }
    return list;
}

BrushWeights TexturePaint::brushTexelWeights(const Vec3f& centre, float radius, const BrushWeightFunction& weight,
                                             bool threadSafeWeight) const {
    const TexelTable& table = *texelTable_;
    BrushWeights out;
    // The grid is empty when no texel is covered. The negated comparison also turns away a NaN
    // radius.
    if (table.gridSize[0] <= 0 || !(radius > 0.0f)) return out;
    // Cell ranges kept in float range before the conversion.
    auto cell = [&](float p, float o, int32_t n) {
        return detail::clampedInteger<int32_t>((p - o) / table.cellSize, 0, n - 1);
    };
    const float c[3] = {centre.x, centre.y, centre.z};
    const float o[3] = {table.gridOrigin.x, table.gridOrigin.y, table.gridOrigin.z};
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        // A brush beyond the grid is clamped to the border cells, not to an empty range. That
        // costs a few tests, and the distance check below throws those texels out.
        lo[k] = cell(c[k] - radius, o[k], table.gridSize[k]);
        hi[k] = cell(c[k] + radius, o[k], table.gridSize[k]);
    }
    const float r2 = radius * radius;
    std::vector<uint32_t> candidates;
    float nearest = 0.0f;
    int64_t nearestTexel = -1;
    for (int32_t z = lo[2]; z <= hi[2]; ++z)
        for (int32_t y = lo[1]; y <= hi[1]; ++y)
            for (int32_t x = lo[0]; x <= hi[0]; ++x) {
                // x runs fastest, then y, then z, the order in which the table numbers its cells.
                const std::size_t id = x + static_cast<std::size_t>(table.gridSize[0]) * (y + table.gridSize[1] * z);
                for (uint32_t k = table.cellStart[id]; k < table.cellStart[id + 1]; ++k) {
                    const uint32_t t = table.cellTexels[k];
                    const Vec3f d = table.positions[t] - centre;
                    const float dist = dot(d, d);
                    // Negated so that a texel whose distance is NaN is dropped too.
                    if (!(dist <= r2)) continue;
                    candidates.push_back(t);
                    // The nearest texel gives the triangle where the spread over the surface
                    // starts. On equal distances the first one visited stays.
                    if (nearestTexel < 0 || dist < nearest) {
                        nearest = dist;
                        nearestTexel = t;
                    }
                }
            }
    if (candidates.empty()) return out;
    if (table.topology) {
        // Kept per thread so that a stroke of many dabs does not allocate the flags each time.
        // reachedTriangles resets them on every call.
        thread_local std::vector<uint8_t> flags;
        const std::vector<int32_t> reached =
            reachedTriangles(*table.topology, table.roots[nearestTexel].face, centre, radius, flags);
        // If the whole surface was reached, the filter would keep everything and is skipped.
        if (reached.size() < table.topology->triangles.size()) {
            std::size_t kept = 0;
            for (const uint32_t t : candidates)
                if (flags[table.roots[t].face]) candidates[kept++] = t;
            candidates.resize(kept);
        }
    }
    std::vector<float> weights(candidates.size());
    const BrushFalloff falloff;
    auto weigh = [&](std::size_t k) {
        weights[k] = brushWeightAt(table.positions[candidates[k]], centre, radius, falloff, weight);
    };
    // A weight function from the caller may not stand being called from several threads, so it
    // runs in parallel only if the caller says it can. Each call writes its own slot of weights,
    // so both branches give the same result.
    if (candidates.size() >= 4096 && (!weight || threadSafeWeight))
        parallelRange(0, candidates.size(), weigh, 1024);
    else
        for (std::size_t k = 0; k < candidates.size(); ++k) weigh(k);
    out.reserve(candidates.size());
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (weights[k] != 0.0f) out.emplace_back(candidates[k], weights[k]);
    return out;
}

// The counterpart of brushTexelWeights for values kept on vertices. It starts from the closest
// point of the surface instead of the nearest texel, and so needs no UVs or texel table.
BrushWeights brushVertexWeights(const ScalpMesh& scalp, const Vec3f& centre, float radius,
                                const BrushWeightFunction& weight) {
    BrushWeights out;
    if (!(radius > 0.0f) || scalp.triangles.empty()) return out;
    const SurfacePoint seed = scalp.closestPoint(centre, radius);
    // No surface lies within the radius.
    if (seed.root.face < 0) return out;
    const std::shared_ptr<const SurfaceTopology> topology = surfaceTopologyFor(scalp);
    std::vector<uint8_t> flags;
    const std::vector<int32_t> reached = reachedTriangles(*topology, seed.root.face, centre, radius, flags);
    std::vector<uint32_t> vertices;
    // Indices come from the scalp's own triangles, not from the topology's, because the weights
    // have to name the scalp's points.
    for (const int32_t t : reached)
        for (const int32_t v : scalp.triangles[t]) vertices.push_back(static_cast<uint32_t>(v));
    // Neighbouring triangles share vertices. Sorting and removing repeats gives a vertex a single
    // weight and makes the result ascending.
    std::sort(vertices.begin(), vertices.end());
    vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
    const float r2 = radius * radius;
    const BrushFalloff falloff;
    for (const uint32_t v : vertices) {
        const Vec3f d = scalp.points[v] - centre;
        // A triangle can reach into the brush while some of its corners lie outside.
        if (dot(d, d) > r2) continue;
        const float w = brushWeightAt(scalp.points[v], centre, radius, falloff, weight);
        if (w != 0.0f) out.emplace_back(v, w);
    }
    return out;
}

// ---- painting

void TexturePaint::widen(const std::vector<uint64_t>& texels) {
    if (texels.empty()) return;
    // Starts inside out, so the first texel sets all four sides. The early return above keeps this
    // impossible rectangle from reaching changed_ when nothing was painted. In a map 100 wide,
    // texel 205 is x = 5, y = 2 and gives the rectangle 5, 2, 6, 3.
    PixelRect r{width_, height_, 0, 0};
    for (const uint64_t t : texels) {
        const int32_t x = static_cast<int32_t>(t % width_), y = static_cast<int32_t>(t / width_);
        r.x0 = std::min(r.x0, x);
        r.y0 = std::min(r.y0, y);
        r.x1 = std::max(r.x1, x + 1);
        r.y1 = std::max(r.y1, y + 1);
    }
    changed_.unite(r);
}

// Copies a tile the first time a stroke touches it, so it must run before any value is written.
// Later touches find the tile saved and leave the copy alone, which keeps it at the state from the
// start of the edit.
void TexturePaint::recordTouchedTiles(const BrushWeights& weights) {
    if (!recording_) return;
    const int32_t across = (width_ + kTile - 1) / kTile;
    const uint64_t n = texelCount();
    for (const auto& pair : weights) {
        const uint64_t t = pair.first;
        // Weights of a larger paint name texels this one lacks.
        if (t >= n) continue;
        const int32_t x = static_cast<int32_t>(t % width_), y = static_cast<int32_t>(t / width_);
        const int32_t tile = across * (y / kTile) + x / kTile;
        if (tileSavedOrder_[tile] != 0) continue;
        savedTiles_.push_back(tile);
        // Both tables use 0 for a tile not saved yet, so positions are stored one higher. In a
        // one-channel map the first full tile gets offset 1 and the next one 1 + 1024 = 1025.
        tileSavedOrder_[tile] = static_cast<int32_t>(savedTiles_.size());
        tileValueOffset_[tile] = savedValues_.size() + 1;
        const TileBox b = tileBox(tile, width_, height_);
        // The rows of a tile are packed one after another at the tile's own width, without the
        // gaps they have in values_.
        for (int32_t row = b.y0; row < b.y1; ++row) {
            const float* from = values_.data() + (static_cast<std::size_t>(row) * width_ + b.x0) * channels_;
            savedValues_.insert(savedValues_.end(), from, from + static_cast<std::size_t>(b.x1 - b.x0) * channels_);
        }
    }
}

float TexturePaint::valueAtEditStart(uint64_t texel, int32_t channel) const {
    const float current = values_[texel * channels_ + channel];
    if (!recording_) return current;
    const int32_t across = (width_ + kTile - 1) / kTile;
    const int32_t x = static_cast<int32_t>(texel % width_), y = static_cast<int32_t>(texel / width_);
    const std::size_t tile = static_cast<std::size_t>(across) * (y / kTile) + x / kTile;
    // A tile that was not saved has not been painted since the edit began, so the current value is
    // still the one from the start.
    if (tile >= tileValueOffset_.size() || tileValueOffset_[tile] == 0) return current;
    const int32_t tx = (x / kTile) * kTile, ty = (y / kTile) * kTile;
    // Tiles at the right border are narrower, and their saved rows are too. In a map 100 wide,
    // texel (98, 33) lies in the tile at (96, 32), which is 4 wide, so it is saved texel 1 * 4 + 2
    // = 6 of that tile.
    const int32_t tileWidth = std::min(width_, tx + kTile) - tx;
    return savedValues_[(tileValueOffset_[tile] - 1) +
                        (static_cast<std::size_t>(y - ty) * tileWidth + (x - tx)) * channels_ + channel];
}

// Moves each weighted texel part of the way to the brush result and returns how many texels really
// changed. With fromStart the target is combined from the value at the start of the edit, so dabs
// that overlap within a stroke do not apply the mode to their own results. This needs a recorded
// edit; without one the current value is used.
uint64_t TexturePaint::paintTexels(const BrushWeights& weights, float strength, const std::array<float, 4>& brush,
                                   uint32_t mask, PaintMode mode, bool fromStart) {
    const uint32_t effective = effectiveChannelMask(channels_, mask);
    recordTouchedTiles(weights);
    const uint64_t n = texelCount();
    std::vector<uint64_t> changedTexels;
    for (const auto& [t, w] : weights) {
        // Weights made for a larger map can name texels that this one does not have.
        if (t >= n) continue;
        const float f = factorOf(strength * w);
        // Zero, negative and NaN factors are skipped here, and factorOf has already held large
        // ones at 1.
        if (!(f > 0.0f)) continue;
        bool any = false;
        for (int32_t c = 0; c < channels_; ++c) {
            if (!(effective & (1u << c))) continue;
            float& value = values_[t * channels_ + c];
            const float cur = value;
            const float base = fromStart ? valueAtEditStart(t, c) : cur;
            // For example, from 0.2 towards a combined value of 1 with f = 0.5 gives 0.2 + 0.8 *
            // 0.5 = 0.6.
            const float next = clamp01(cur + (combinePaintValue(base, brush[c], mode) - cur) * f);
            // A texel already at its target, or held there by the clamp, is neither counted nor
            // added to the changed area.
            if (differs(next, cur)) {
                value = next;
                any = true;
            }
        }
        if (any) changedTexels.push_back(t);
    }
    widen(changedTexels);
    return changedTexels.size();
}

uint64_t TexturePaint::smoothTexels(const BrushWeights& weights, float strength, uint32_t mask) {
    const uint32_t effective = effectiveChannelMask(channels_, mask);
    recordTouchedTiles(weights);
    const uint64_t n = texelCount();
    // The sign is dropped, so a negative strength smooths as much as a positive one.
    const float s = std::fabs(strength);
    std::vector<std::pair<uint64_t, float>> kept;
    for (const auto& [t, w] : weights) {
        if (t >= n) continue;
        const float e = factorOf(s * w);
        if (e > 0.0f) kept.emplace_back(t, e);
    }
    const TexelTable& table = *texelTable_;
    // Results are collected here and written back after the last one is computed. Writing in place
    // would let a texel average neighbours that are already smoothed, and the outcome would depend
    // on order and thread count.
    std::vector<float> next(kept.size() * channels_);
    auto smooth = [&](std::size_t k) {
        const uint64_t t = kept[k].first;
        const float e = kept[k].second;
        // The table gives neighbours across seams, so smoothing follows the surface from one chart
        // to another and does not stop at its UV border.
        const std::array<int64_t, 8> around = table.neighbours(t);
        for (int32_t c = 0; c < channels_; ++c) {
            const float v = values_[t * channels_ + c];
            if (!(effective & (1u << c))) {
                // A masked channel is copied through, so the write pass finds no difference in it.
                next[k * channels_ + c] = v;
                continue;
            }
            float sum = v;
            int32_t count = 1;
            for (const int64_t j : around) {
                // A missing neighbour is left out of both the sum and the count, so texels at a
                // border are not pulled towards zero. A texel at 0 with three neighbours at 1
                // averages 0.75, and with e = 0.5 it becomes 0.375.
                if (j < 0 || static_cast<uint64_t>(j) >= n) continue;
                sum += values_[static_cast<uint64_t>(j) * channels_ + c];
                ++count;
            }
            next[k * channels_ + c] = clamp01(v + (sum / static_cast<float>(count) - v) * e);
        }
    };
    if (kept.size() < 8192)
        for (std::size_t k = 0; k < kept.size(); ++k) smooth(k);
    else
        parallelRange(0, kept.size(), smooth, 2048);
    std::vector<uint64_t> changedTexels;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const uint64_t t = kept[k].first;
        bool any = false;
        for (int32_t c = 0; c < channels_; ++c) {
            float& value = values_[t * channels_ + c];
            if (differs(next[k * channels_ + c], value)) {
                value = next[k * channels_ + c];
                any = true;
            }
        }
        if (any) changedTexels.push_back(t);
    }
    widen(changedTexels);
    return changedTexels.size();
}

// Passing false makes a custom weight function run on the calling thread alone, as nothing here
// knows whether it can be shared.
uint64_t TexturePaint::smoothDab(const Vec3f& centre, float radius, float strength, const BrushWeightFunction& weight,
                                 uint32_t mask) {
    return smoothTexels(brushTexelWeights(centre, radius, weight, false), strength, mask);
}

uint64_t TexturePaint::paintDab(const Vec3f& centre, float radius, float strength, const std::array<float, 4>& brush,
                                uint32_t mask, const BrushWeightFunction& weight) {
    return paintTexels(brushTexelWeights(centre, radius, weight, false), strength, brush, mask, kPaintReplace, false);
}

// One value for all channels: mask 15 has the four channel bits set, so on a colour map alpha is
// painted as well.
uint64_t TexturePaint::paintDab(const Vec3f& centre, float radius, float strength, float value,
                                const BrushWeightFunction& weight) {
    return paintDab(centre, radius, strength, {value, value, value, value}, 15, weight);
}

// ---- edits and fills

void TexturePaint::requireNoEdit(const char* operation) const {
    // endEdit compares only the tiles that painting and smoothing have saved. A change to the
    // whole map in the middle of an edit would slip past it, or leave saved tiles of the wrong
    // size.
    if (recording_)
        throw std::logic_error(std::string("TexturePaint: ") + operation + " while an edit is being recorded");
}

void TexturePaint::beginEdit() {
    requireNoEdit("beginEdit");
    recording_ = true;
    const int32_t tiles = tileCount(width_, height_);
    // One entry per tile, with 0 for not saved.
    tileSavedOrder_.assign(tiles, 0);
    tileValueOffset_.assign(tiles, 0);
    savedTiles_.clear();
    savedValues_.clear();
}

TextureTileEdit TexturePaint::endEdit() {
    TextureTileEdit edit;
    edit.width = width_;
    edit.height = height_;
    edit.channels = channels_;
    // Without a matching beginEdit the result is an edit with the map's size and no tiles, which
    // applyEdit accepts and which changes nothing.
    if (!recording_) return edit;
    recording_ = false;
    std::vector<int32_t> order = savedTiles_;
    // Ascending tiles make the edit independent of the path the stroke took. savedTiles_ itself is
    // in the order of touching.
    std::sort(order.begin(), order.end());
    std::vector<float> current;
    for (const int32_t tile : order) {
        const TileBox b = tileBox(tile, width_, height_);
        const std::size_t count = b.valueCount(channels_);
        const float* saved = savedValues_.data() + (tileValueOffset_[tile] - 1);
        current.clear();
        for (int32_t row = b.y0; row < b.y1; ++row) {
            const float* from = values_.data() + (static_cast<std::size_t>(row) * width_ + b.x0) * channels_;
            current.insert(current.end(), from, from + static_cast<std::size_t>(b.x1 - b.x0) * channels_);
        }
        // Compares bits, so a tile that was touched but ended with the values it began with is
        // left out. This also drops tiles saved for texels whose factor turned out to be zero.
        if (std::memcmp(current.data(), saved, count * sizeof(float)) == 0) continue;
        edit.tiles.push_back(static_cast<uint32_t>(tile));
        // before and after get the same tiles in the same layout, so applyEdit can read either one
        // with the same walk.
        edit.before.insert(edit.before.end(), saved, saved + count);
        edit.after.insert(edit.after.end(), current.begin(), current.end());
    }
    // Swapping with an empty vector gives the memory back, which clear would keep.
    std::vector<int32_t>().swap(tileSavedOrder_);
    std::vector<uint64_t>().swap(tileValueOffset_);
    savedTiles_.clear();
    std::vector<float>().swap(savedValues_);
    return edit;
}

// Writes the values from after to redo an edit, or those from before to undo it.
void TexturePaint::applyEdit(const TextureTileEdit& edit, bool after) {
    requireNoEdit("applyEdit");
    if (edit.width != width_ || edit.height != height_ || edit.channels != channels_)
        throw std::invalid_argument("TexturePaint::applyEdit: the edit is of another image");
    const std::vector<float>& source = after ? edit.after : edit.before;
    const int32_t tiles = tileCount(width_, height_);
    // Checked whole before anything is written, so a bad edit changes nothing.
    std::size_t needed = 0;
    for (const uint32_t tile : edit.tiles) {
        if (tile >= static_cast<uint32_t>(tiles))
            throw std::invalid_argument("TexturePaint::applyEdit: the edit is of another image");
        needed += tileBox(static_cast<int32_t>(tile), width_, height_).valueCount(channels_);
    }
    if (source.size() < needed) throw std::invalid_argument("TexturePaint::applyEdit: the edit's values are short");
    // Runs through the packed values in the order endEdit wrote them: tile by tile, row by row.
    std::size_t at = 0;
    for (const uint32_t tile : edit.tiles) {
        const TileBox b = tileBox(static_cast<int32_t>(tile), width_, height_);
        const std::size_t rowValues = static_cast<std::size_t>(b.x1 - b.x0) * channels_;
        for (int32_t row = b.y0; row < b.y1; ++row) {
            std::copy(source.begin() + at, source.begin() + at + rowValues,
                      values_.begin() + (static_cast<std::size_t>(row) * width_ + b.x0) * channels_);
            at += rowValues;
        }
        changed_.unite({b.x0, b.y0, b.x1, b.y1});
    }
}

void fillMapValues(std::vector<float>& values, int32_t channels, uint32_t mask, const std::array<float, 4>& fill,
                   PaintMode mode) {
    requireMapChannels(channels, "fillMapValues");
    if (values.size() % static_cast<std::size_t>(channels) != 0)
        throw std::invalid_argument("fillMapValues: incomplete map value");
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t c = i % channels;
        // A one-channel map ignores the mask, so it is filled even when bit 0 is not set.
        if (channels == 1 || (mask & (1u << c))) values[i] = combinePaintValue(values[i], fill[c], mode);
    }
}

void TexturePaint::fill(const std::array<float, 4>& values, uint32_t mask, PaintMode mode) {
    requireNoEdit("fill");
    fillMapValues(values_, channels_, mask, values, mode);
    changed_ = {0, 0, width_, height_};
}

// Fills the colour and leaves alpha alone: mask 7 covers channels 0 to 2, so the 1.0f given for
// alpha is not used.
void TexturePaint::fill(float value, PaintMode mode) {
    if (channels_ == 1)
        fill({value, value, value, value}, 15, mode);
    else
        fill({value, value, value, 1.0f}, 7, mode);
}

void TexturePaint::setChannels(int32_t channels) {
    requireNoEdit("setChannels");
    values_ = convertMapChannels(values_, channels_, channels);  // refuses other counts first
    // Set after the conversion has succeeded, so a refused count leaves values and channel count
    // in agreement. The texel table depends on the size alone and stays valid.
    channels_ = channels;
    changed_ = {0, 0, width_, height_};
}

// Calls f one texel at a time in index order, for covered texels only; the others keep their
// values. A one-channel map takes the red component, not the luminance.
void TexturePaint::assign(const std::function<Rgba(const StrandRoot&)>& f) {
    requireNoEdit("assign");
    const std::vector<StrandRoot>& roots = texelTable_->roots;
    for (uint64_t i = 0; i < texelCount(); ++i) {
        if (roots[i].face < 0) continue;
        const Rgba c = f(roots[i]);
        const float rgba[4] = {c.r, c.g, c.b, c.a};
        for (int32_t k = 0; k < channels_; ++k) values_[i * channels_ + k] = rgba[k];
    }
    changed_ = {0, 0, width_, height_};
}

Rgba TexturePaint::texelColor(int32_t x, int32_t y) const {
    const float* v = values_.data() + (static_cast<std::size_t>(y) * width_ + x) * channels_;
    // A one-channel value is shown as an opaque gray.
    return channels_ == 1 ? Rgba(v[0], v[0], v[0], 1.0f) : Rgba(v[0], v[1], v[2], v[3]);
}

Vec3f TexturePaint::texelPosition(int32_t x, int32_t y) const {
    return texelTable_->positions[static_cast<std::size_t>(y) * width_ + x];
}

StrandRoot TexturePaint::texelRoot(int32_t x, int32_t y) const {
    // An uncovered texel gives a root with face -1, so test the face before using it as an index.
    return texelTable_->roots[static_cast<std::size_t>(y) * width_ + x];
}

// ---- 8-bit images

void TexturePaint::rectToBytes(int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::vector<uint8_t>& bytes) const {
    // The rectangle is clipped to the map, and an empty one writes nothing. bytes has to be sized
    // for the whole map beforehand, because texels are written at their place in the full image
    // and not packed.
    const int32_t cx0 = std::max(x0, 0), cx1 = std::min(x1, width_);
    const int32_t cy0 = std::max(y0, 0), cy1 = std::min(y1, height_);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    const std::vector<uint8_t>& kinds = texelTable_->kinds;
    parallelRange(
        static_cast<std::size_t>(cy0), static_cast<std::size_t>(cy1),
        [&](std::size_t y) {
            for (int32_t x = cx0; x < cx1; ++x) {
                const std::size_t i = y * width_ + x;
                for (int32_t c = 0; c < channels_; ++c)
                    bytes[i * channels_ + c] = kinds[i] ? mapByte(values_[i * channels_ + c]) : 0;
            }
        },
        16);
}

// Converts the map to bytes and grows the covered area outward by up to padding rings, so that
// filtering at a chart's border does not pick up black. Each ring takes the average of the filled
// texels next to it. What lies beyond the last ring stays 0.
std::vector<uint8_t> TexturePaint::toBytes(int32_t padding) const {
    const uint64_t n = texelCount();
    std::vector<uint8_t> out(n * channels_, 0);
    if (padding < 1) {
        rectToBytes(0, 0, width_, height_, out);
        return out;
    }
    const std::vector<uint8_t>& kinds = texelTable_->kinds;
    // filled marks texels that have a value to read; visited marks those already queued, so that a
    // texel next to two front texels is queued once.
    std::vector<uint8_t> filled(n), visited(n, 0);
    for (uint64_t i = 0; i < n; ++i) filled[i] = kinds[i] != 0;
    std::vector<float> padded(n * channels_, 0.0f);
    auto forNeighbours = [&](uint64_t i, auto&& fn) {
        const int32_t x = static_cast<int32_t>(i % width_), y = static_cast<int32_t>(i / width_);
        if (x > 0) fn(i - 1);
        if (x + 1 < width_) fn(i + 1);
        if (y > 0) fn(i - width_);
        if (y + 1 < height_) fn(i + width_);
    };
    // The first ring is collected per row and joined in row order, so its order does not depend on
    // the threads.
    std::vector<std::vector<uint64_t>> rows(height_);
    parallelRange(
        0, static_cast<std::size_t>(height_),
        [&](std::size_t y) {
            for (int32_t x = 0; x < width_; ++x) {
                const uint64_t i = y * width_ + x;
                if (filled[i]) continue;
                bool touches = false;
                forNeighbours(i, [&](uint64_t j) { touches = touches || filled[j]; });
                if (touches) rows[y].push_back(i);
            }
        },
        8);
    std::vector<uint64_t> front;
    for (const std::vector<uint64_t>& row : rows) front.insert(front.end(), row.begin(), row.end());
    for (const uint64_t i : front) visited[i] = 1;
    for (int32_t ring = 0; ring < padding && !front.empty(); ++ring) {
        // filled does not change during this loop and each step writes its own texel, so the ring
        // can be computed in parallel. Members of the same ring do not see each other.
        parallelRange(
            0, front.size(),
            [&](std::size_t k) {
                const uint64_t i = front[k];
                float sum[4] = {0, 0, 0, 0};
                int32_t count = 0;
                forNeighbours(i, [&](uint64_t j) {
                    if (!filled[j]) return;
                    // A covered texel has its value in values_ and its entry in padded stays zero,
                    // so the two sources must not be mixed up. Neighbours of 0.2 and 0.6 give 0.4.
                    const float* v = kinds[j] ? values_.data() + j * channels_ : padded.data() + j * channels_;
                    for (int32_t c = 0; c < channels_; ++c) sum[c] += v[c];
                    ++count;
                });
                for (int32_t c = 0; c < channels_; ++c)
                    padded[i * channels_ + c] = count ? sum[c] / static_cast<float>(count) : 0.0f;
            },
            1024);
        // Marked only now that the whole ring is computed. Doing it earlier would let texels
        // average values from their own ring, depending on timing.
        for (const uint64_t i : front) filled[i] = 1;
        std::vector<uint64_t> next;
        for (const uint64_t i : front)
            forNeighbours(i, [&](uint64_t j) {
                if (filled[j] || visited[j]) return;
                visited[j] = 1;
                next.push_back(j);
            });
        front.swap(next);
    }
    parallelRange(
        0, static_cast<std::size_t>(height_),
        [&](std::size_t y) {
            for (int32_t x = 0; x < width_; ++x) {
                const uint64_t i = y * width_ + x;
                if (!filled[i]) continue;
                const float* v = kinds[i] ? values_.data() + i * channels_ : padded.data() + i * channels_;
                for (int32_t c = 0; c < channels_; ++c) out[i * channels_ + c] = mapByte(v[c]);
            }
        },
        16);
    return out;
}

std::vector<uint8_t> TexturePaint::toGrayBytes(int32_t padding) const {
    std::vector<uint8_t> bytes = toBytes(padding);
    if (channels_ == 1) return bytes;
    std::vector<uint8_t> gray(texelCount());
    // Works from the bytes, padding included, so the gray matches the 8-bit colour image and not
    // the finer float values. Alpha is not used.
    for (uint64_t i = 0; i < gray.size(); ++i)
        gray[i] = mapByte(luminance(bytes[i * 4] / 255.0f, bytes[i * 4 + 1] / 255.0f, bytes[i * 4 + 2] / 255.0f));
    return gray;
}

// Fills the border around the charts from the table's gutter lists: each gutter texel copies its
// one listed source, without averaging. Empty texels outside the gutter stay 0.
std::vector<uint8_t> TexturePaint::toGutterBytes() const {
    const TexelTable& table = *texelTable_;
    std::vector<uint8_t> out(texelCount() * channels_, 0);
    parallelRange(
        0, static_cast<std::size_t>(height_),
        [&](std::size_t y) {
            const uint64_t rowStart = y * width_;
            // gutterTexels is ascending, so each row can find its own start and rows can run in
            // parallel. From there g moves forward along with x, and no further search is needed.
            auto g = std::lower_bound(table.gutterTexels.begin(), table.gutterTexels.end(), rowStart);
            for (int32_t x = 0; x < width_; ++x) {
                const uint64_t i = rowStart + x;
                int64_t source = -1;
                if (table.kinds[i]) {
                    source = static_cast<int64_t>(i);
                } else {
                    while (g != table.gutterTexels.end() && *g < i) ++g;
                    if (g != table.gutterTexels.end() && *g == i)
                        source = table.gutterSources[g - table.gutterTexels.begin()];
                }
                // Neither covered nor in the gutter, so the zeros from the allocation stay.
                if (source < 0) continue;
                for (int32_t c = 0; c < channels_; ++c)
                    out[i * channels_ + c] = mapByte(values_[static_cast<uint64_t>(source) * channels_ + c]);
            }
        },
        16);
    return out;
}

// Encodes the same bytes that save writes to a file, so the two agree for equal padding.
std::vector<uint8_t> TexturePaint::pngBytes(int32_t padding) const {
    return writePng(width_, height_, channels_, toBytes(padding));
}

void TexturePaint::save(const std::string& path, int32_t padding) const {
    savePng(path, width_, height_, channels_, toBytes(padding));
}

}  // namespace quorvane
