// What the hair grid kernels share: the grid buffer's header and block
// table, node numbering, segment samples, corner weights, fixed-point sums
// and the 64-bit atomic add, all in single precision (the CPU forms carry
// some of these steps in double; the two agree to rounding).

const uint kNoNode = 0xFFFFFFFFu;
// Cells this far from the world's origin have no integer node coordinates.
const float kFarCells = 1073741824.0;

uint orderedOf(float v)
{
    uint b = floatBitsToUint(v);
    return (b & 0x80000000u) != 0u ? ~b : (b | 0x80000000u);
}

float fromOrdered(uint o)
{
    return uintBitsToFloat((o & 0x80000000u) != 0u ? (o & 0x7FFFFFFFu) : ~o);
}

bool gridFinite(float v)
{
    return (floatBitsToUint(v) & 0x7F800000u) != 0x7F800000u;
}

bool finitePoint(vec3 p)
{
    return gridFinite(p.x) && gridFinite(p.y) && gridFinite(p.z);
}

// Whether every coordinate of p lies within the reach of a node index; the
// float-to-integer conversions below need it.
bool nearCells(vec3 p, float h)
{
    return abs(divExact(p.x, h)) < kFarCells && abs(divExact(p.y, h)) < kFarCells && abs(divExact(p.z, h)) < kFarCells;
}

// A coordinate on a boundary belongs to the cell above; one just below stays
// below even when its quotient rounds up onto the boundary. The caller has
// checked |p / h| < 2^30.
void floorDiv(float p, float h, out int cell, out float fraction)
{
    float k = floor(divExact(p, h));
    float r = remainderOf(p, h, k);
    if (r < 0.0) {
        precise float k1 = k - 1.0;
        k = k1;
        r = remainderOf(p, h, k);
    }
    cell = int(k);
    fraction = clampf(divExact(r, h), 0.0, 1.0);
}

uint gridCells()
{
    return Look_0.gFlag2_0.x * Look_0.gFlag2_0.y * Look_0.gFlag2_0.z;
}

uint gridCellOf(ivec3 b)
{
    return uint(b.x) + Look_0.gFlag2_0.x * (uint(b.y) + Look_0.gFlag2_0.y * uint(b.z));
}

ivec3 cornerOf(uint d)
{
    return ivec3(int(d & 1u), int((d >> 1) & 1u), int((d >> 2) & 1u));
}

struct GridHead {
    ivec3 origin;
    ivec3 nodes;
    uint count;
};

uint gridSlots(GridHead h)
{
    return min(h.count, Look_0.gFlag2_0.w);
}

// The grid buffer is gOut when the kernel writes it, gAux1 when it reads it.
#ifdef GRID_IN_gOut
uint gridWord(uint w)
{
    return gOut_0._data[w];
}
#else
#ifdef HAS_gAux1
uint gridWord(uint w)
{
    return gAux1_0._data[w];
}
#endif
#endif

#if defined(GRID_IN_gOut) || defined(HAS_gAux1)
GridHead gridHead()
{
    GridHead h;
    h.origin = ivec3(int(gridWord(6u)), int(gridWord(7u)), int(gridWord(8u)));
    h.nodes = ivec3(int(gridWord(9u)), int(gridWord(10u)), int(gridWord(11u)));
    h.count = gridWord(15u);
    return h;
}

uint gridNode(GridHead h, ivec3 c)
{
    if (c.x < 0 || c.y < 0 || c.z < 0 || c.x >= h.nodes.x || c.y >= h.nodes.y || c.z >= h.nodes.z) return kNoNode;
    uint entry = gridWord(32u + gridCellOf(ivec3(c.x >> 2, c.y >> 2, c.z >> 2)));
    if (entry == 0u) return kNoNode;
    uint lane = uint(c.z & 3) * 16u + uint(c.y & 3) * 4u + uint(c.x & 3);
    return (entry - 1u) * 64u + lane;
}

