#pragma once
// The growth benchmark's anchor: a plain C++ program of the same algorithm as
// Scatter and Interpolate, with no engine types in its loops. Roots are placed
// per triangle from a prefix sum, spread evenly by 24 neighbours found through
// a uniform grid, and grown by blending the rows of the guides within each
// guide's reach (1.5 x its third-nearest guide) in structure-of-arrays form,
// then laid out again along their arc length. It runs on the engine's loop
// only to use the same thread count.

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::bench::plain {

inline uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}
inline float unit(uint64_t h) { return static_cast<float>(h >> 40) * 0x1p-24f; }

struct Mesh {
    std::vector<float> x, y, z;  // corners
    std::vector<int32_t> tri;    // three corners a triangle
    std::vector<double> area;
};

struct Roots {
    std::vector<uint64_t> keys;
    std::vector<int32_t> tri;
    std::vector<float> u, v;
    std::vector<float> x, y, z;     // positions
    std::vector<float> nx, ny, nz;  // the triangle's unit normal
};

// Candidates per triangle, numbered by a prefix sum, filled in parallel
// blocks into r, whose arrays a caller keeps from run to run.
inline void place(const Mesh& m, double density, uint64_t seed, Roots& r) {
    const std::size_t T = m.area.size();
    std::vector<uint64_t> first(T + 1, 0);
    parallelRange(
        0, T,
        [&](std::size_t t) {
            const double c = m.area[t] * density;
            uint64_t n = static_cast<uint64_t>(c);
            if (unit(mix(seed ^ (t * 0x51ull))) < static_cast<float>(c - static_cast<double>(n))) ++n;
            first[t + 1] = n;
        },
        256);
    for (std::size_t t = 0; t < T; ++t) first[t + 1] += first[t];
    const std::size_t C = first[T];
    r.keys.resize(C);
    r.tri.resize(C);
    r.u.resize(C);
    r.v.resize(C);
    r.x.resize(C);
    r.y.resize(C);
    r.z.resize(C);
    r.nx.resize(C);
    r.ny.resize(C);
    r.nz.resize(C);
    const std::size_t blocks = (C + 4095) / 4096;
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            const std::size_t begin = b * 4096, end = std::min(C, begin + 4096);
            std::size_t t = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), begin) - first.begin()) - 1;
            for (std::size_t c = begin; c < end; ++c) {
                while (c >= first[t + 1]) ++t;
                const uint64_t key = mix(mix(seed + t) + (c - first[t]));
                const uint64_t h = mix(key);
                const float q = std::sqrt(unit(mix(h + 1))), s = unit(mix(h + 2));
                const float u = (1.0f - s) * q, v = s * q;
                const int32_t* k = &m.tri[3 * t];
                r.keys[c] = key;
                r.tri[c] = static_cast<int32_t>(t);
                r.u[c] = u;
                r.v[c] = v;
                const float w = 1.0f - u - v;
                r.x[c] = w * m.x[k[0]] + u * m.x[k[1]] + v * m.x[k[2]];
                r.y[c] = w * m.y[k[0]] + u * m.y[k[1]] + v * m.y[k[2]];
                r.z[c] = w * m.z[k[0]] + u * m.z[k[1]] + v * m.z[k[2]];
                const float ax = m.x[k[1]] - m.x[k[0]], ay = m.y[k[1]] - m.y[k[0]], az = m.z[k[1]] - m.z[k[0]];
                const float bx = m.x[k[2]] - m.x[k[0]], by = m.y[k[2]] - m.y[k[0]], bz = m.z[k[2]] - m.z[k[0]];
                const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
                const float l = std::sqrt(cx * cx + cy * cy + cz * cz);
                r.nx[c] = cx / l, r.ny[c] = cy / l, r.nz[c] = cz / l;
            }
        },
        1);
}

// Keeps the k smallest (distance, index) pairs in ascending order.
struct Nearest {
    float d[32];
    uint32_t i[32];
    std::size_t n = 0, k;
    explicit Nearest(std::size_t k_) : k(k_) {}
    void offer(float dist, uint32_t index) {
        if (n == k && !(dist < d[k - 1])) return;
        std::size_t w = n < k ? n++ : k - 1;
        while (w > 0 && d[w - 1] > dist) {
            d[w] = d[w - 1];
            i[w] = i[w - 1];
            --w;
        }
        d[w] = dist;
        i[w] = index;
    }
};

