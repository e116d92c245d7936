#include <quorvane/scales/scale_maps.h>

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/image/png.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "foundation/text/path_text.h"
#include "scales/scale_map_padding.h"

#include <quorvane/foundation/file_replace.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

constexpr int32_t kBandRows = 32;
constexpr std::size_t kHeightBlock = 4096;
// The largest height whose ray length, 1.01 H + 1e-5, a float holds.
constexpr float kMostHeight = 3.3e38f;

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

float srgb(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f; }

uint8_t encodeColor(float x) {
    return static_cast<uint8_t>(std::round(255.0f * clampf(srgb(clampf(x, 0.0f, 1.0f)), 0.0f, 1.0f)));
}

uint8_t encodeUnit(float x) { return static_cast<uint8_t>(std::round(255.0f * clampf(0.5f * x + 0.5f, 0.0f, 1.0f))); }

struct TileTriangle {
    uint64_t triangle = 0;
    float x0, x1, x2, y0, y1, y2;
    int32_t xLo, xHi, yLo, yHi;
    Vec3f dPdu, dPdv;
};

struct TileRaster {
    int32_t udim = 0;
    std::vector<TileTriangle> triangles;
    std::vector<std::vector<uint32_t>> bands;
    std::vector<uint8_t> marks;
};

}  // namespace

std::string scaleMapFileName(const std::string& prefix, const std::string& map, bool pattern) {
    return prefix + map + (pattern ? ".<UDIM>" : "") + ".png";
}

float autoScaleHeight(const ScalpMesh& skin, const ScaleMesh& mesh) {
    const std::size_t n = mesh.points.size();
    if (n == 0 || skin.triangles.empty()) return 0.0f;
    const std::size_t blocks = (n + kHeightBlock - 1) / kHeightBlock;
    std::vector<float> highest(blocks, 0.0f);
    parallelRange(
        std::size_t(0), blocks,
        [&](std::size_t b) {
            float top = 0.0f;
            const std::size_t end = std::min(n, (b + 1) * kHeightBlock);
            for (std::size_t i = b * kHeightBlock; i < end; ++i) {
                const SurfacePoint q = skin.closestPoint(mesh.points[i]);
                if (q.root.face < 0) continue;
                top = std::max(top, dot(mesh.points[i] - q.position, q.normal));
            }
            highest[b] = top;
        },
        1);
    return std::max(0.0f, *std::max_element(highest.begin(), highest.end()));
}

namespace {

// The UDIM tile a skin triangle's corner UVs fall in, by their mean, with
// the tile's column and row; 0 for none (NaN or huge UVs name no tile).
int32_t tileOf(const Vec2f* uv, float* column, float* row) {
    *column = std::floor((uv[0].x + uv[1].x + uv[2].x) / 3.0f);
    *row = std::floor((uv[0].y + uv[1].y + uv[2].y) / 3.0f);
    // Compared as floats first.
    if (!(*column >= 0.0f && *column <= 9.0f && *row >= 0.0f && *row <= 9.0f)) return 0;
    return 1001 + static_cast<int32_t>(*column) + 10 * static_cast<int32_t>(*row);
}

std::string tileSuffix(bool udim, int32_t tile) { return udim ? "." + std::to_string(tile) : std::string(); }

}  // namespace