ivec3 gridCoordinates(uint node)
{
    uint b = gridWord(32u + gridCells() + node / 64u);
    uint lane = node % 64u;
    int bx = int(b % Look_0.gFlag2_0.x);
    int by = int((b / Look_0.gFlag2_0.x) % Look_0.gFlag2_0.y);
    int bz = int(b / (Look_0.gFlag2_0.x * Look_0.gFlag2_0.y));
    return ivec3(bx * 4 + int(lane % 4u), by * 4 + int((lane / 4u) % 4u), bz * 4 + int(lane / 16u));
}
#endif

// The cell of p (its lowest node, local to the origin) and the fraction
// within it; false when p is too far out to count.
bool cellOfGrid(vec3 p, ivec3 origin, out ivec3 cell, out vec3 f)
{
    float h = Look_0.gValue_0.y;
    cell = ivec3(0);
    f = vec3(0.0);
    if (!finitePoint(p) || !nearCells(p, h)) return false;
    ivec3 k;
    floorDiv(p.x, h, k.x, f.x);
    floorDiv(p.y, h, k.y, f.y);
    floorDiv(p.z, h, k.z, f.z);
    cell = k - origin;
    return true;
}

float cornerWeight(vec3 f, uint d)
{
    precise float wx = (d & 1u) != 0u ? f.x : 1.0 - f.x;
    precise float wy = (d & 2u) != 0u ? f.y : 1.0 - f.y;
    precise float wz = (d & 4u) != 0u ? f.z : 1.0 - f.z;
    precise float r = (wx * wy) * wz;
    return r;
}

vec3 gridPosition(ivec3 world)
{
    float h = Look_0.gValue_0.y;
    precise vec3 r = vec3(float(world.x) * h, float(world.y) * h, float(world.z) * h);
    return r;
}

// The fixed-point amount (2^32 = 1) of a non-negative float: halves round
// up below 2^23 (above, every float is an integer); 2^64 and more clamp to
// the largest float below it.
uvec2 fixedOf(float m)
{
    if (!(m > 0.0)) return uvec2(0u);
    if (!(m < 18446744073709551616.0)) return uvec2(0u, 0xFFFFFF00u);
    precise float r = m < 8388608.0 ? floor(m + 0.5) : m;
    precise float high = floor(r / 4294967296.0);
    precise float low = r - high * 4294967296.0;
    return uvec2(uint(low), uint(high));
}

float float64(uvec2 v)
{
    bool negative = (v.y & 0x80000000u) != 0u;
    uvec2 m = v;
    if (negative) {
        m.x = 0u - v.x;
        m.y = 0u - v.y - (v.x != 0u ? 1u : 0u);
    }
    precise float r = float(m.y) * 4294967296.0 + float(m.x);
    return negative ? -r : r;
}

#if defined(HAS_gAux0) && defined(HAS_gIn) && defined(HAS_gOffsets)
struct GridSegment {
    uint first;
    uint strand;
    uint i;
    uint n;
    vec3 a;
    vec3 c1;
    vec3 c2;
    vec3 c3;
    float len;
    uint m;
};

GridSegment gridSegment(uint seg)
{
    GridSegment g;
    g.first = gAux0_0._data[2u * seg];
    g.strand = gAux0_0._data[2u * seg + 1u];
    uint begin = strandBegin(g.strand);
    g.n = strandCountOf(g.strand);
    g.i = g.first - begin;
    g.a = loadPoint(g.first);
    vec3 b = loadPoint(g.first + 1u);
    precise vec3 p0 = g.i > 0u ? loadPoint(g.first - 1u) : g.a * 2.0 - b;
    precise vec3 p3 = g.i + 2u < g.n ? loadPoint(g.first + 2u) : b * 2.0 - g.a;
    precise vec3 c1 = (b - p0) * 0.5;
    precise vec3 c2 = ((p0 - g.a * 2.5) + b * 2.0) - p3 * 0.5;
    precise vec3 c3 = (p3 - p0) * 0.5 + (g.a - b) * 1.5;
    g.c1 = c1;
    g.c2 = c2;
    g.c3 = c3;
    precise vec3 d = b - g.a;
    g.len = sqrtExact(vdot(d, d));
    float spacing = Look_0.gValue_0.z;
    float k = ceil(divExact(g.len, spacing));
    if (gridFinite(k) && remainderOf(g.len, spacing, k) > 0.0) {
        precise float k1 = k + 1.0;
        k = k1;
    }
    g.m = gridFinite(g.len) && k < 65536.0 ? uint(max(k, 1.0)) : 0u;
    return g;
}