// A uniform grid over points: cells in x, y, z order, a point list per cell.
struct Grid {
    double ox = 0, oy = 0, oz = 0, inv = 1;
    int64_t nx = 1, ny = 1, nz = 1;
    std::vector<uint32_t> start;  // per cell, then the count
    std::vector<uint32_t> order;
    std::vector<float> xs, ys, zs;  // the points in cell order, read together

    int64_t cellOf(double v, double o, int64_t n) const {
        const int64_t c = static_cast<int64_t>(std::floor((v - o) * inv));
        return std::min(std::max<int64_t>(c, 0), n - 1);
    }

    Grid(const float* x, const float* y, const float* z, std::size_t n, double cell) {
        float lo[3] = {x[0], y[0], z[0]}, hi[3] = {x[0], y[0], z[0]};
        for (std::size_t i = 0; i < n; ++i) {
            lo[0] = std::min(lo[0], x[i]), hi[0] = std::max(hi[0], x[i]);
            lo[1] = std::min(lo[1], y[i]), hi[1] = std::max(hi[1], y[i]);
            lo[2] = std::min(lo[2], z[i]), hi[2] = std::max(hi[2], z[i]);
        }
        inv = 1.0 / cell;
        ox = lo[0], oy = lo[1], oz = lo[2];
        nx = static_cast<int64_t>((hi[0] - lo[0]) * inv) + 1;
        ny = static_cast<int64_t>((hi[1] - lo[1]) * inv) + 1;
        nz = static_cast<int64_t>((hi[2] - lo[2]) * inv) + 1;
        std::vector<uint32_t> cellOfPoint(n);
        start.assign(static_cast<std::size_t>(nx * ny * nz) + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t c = cellOf(x[i], ox, nx) + nx * (cellOf(y[i], oy, ny) + ny * cellOf(z[i], oz, nz));
            cellOfPoint[i] = static_cast<uint32_t>(c);
            ++start[static_cast<std::size_t>(c) + 1];
        }
        for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
        order.resize(n);
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i) order[fill[cellOfPoint[i]]++] = static_cast<uint32_t>(i);
        xs.resize(n), ys.resize(n), zs.resize(n);
        for (std::size_t k = 0; k < n; ++k) xs[k] = x[order[k]], ys[k] = y[order[k]], zs[k] = z[order[k]];
    }

    // Calls f(index) for the points of the cells within r cells of p's.
    template <class F>
    void near(float px, float py, float pz, int64_t r, F&& f) const {
        const int64_t cx = cellOf(px, ox, nx), cy = cellOf(py, oy, ny), cz = cellOf(pz, oz, nz);
        for (int64_t k = std::max<int64_t>(cz - r, 0); k <= std::min(cz + r, nz - 1); ++k)
            for (int64_t j = std::max<int64_t>(cy - r, 0); j <= std::min(cy + r, ny - 1); ++j) {
                const std::size_t row = static_cast<std::size_t>(nx * (j + ny * k));
                const uint32_t b = start[row + static_cast<std::size_t>(std::max<int64_t>(cx - r, 0))];
                const uint32_t e = start[row + static_cast<std::size_t>(std::min(cx + r, nx - 1)) + 1];
                for (uint32_t q = b; q < e; ++q) f(order[q], xs[q], ys[q], zs[q]);
            }
    }

    // The k nearest (ascending) into ids and d2: the cells within r0 rings,
    // then wider rings until the k-th is nearer than any unread cell.
    std::size_t nearest(float px, float py, float pz, std::size_t k, int64_t r0, uint32_t* ids, float* d2) const {
        const int64_t x0 = cellOf(px, ox, nx), y0 = cellOf(py, oy, ny), z0 = cellOf(pz, oz, nz);
        for (int64_t r = r0;; ++r) {
            Nearest best(k);
            near(px, py, pz, r, [&](uint32_t j, float qx, float qy, float qz) {
                const float dx = qx - px, dy = qy - py, dz = qz - pz;
                best.offer((dx * dx + dy * dy) + dz * dz, j);
            });
            const bool all = x0 - r <= 0 && y0 - r <= 0 && z0 - r <= 0 && x0 + r >= nx - 1 && y0 + r >= ny - 1 &&
                             z0 + r >= nz - 1;
            const double reached = static_cast<double>(r) / inv;
            if (all || (best.n == k && best.d[k - 1] <= reached * reached)) {
                std::copy(best.d, best.d + best.n, d2);
                std::copy(best.i, best.i + best.n, ids);
                return best.n;
            }
        }
    }
};