ScaleMapsResult bakeScaleMaps(const ScalpMesh& skin, const ScaleMesh& mesh, const ScaleMapSettings& settings) {
    if (!skin.hasUvs()) throw std::invalid_argument("the skin has no uvs to bake the scales onto");
    if (settings.resolution < 16 || settings.resolution > 8192)
        throw std::invalid_argument("the scale maps' resolution must be 16 to 8192");
    const int32_t R = settings.resolution;
    const float Rf = static_cast<float>(R);
    ScaleMapsResult result;
    result.resolution = R;
    // Each texel's ray starts 1.01 H above the skin: past kMostHeight it
    // starts at infinity, misses every scale, and the maps would come out
    // empty as though baked.
    if (settings.maxHeight > kMostHeight)
        throw std::invalid_argument("the scale maps' max height must be a finite number up to 3.3e38");
    float H = settings.maxHeight > 0.0f ? settings.maxHeight : autoScaleHeight(skin, mesh);
    if (!(H > 0.0f)) H = 1.0f;
    result.maxHeight = H;

    std::map<int32_t, TileRaster> rasters;
    for (std::size_t t = 0; t < skin.triangles.size(); ++t) {
        const Vec2f* uv = skin.cornerUvs.data() + 3 * t;
        if (3 * t + 2 >= skin.cornerUvs.size()) break;
        float column = 0.0f, row = 0.0f;
        const int32_t udim = tileOf(uv, &column, &row);
        if (udim == 0) continue;
        TileRaster& raster = rasters[udim];
        raster.udim = udim;
        TileTriangle tt;
        tt.triangle = t;
        float* xs[3] = {&tt.x0, &tt.x1, &tt.x2};
        float* ys[3] = {&tt.y0, &tt.y1, &tt.y2};
        for (int k = 0; k < 3; ++k) {
            *xs[k] = (uv[k].x - column) * Rf;
            *ys[k] = (1.0f - (uv[k].y - row)) * Rf;
        }
        const float xLo = std::max(0.0f, std::floor(std::min({tt.x0, tt.x1, tt.x2}) - 0.5f));
        const float xHi = std::min(Rf - 1.0f, std::ceil(std::max({tt.x0, tt.x1, tt.x2}) - 0.5f));
        const float yLo = std::max(0.0f, std::floor(std::min({tt.y0, tt.y1, tt.y2}) - 0.5f));
        const float yHi = std::min(Rf - 1.0f, std::ceil(std::max({tt.y0, tt.y1, tt.y2}) - 0.5f));
        if (!(xHi >= xLo) || !(yHi >= yLo)) continue;
        tt.xLo = static_cast<int32_t>(xLo), tt.xHi = static_cast<int32_t>(xHi);
        tt.yLo = static_cast<int32_t>(yLo), tt.yHi = static_cast<int32_t>(yHi);
        const float du1 = uv[1].x - uv[0].x, du2 = uv[2].x - uv[0].x;
        const float dv1 = uv[1].y - uv[0].y, dv2 = uv[2].y - uv[0].y;
        const float det = dv2 * du1 - du2 * dv1;
        if (!(std::fabs(det) >= 1e-20f)) continue;
        const Vec3f& P0 = skin.points[skin.triangles[t][0]];
        const Vec3f e1 = skin.points[skin.triangles[t][1]] - P0, e2 = skin.points[skin.triangles[t][2]] - P0;
        tt.dPdu = (dv2 * e1 - dv1 * e2) / det;
        tt.dPdv = (du1 * e2 - du2 * e1) / det;
        raster.triangles.push_back(tt);
    }
    result.udim = !(rasters.empty() || (rasters.size() == 1 && rasters.begin()->first == 1001));

    const int32_t bandCount = (R + kBandRows - 1) / kBandRows;
    const std::size_t texels = std::size_t(R) * std::size_t(R);
    // Every tile's maps and marks are held at once (10 bytes a texel), and
    // the padding's sources of one tile (8): refused before they are made,
    // naming the resolution and the tiles the skin's UVs reach.
    // Beside them the scales' own mesh, with its normals, areas and search
    // tree and the tree's keys while it is built, each skin triangle's
    // raster record and its place in the bands it spans.
    uint64_t bandEntries = 0;
    for (const auto& entry : rasters)
        for (const TileTriangle& t : entry.second.triangles)
            bandEntries += static_cast<uint64_t>(t.yHi / kBandRows - t.yLo / kBandRows + 1);
    const uint64_t scalePoints = mesh.points.size(), scaleTriangleCount = mesh.triangles.size() / 3;
    constexpr uint64_t treeBytesPerTriangle = 2 * sizeof(ScalpMesh::BvhNode) + sizeof(uint32_t) +
                                              2 * sizeof(ScalpMesh::BvhBox) + 9 * sizeof(float) + sizeof(Vec3f);
    const uint64_t scalesBytes =
        scalePoints * 2 * sizeof(Vec3f) +
        scaleTriangleCount * (sizeof(ScalpMesh::Triangle) + sizeof(float) + treeBytesPerTriangle);
    const uint64_t rasterBytes = skin.triangles.size() * sizeof(TileTriangle) +
                                 uint64_t(rasters.size()) * uint64_t(bandCount) * sizeof(std::vector<uint32_t>) +
                                 2 * bandEntries * sizeof(uint32_t);
    const uint64_t held =
        uint64_t(texels) * (10 * uint64_t(rasters.size()) + (settings.padding > 0 ? 8 : 0)) + scalesBytes + rasterBytes;
    const std::string tiles = std::to_string(rasters.size()) + (rasters.size() == 1 ? " tile" : " tiles");
    const std::string what = "the scale maps' resolution " + std::to_string(R) + " (" + tiles + ")";
    const std::string refusal = stepMemoryRefusal(what, held);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    // Counted in the ask above, so its shortage is said with the maps too.
    const std::unique_ptr<const ScalpMesh> scalesMesh = sayingWhatRanOut("make " + what, [&] {
        std::vector<ScalpMesh::Triangle> scaleTriangles(mesh.triangles.size() / 3);
        for (std::size_t t = 0; t < scaleTriangles.size(); ++t)
            for (int c = 0; c < 3; ++c) scaleTriangles[t][c] = static_cast<int32_t>(mesh.triangles[3 * t + c]);
        return std::make_unique<const ScalpMesh>(mesh.points, std::move(scaleTriangles));
    });
    const ScalpMesh& scales = *scalesMesh;
    const uint8_t bg[3] = {encodeColor(settings.background.x), encodeColor(settings.background.y),
                           encodeColor(settings.background.z)};
    std::vector<TileRaster*> order;
    // The memory counted may be blocks the process freed, which an
    // address-space limit leaves no room to hold a tile's arrays beside.
    sayingWhatRanOut("make " + what, [&] {
        for (auto& entry : rasters) {
            TileRaster& raster = entry.second;
            raster.bands.assign(bandCount, {});
            for (uint32_t k = 0; k < raster.triangles.size(); ++k)
                for (int32_t b = raster.triangles[k].yLo / kBandRows; b <= raster.triangles[k].yHi / kBandRows; ++b)
                    raster.bands[b].push_back(k);
            raster.marks.assign(texels, 0);
            ScaleMapTile tile;
            tile.udim = raster.udim;
            tile.normal.resize(3 * texels);
            for (std::size_t i = 0; i < texels; ++i) {
                tile.normal[3 * i] = 128, tile.normal[3 * i + 1] = 128, tile.normal[3 * i + 2] = 255;
            }
            tile.height.assign(texels, 0);
            tile.color.resize(4 * texels);
            for (std::size_t i = 0; i < texels; ++i) {
                tile.color[4 * i] = bg[0], tile.color[4 * i + 1] = bg[1], tile.color[4 * i + 2] = bg[2];
                tile.color[4 * i + 3] = 0;
            }
            result.tiles.push_back(std::move(tile));
            order.push_back(&raster);
        }
    });

    const float L = 1.01f * H + 1e-5f;
    std::atomic<uint64_t> skinTexels{0}, scaleTexels{0};
    const std::size_t tasks = order.size() * std::size_t(bandCount);
    // A large bake runs for a minute: its rows are told as they are done.
    const uint64_t rowsTotal = uint64_t(order.size()) * uint64_t(R);
    const uint64_t rowsStep = std::max<uint64_t>(1, rowsTotal / 10);
    std::atomic<uint64_t> rowsDone{0};
    std::mutex progressMutex;
    uint64_t rowsTold = 0;
    const auto bandDone = [&](uint64_t rows) {
        if (!settings.progress) return;
        const uint64_t now = rowsDone.fetch_add(rows) + rows;
        if (now / rowsStep == (now - rows) / rowsStep && now != rowsTotal) return;
        const std::lock_guard<std::mutex> lock(progressMutex);
        const uint64_t done = rowsDone.load();
        if (done <= rowsTold) return;
        rowsTold = done;
        settings.progress(done, rowsTotal);
    };
    parallelRange(
        std::size_t(0), tasks,
        [&](std::size_t task) {
            const std::size_t tileIndex = task / bandCount;
            const int32_t band = static_cast<int32_t>(task % bandCount);
            TileRaster& raster = *order[tileIndex];
            ScaleMapTile& tile = result.tiles[tileIndex];
            const int32_t first = band * kBandRows, last = std::min(first + kBandRows, R) - 1;
            uint64_t skinCount = 0, scaleCount = 0;
            for (uint32_t k : raster.bands[band]) {
                const TileTriangle& t = raster.triangles[k];
                const float a2 = (t.x1 - t.x0) * (t.y2 - t.y0) - (t.x2 - t.x0) * (t.y1 - t.y0);
                if (!(std::fabs(a2) >= 1e-12f)) continue;
                const ScalpMesh::Triangle& corners = skin.triangles[t.triangle];
                const Vec3f& P0 = skin.points[corners[0]];
                const Vec3f& P1 = skin.points[corners[1]];
                const Vec3f& P2 = skin.points[corners[2]];
                for (int32_t i = std::max(t.yLo, first); i <= std::min(t.yHi, last); ++i)
                    for (int32_t j = t.xLo; j <= t.xHi; ++j) {
                        const float px = float(j) + 0.5f, py = float(i) + 0.5f;
                        float b1 = ((t.y2 - t.y0) * (px - t.x0) - (t.x2 - t.x0) * (py - t.y0)) / a2;
                        float b2 = ((t.x1 - t.x0) * (py - t.y0) - (t.y1 - t.y0) * (px - t.x0)) / a2;
                        if (!(b1 >= -1e-5f && b2 >= -1e-5f && 1.0f - b1 - b2 >= -1e-5f)) continue;
                        const std::size_t texel = std::size_t(i) * std::size_t(R) + std::size_t(j);
                        if (raster.marks[texel] == 0) ++skinCount;
                        raster.marks[texel] = 1;
                        b1 = clampf(b1, 0.0f, 1.0f);
                        b2 = clampf(b2, 0.0f, 1.0f);
                        const float b0 = 1.0f - b1 - b2;
                        StrandRoot at;
                        at.face = static_cast<int32_t>(t.triangle);
                        at.u = b1;
                        at.v = b2;
                        const Vec3f N = skin.normalAt(at);
                        if (!(N.length() >= 1e-12f)) continue;
                        const Vec3f P = b0 * P0 + b1 * P1 + b2 * P2;
                        SurfacePoint hit;
                        float d = 0.0f;
                        if (!scales.intersectRay(P + L * N, -N, &hit, &d)) continue;
                        const float h = L - d;
                        if (h < -0.0001f * H) continue;
                        const std::size_t tri = static_cast<std::size_t>(hit.root.face);
                        const float w1 = hit.root.u, w2 = hit.root.v, w0 = 1.0f - w1 - w2;
                        const uint32_t* v = mesh.triangles.data() + 3 * tri;
                        Vec3f n = w0 * mesh.normals[v[0]] + w1 * mesh.normals[v[1]] + w2 * mesh.normals[v[2]];
                        const float nl = n.length();
                        n = nl > 1e-12f ? n / nl : N;
                        if (dot(n, N) < 0.0f) n = -n;
                        Vec3f T = t.dPdu - N * dot(N, t.dPdu);
                        const float tl = T.length();
                        T = tl > 1e-20f ? T / tl : Vec3f(1.0f, 0.0f, 0.0f);
                        Vec3f B = cross(N, T);
                        if (dot(B, t.dPdv) < 0.0f) B = -B;
                        tile.normal[3 * texel] = encodeUnit(dot(n, T));
                        tile.normal[3 * texel + 1] = encodeUnit(dot(n, B));
                        tile.normal[3 * texel + 2] = encodeUnit(dot(n, N));
                        tile.height[texel] = static_cast<uint16_t>(std::round(65535.0f * clampf(h / H, 0.0f, 1.0f)));
                        const Vec3f c = w0 * mesh.colors[v[0]] + w1 * mesh.colors[v[1]] + w2 * mesh.colors[v[2]];
                        tile.color[4 * texel] = encodeColor(c.x);
                        tile.color[4 * texel + 1] = encodeColor(c.y);
                        tile.color[4 * texel + 2] = encodeColor(c.z);
                        tile.color[4 * texel + 3] = 255;
                        ++scaleCount;
                    }
            }
            skinTexels += skinCount;
            scaleTexels += scaleCount;
            bandDone(uint64_t(last - first + 1));
        },
        1);
    result.skinTexels = skinTexels.load();
    result.scaleTexels = scaleTexels.load();

    for (std::size_t k = 0; k < order.size(); ++k)
        padScaleMapTile(order[k]->marks, result.tiles[k], R, settings.padding);
    return result;
}