float sampleParam(GridSegment g, uint j)
{
    precise float t = float(j) + 0.5;
    return divExact(t, float(g.m));
}

vec3 gridSample(GridSegment g, float t)
{
    precise vec3 r = g.a + (g.c1 + (g.c2 + g.c3 * t) * t) * t;
    return r;
}
#endif

// Adds a 64-bit value kept as two words, low first, into gOut; the high
// word is touched only when the low one carried or the value has a high part.
#ifdef HAS_gOut
void atomicAdd64(uint w, uvec2 v)
{
    uint old = atomicAdd(gOut_0._data[w], v.x);
    uint high = v.y + (old + v.x < old ? 1u : 0u);
    if (high != 0u) atomicAdd(gOut_0._data[w + 1u], high);
}
#endif

uvec2 add64(uvec2 a, uvec2 b)
{
    uint lo = a.x + b.x;
    return uvec2(lo, a.y + b.y + (lo < a.x ? 1u : 0u));
}

uvec2 sub64(uvec2 a, uvec2 b)
{
    return uvec2(a.x - b.x, a.y - b.y - (a.x < b.x ? 1u : 0u));
}

// Unsigned a > b.
bool above64(uvec2 a, uvec2 b)
{
    return a.y > b.y || (a.y == b.y && a.x > b.x);
}

// The scalp's floor at a world node, from the wall table in gAux2.
struct Wall {
    bool found;
    float height;
    vec3 normal;
};

#ifdef HAS_gAux2
Wall gridWall(ivec3 n)
{
    Wall wall;
    wall.found = false;
    wall.height = 0.0;
    wall.normal = vec3(0.0);
    uint W = Look_0.gOctaveSeeds_0[0].w;
    if (W == 0xFFFFFFFFu) return wall;
    ivec3 c = n - ivec3(int(gAux2_0._data[W]), int(gAux2_0._data[W + 1u]), int(gAux2_0._data[W + 2u]));
    uvec3 size = uvec3(gAux2_0._data[W + 3u], gAux2_0._data[W + 4u], gAux2_0._data[W + 5u]);
    for (uint k = 0u; k < 3u; ++k)
        if (c[k] < 0 || uint(c[k]) >= size[k]) return wall;
    uint cells = size.x * size.y * size.z;
    uint record = gAux2_0._data[W + 8u + uint(c.x) + size.x * (uint(c.y) + size.y * uint(c.z))];
    if (record == 0xFFFFFFFFu) return wall;
    uint r = W + 8u + cells + 4u * record;
    wall.found = true;
    wall.height = uintBitsToFloat(gAux2_0._data[r]);
    wall.normal = vec3(uintBitsToFloat(gAux2_0._data[r + 1u]), uintBitsToFloat(gAux2_0._data[r + 2u]),
                       uintBitsToFloat(gAux2_0._data[r + 3u]));
    return wall;
}
#endif

#ifdef HAS_gAux0
uvec2 sumIn(uint node, uint e)
{
    uint w = node * Look_0.gOctaveSeeds_0[3].x + 2u * e;
    return uvec2(gAux0_0._data[w], gAux0_0._data[w + 1u]);
}
#endif