// 24 steps of pushing roots apart by their 24 nearest (refreshed every 4th
// step), each move kept in the tangent plane and at most half a spacing, the
// roots put back on the surface every 4th step; the surface here is a height
// field sampled at the root (the mesh is a wavy grid over x, y).
template <class Height>
void spread(Roots& r, float spacing, Height height) {
    const std::size_t n = r.x.size();
    // Worked on in cell order, so that neighbours sit close in memory.
    const std::vector<uint32_t> order = Grid(r.x.data(), r.y.data(), r.z.data(), n, 1.5 * spacing).order;
    std::vector<float> x(n), y(n), z(n), nx(n, 0.0f), ny(n, 0.0f), nz(n, 1.0f);
    for (std::size_t i = 0; i < n; ++i) x[i] = r.x[order[i]], y[i] = r.y[order[i]], z[i] = r.z[order[i]];
    std::vector<float> x2(n), y2(n), z2(n);
    std::vector<uint32_t> nb(n * 24);
    for (int s = 0; s < 24; ++s) {
        if (s % 4 == 0) {
            const Grid grid(x.data(), y.data(), z.data(), n, 1.5 * spacing);
            parallelRange(
                0, n,
                [&](std::size_t i) {
                    Nearest best(24);
                    grid.near(x[i], y[i], z[i], 2, [&](uint32_t j, float qx, float qy, float qz) {
                        const float dx = x[i] - qx, dy = y[i] - qy, dz = z[i] - qz;
                        best.offer(dx * dx + dy * dy + dz * dz, j);
                    });
                    for (std::size_t k = 0; k < 24; ++k)
                        nb[i * 24 + k] = k < best.n ? best.i[k] : static_cast<uint32_t>(i);
                },
                256);
        }
        parallelRange(
            0, n,
            [&](std::size_t i) {
                float fx = 0, fy = 0, fz = 0;
                const float f = 2.0f * spacing;
                for (std::size_t k = 0; k < 24; ++k) {
                    const uint32_t j = nb[i * 24 + k];
                    if (j == i) continue;
                    const float dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
                    const float d2 = dx * dx + dy * dy + dz * dz;
                    if (!(d2 < f * f)) continue;
                    const float l = std::sqrt(d2);
                    if (!(l > f * 1e-6f)) continue;
                    const float w = (1.0f - l / f) * (1.0f - l / f) / l;
                    fx += dx * w, fy += dy * w, fz += dz * w;
                }
                const float dn = fx * nx[i] + fy * ny[i] + fz * nz[i];
                const float tx = (fx - nx[i] * dn) * 0.6f * spacing, ty = (fy - ny[i] * dn) * 0.6f * spacing,
                            tz = (fz - nz[i] * dn) * 0.6f * spacing;
                const float h = 0.5f * spacing, g = h / std::sqrt(tx * tx + ty * ty + tz * tz + h * h);
                x2[i] = x[i] + tx * g, y2[i] = y[i] + ty * g, z2[i] = z[i] + tz * g;
            },
            256);
        x.swap(x2), y.swap(y2), z.swap(z2);
        if ((s + 1) % 4 == 0)
            parallelRange(
                0, n,
                [&](std::size_t i) {
                    float gx, gy;
                    z[i] = height(x[i], y[i], gx, gy);
                    const float l = std::sqrt(gx * gx + gy * gy + 1.0f);
                    nx[i] = -gx / l, ny[i] = -gy / l, nz[i] = 1.0f / l;
                },
                256);
    }
    for (std::size_t i = 0; i < n; ++i) r.x[order[i]] = x[i], r.y[order[i]] = y[i], r.z[order[i]] = z[i];
}

// Scatter's output: a straight strand of `points` points along each root's normal.
inline void straight(const Roots& r, std::size_t points, float length, float* out) {
    parallelRange(
        0, r.x.size(),
        [&](std::size_t i) {
            float* o = out + i * points * 3;
            for (std::size_t j = 0; j < points; ++j) {
                const float t = length * (static_cast<float>(j) / static_cast<float>(points - 1));
                o[3 * j] = r.x[i] + r.nx[i] * t;
                o[3 * j + 1] = r.y[i] + r.ny[i] * t;
                o[3 * j + 2] = r.z[i] + r.nz[i] * t;
            }
        },
        256);
}