std::vector<std::string> writeScaleMaps(const ScaleMapsResult& result, const std::string& prefix) {
    std::vector<std::string> paths;
    const int R = result.resolution;
    // The three maps of every tile replace the old ones as one set: a write
    // that fails part way (a full disk) leaves the old maps, never new maps
    // of some tiles beside old ones of others.
    std::vector<std::vector<uint8_t>> files;
    for (const ScaleMapTile& tile : result.tiles) {
        const std::string suffix = tileSuffix(result.udim, tile.udim);
        paths.push_back(prefix + "ScaleNormal" + suffix + ".png");
        paths.push_back(prefix + "ScaleHeight" + suffix + ".png");
        paths.push_back(prefix + "ScaleColor" + suffix + ".png");
        std::vector<std::vector<uint8_t>> pngs =
            encodePngs({PngImage{R, R, 3, &tile.normal}, PngImage{R, R, 4, &tile.color}});
        files.push_back(std::move(pngs[0]));
        files.push_back(encodePng16(R, R, 1, tile.height));
        files.push_back(std::move(pngs[1]));
    }
    writeBinaryFiles(paths, files);
    return paths;
}

std::vector<std::string> scaleMapPaths(const ScalpMesh& skin, const std::string& prefix) {
    std::set<int32_t> tiles;
    for (std::size_t t = 0; 3 * t + 2 < skin.cornerUvs.size() && t < skin.triangles.size(); ++t) {
        float column = 0.0f, row = 0.0f;
        if (const int32_t tile = tileOf(skin.cornerUvs.data() + 3 * t, &column, &row)) tiles.insert(tile);
    }
    const bool udim = !(tiles.empty() || (tiles.size() == 1 && *tiles.begin() == 1001));
    std::vector<std::string> paths;
    for (const int32_t tile : tiles)
        for (const char* map : {"ScaleNormal", "ScaleHeight", "ScaleColor"})
            paths.push_back(prefix + map + tileSuffix(udim, tile) + ".png");
    return paths;
}

void requireScaleMapTargets(const ScalpMesh& skin, const std::string& prefix) {
    for (const std::string& map : scaleMapPaths(skin, prefix)) {
        try {
            requireTargetPath(detail::toPlatformPath(map));
        } catch (const std::runtime_error& error) {
            // The reason, in the words writeScaleMaps would use: a path
            // that names no file is refused in its own words.
            const std::string what = error.what();
            const std::size_t colon = what.rfind("': ");
            if (colon == std::string::npos) throw;
            throw std::runtime_error("can't write " + map + ": " + what.substr(colon + 3));
        }
    }
}

}  // namespace quorvane