// Lays `count` points at equal arc length along the n points (x, y, z),
// handing each to put(index, x, y, z).
template <class Put>
void relayout(const float* x, const float* y, const float* z, std::size_t n, std::size_t count, Put&& put) {
    float along[256];
    along[0] = 0.0f;
    for (std::size_t j = 1; j < n; ++j) {
        const float dx = x[j] - x[j - 1], dy = y[j] - y[j - 1], dz = z[j] - z[j - 1];
        along[j] = along[j - 1] + std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    const float step = along[n - 1] / static_cast<float>(count - 1);
    std::size_t k = 1;
    for (std::size_t p = 0; p < count; ++p) {
        const float target = static_cast<float>(p) * step;
        while (k < n - 1 && along[k] < target) ++k;
        const float len = along[k] - along[k - 1];
        const float t = len > 0.0f ? std::min(std::max((target - along[k - 1]) / len, 0.0f), 1.0f) : 0.0f;
        put(p, x[k - 1] + (x[k] - x[k - 1]) * t, y[k - 1] + (y[k] - y[k - 1]) * t, z[k - 1] + (z[k] - z[k - 1]) * t);
    }
}

struct GuideRows {
    std::size_t count = 0, samples = 0;
    std::vector<float> rx, ry, rz;  // roots
    std::vector<float> reach;       // 1.5 x the third-nearest guide
    std::vector<float> nx, ny, nz;  // root normals
    std::vector<float> ox, oy, oz;  // samples - root, guide-major
};

// Each strand: the guides whose reach holds its root, weighted by (1 - d / R)^2
// and normalised, their rows turned from the guide's root normal to the
// strand's and summed sample by sample, then `points` points laid at equal arc
// length along the sum.
inline void grow(const Roots& r, const GuideRows& g, std::size_t points, float* out) {
    const std::size_t n = r.x.size(), S = g.samples;
    double spacing = 0.0;
    for (float d : g.reach) spacing += d;
    spacing /= static_cast<double>(g.reach.size()) * 1.5 * 1.8;
    const Grid grid(g.rx.data(), g.ry.data(), g.rz.data(), g.count, spacing);
    float maxReach = 0.0f;
    for (float d : g.reach) maxReach = std::max(maxReach, d);
    const int64_t rings = static_cast<int64_t>(std::ceil(maxReach / spacing));
    parallelRange(
        0, n,
        [&](std::size_t i) {
            uint32_t ids[64];
            float ws[64];
            std::size_t m = 0;
            float total = 0.0f;
            grid.near(r.x[i], r.y[i], r.z[i], rings, [&](uint32_t k, float qx, float qy, float qz) {
                const float dx = r.x[i] - qx, dy = r.y[i] - qy, dz = r.z[i] - qz;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (!(d < g.reach[k]) || m == 64) return;
                const float w = (1.0f - d / g.reach[k]) * (1.0f - d / g.reach[k]);
                ids[m] = k;
                ws[m++] = w;
                total += w;
            });
            float sx[64], sy[64], sz[64];
            for (std::size_t j = 0; j < S; ++j) sx[j] = r.x[i], sy[j] = r.y[i], sz[j] = r.z[i];
            for (std::size_t q = 0; q < m; ++q) {
                const uint32_t id = ids[q];
                const float w = ws[q] / total;
                const float* gx = &g.ox[id * S];
                const float* gy = &g.oy[id * S];
                const float* gz = &g.oz[id * S];
                // The turn taking the guide's normal a to the strand's b: about k = a x b.
                const float ax = g.nx[id], ay = g.ny[id], az = g.nz[id];
                const float bx = r.nx[i], by = r.ny[i], bz = r.nz[i];
                const float c = ax * bx + ay * by + az * bz;
                if (c > 0.999999f) {
                    for (std::size_t j = 0; j < S; ++j) sx[j] += gx[j] * w, sy[j] += gy[j] * w, sz[j] += gz[j] * w;
                    continue;
                }
                const float kx = ay * bz - az * by, ky = az * bx - ax * bz, kz = ax * by - ay * bx;
                const float f = 1.0f / (1.0f + c);
                for (std::size_t j = 0; j < S; ++j) {
                    const float ox = gx[j], oy = gy[j], oz = gz[j];
                    const float kd = (kx * ox + ky * oy + kz * oz) * f;
                    const float tx = ox * c + (ky * oz - kz * oy) + kx * kd;
                    const float ty = oy * c + (kz * ox - kx * oz) + ky * kd;
                    const float tz = oz * c + (kx * oy - ky * ox) + kz * kd;
                    sx[j] += tx * w, sy[j] += ty * w, sz[j] += tz * w;
                }
            }
            float* o = out + i * points * 3;
            relayout(sx, sy, sz, S, points, [o](std::size_t p, float x, float y, float z) {
                o[3 * p] = x, o[3 * p + 1] = y, o[3 * p + 2] = z;
            });
        },
        256);
}

// Each guide's points resampled to `samples` points at equal arc length (the
// row the blend reads), relative to the root.
inline void resampleRow(const float* x, const float* y, const float* z, std::size_t n, std::size_t samples,
                        float* ox, float* oy, float* oz) {
    relayout(x, y, z, n, samples, [&](std::size_t p, float px, float py, float pz) {
        ox[p] = px - x[0], oy[p] = py - y[0], oz[p] = pz - z[0];
    });
}

// Clearance over the grown strands: the same walk as the engine's, asking the
// skin only where the last answer cannot vouch for the point (a point within
// half its known height of the last asked one is skipped), lifting a point
// that sinks below `target` along the skin's normal with its segment's length
// kept, and easing the lift back to the path past it. The skin is the
// scene's height field: each ask returns the height above it and its normal.
template <class Height>
void clear(float* out, std::size_t strands, std::size_t points, float target, float searchRadius, float ease,
           Height height) {
    parallelRange(
        0, strands,
        [&](std::size_t i) {
            float* o = out + i * points * 3;
            auto keepLength = [](const float* prev, float* p, float wanted) {
                const float dx = p[0] - prev[0], dy = p[1] - prev[1], dz = p[2] - prev[2];
                const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (!(l > 0.0f)) return;
                const float f = wanted / l;
                p[0] = prev[0] + dx * f, p[1] = prev[1] + dy * f, p[2] = prev[2] + dz * f;
            };
            float at[3] = {o[0], o[1], o[2]}, came[3] = {o[0], o[1], o[2]}, anchor[3] = {0, 0, 0};
            float knownHeight = 0.0f;
            bool moved = false, knows = false;
            for (std::size_t m = 1; m < points; ++m) {
                const float c[3] = {o[3 * m], o[3 * m + 1], o[3 * m + 2]};
                const float wx = c[0] - came[0], wy = c[1] - came[1], wz = c[2] - came[2];
                const float wanted = std::sqrt(wx * wx + wy * wy + wz * wz);
                float p[3] = {c[0], c[1], c[2]};
                if (moved) {
                    const float fx = at[0] - came[0], fy = at[1] - came[1], fz = at[2] - came[2];
                    const float way2 = wx * wx + wy * wy + wz * wz;
                    const float share = way2 != 0.0f ? (fx * wx + fy * wy + fz * wz) / way2 : 0.0f;
                    const float spread = ease + wanted;
                    const float keep = spread > 0.0f ? ease / spread : 0.0f;
                    p[0] = c[0] + wx * share + (fx - wx * share) * keep;
                    p[1] = c[1] + wy * share + (fy - wy * share) * keep;
                    p[2] = c[2] + wz * share + (fz - wz * share) * keep;
                    keepLength(at, p, wanted);
                }
                bool skip = false;
                if (knows) {
                    const float dx = p[0] - anchor[0], dy = p[1] - anchor[1], dz = p[2] - anchor[2];
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz) * 1.0001f + target * 0.001f;
                    skip = knownHeight - 2.0f * d >= target || std::fabs(knownHeight) - d > searchRadius;
                }
                if (!skip) {
                    knows = true;
                    anchor[0] = p[0], anchor[1] = p[1], anchor[2] = p[2];
                    for (int k = 0; k < 4; ++k) {
                        float gx, gy;
                        const float h = p[2] - height(p[0], p[1], gx, gy);
                        if (k == 0) knownHeight = h;
                        if (!(h < target)) break;
                        const float l = std::sqrt(gx * gx + gy * gy + 1.0f);
                        const float lift = (target - h) / l;
                        p[0] += -gx / l * lift, p[1] += -gy / l * lift, p[2] += 1.0f / l * lift;
                        if (k < 3) keepLength(at, p, wanted);
                        moved = true;
                        knows = false;
                    }
                }
                if (moved) o[3 * m] = p[0], o[3 * m + 1] = p[1], o[3 * m + 2] = p[2];
                at[0] = p[0], at[1] = p[1], at[2] = p[2];
                came[0] = c[0], came[1] = c[1], came[2] = c[2];
            }
        },
        256);
}

}  // namespace quorvane::bench::plain
