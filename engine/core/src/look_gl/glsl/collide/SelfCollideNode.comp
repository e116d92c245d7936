#buffer gOut rw
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "hair_grid.glsl"
#include "double_math.glsl"

// SelfCollideNode flags the node (solid under the scalp, unknown when denser
// than the packing) and, where the hair of the cells around it lies as a
// thin overpacked sheet, records how to spread the sheet along its normal.
// The sheet's steps are carried in double, as the CPU form carries them: a
// cloud much longer than wide (a few strands) has two close small
// eigenvalues, whose axis single precision gets wrong by far more than its
// rounding.

// A second spread below this share of the raw second moments is rounding
// (the splat's single-precision sums): a point or a line of hair, no sheet.
const double kSheetSpreadRounding = 1e-4lf;

// A sum's 64 bits as the signed number they hold (rounded once, as a cast of
// a 64-bit integer).
double signed64(uvec2 v)
{
    bool negative = (v.y & 0x80000000u) != 0u;
    uvec2 m = v;
    if (negative) {
        m.x = 0u - v.x;
        m.y = 0u - v.y - (v.x != 0u ? 1u : 0u);
    }
    precise double r = double(m.y) * 4294967296.0lf + double(m.x);
    return negative ? -r : r;
}

// The smallest eigenvalue of a symmetric 3 x 3 matrix, the middle one and
// the unit eigenvector of the smallest (0 for an isotropic matrix).
void leastAxis(double cxx, double cyy, double czz, double cxy, double cxz, double cyz, out double least,
               out double middle, out dvec3 axis)
{
    axis = dvec3(0.0lf);
    precise double q = ((cxx + cyy) + czz) / 3.0lf;
    precise double p2 = (((cxx - q) * (cxx - q) + (cyy - q) * (cyy - q)) + (czz - q) * (czz - q)) +
                        2.0lf * ((cxy * cxy + cxz * cxz) + cyz * cyz);
    if (!(p2 > 1e-30lf)) {
        least = q;
        middle = q;
        return;
    }
    precise double p = sqrt(p2 / 6.0lf);
    precise double b00 = (cxx - q) / p;
    precise double b11 = (cyy - q) / p;
    precise double b22 = (czz - q) / p;
    precise double b01 = cxy / p;
    precise double b02 = cxz / p;
    precise double b12 = cyz / p;
    precise double det2 =
        (b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02)) + b02 * (b01 * b12 - b11 * b02);
    precise double det = det2 / 2.0lf;
    precise double phi = acosDouble(clamp(det, -1.0lf, 1.0lf)) / 3.0lf;
    precise double high = q + (2.0lf * p) * cosDouble(phi);
    precise double low = q + (2.0lf * p) * cosDouble(phi + 2.0943951023931953lf);
    least = low;
    precise double mid = (3.0lf * q - high) - low;
    middle = mid;
    dvec3 rows[3] = dvec3[3](dvec3(cxx - low, cxy, cxz), dvec3(cxy, cyy - low, cyz), dvec3(cxz, cyz, czz - low));
    dvec3 best = dvec3(0.0lf);
    double bestLength = 0.0lf;
    const ivec2 pairs[3] = ivec2[3](ivec2(0, 1), ivec2(0, 2), ivec2(1, 2));
    for (int k = 0; k < 3; ++k) {
        dvec3 a = rows[pairs[k].x];
        dvec3 b = rows[pairs[k].y];
        precise dvec3 c = dvec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
        precise double l = (c.x * c.x + c.y * c.y) + c.z * c.z;
        if (l > bestLength) {
            bestLength = l;
            best = c;
        }
    }
    if (bestLength > 0.0lf) {
        precise double l = sqrt(bestLength);
        axis = dvec3(best.x / l, best.y / l, best.z / l);
    }
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    GridHead head = gridHead();
    if ((at >> 6) >= gridSlots(head)) return;
    ivec3 c = gridCoordinates(at);
    ivec3 world = c + head.origin;
    Wall wall = gridWall(world);
    bool solid = wall.found && wall.height < 0.0;
    uvec2 here = sumIn(at, 0u);
    uvec2 threshold = uvec2(Look_0.gOctaveSeeds_0[0].x, Look_0.gOctaveSeeds_0[0].y);
    bool unknown = above64(here, threshold) && !solid;
    uint record = at * 12u;
    gOut_0._data[record + 1u] = (solid ? 1u : 0u) + (unknown ? 2u : 0u);
    if (here == uvec2(0u)) return;

    // The amount and moments of the samples of the eight cells around the
    // node, relative to it, in wrapping 64-bit arithmetic.
    uvec2 S[11];
    for (uint e = 0u; e < 11u; ++e) S[e] = uvec2(0u);
    for (uint d = 0u; d < 8u; ++d) {
        ivec3 off = cornerOf(d);
        uint o = gridNode(head, c - off);
        if (o == kNoNode) continue;
        uvec2 v[11];
        for (uint e = 0u; e < 11u; ++e) v[e] = sumIn(o, e + 1u);
        if (v[0] == uvec2(0u)) continue;
        bool ox = off.x != 0;
        bool oy = off.y != 0;
        bool oz = off.z != 0;
        uvec2 none = uvec2(0u);
        S[0] = add64(S[0], v[0]);
        S[10] = add64(S[10], v[10]);
        S[1] = add64(S[1], sub64(v[1], ox ? v[0] : none));
        S[2] = add64(S[2], sub64(v[2], oy ? v[0] : none));
        S[3] = add64(S[3], sub64(v[3], oz ? v[0] : none));
        S[4] = add64(S[4], add64(sub64(sub64(v[4], ox ? v[1] : none), ox ? v[1] : none), ox ? v[0] : none));
        S[5] = add64(S[5], add64(sub64(sub64(v[5], oy ? v[2] : none), oy ? v[2] : none), oy ? v[0] : none));
        S[6] = add64(S[6], add64(sub64(sub64(v[6], oz ? v[3] : none), oz ? v[3] : none), oz ? v[0] : none));
        S[7] = add64(S[7], add64(sub64(sub64(v[7], oy ? v[1] : none), ox ? v[2] : none), ox && oy ? v[0] : none));
        S[8] = add64(S[8], add64(sub64(sub64(v[8], oz ? v[1] : none), ox ? v[3] : none), ox && oz ? v[0] : none));
        S[9] = add64(S[9], add64(sub64(sub64(v[9], oz ? v[2] : none), oy ? v[3] : none), oy && oz ? v[0] : none));
    }
    precise double m = signed64(S[0]);
    if (!(m > 0.0lf)) return;
    precise double rho = (double(here.y) * 4294967296.0lf + double(here.x)) / 4294967296.0lf;
    precise double wide = signed64(S[10]) / m;
    double packing = packDouble2x32(uvec2(Look_0.gTable2_0.x, Look_0.gTable2_0.y));
    precise double spare = wide + 0.15lf;
    if (!(rho / (0.5lf * packing) > spare)) return;
    dvec3 mean = dvec3(signed64(S[1]) / m, signed64(S[2]) / m, signed64(S[3]) / m);
    precise double cxx = signed64(S[4]) / m - mean.x * mean.x;
    precise double cyy = signed64(S[5]) / m - mean.y * mean.y;
    precise double czz = signed64(S[6]) / m - mean.z * mean.z;
    precise double cxy = signed64(S[7]) / m - mean.x * mean.y;
    precise double cxz = signed64(S[8]) / m - mean.x * mean.z;
    precise double cyz = signed64(S[9]) / m - mean.y * mean.z;
    double least;
    double middle;
    dvec3 axis;
    leastAxis(cxx, cyy, czz, cxy, cxz, cyz, least, middle, axis);
    precise double raw = ((signed64(S[4]) + signed64(S[5])) + signed64(S[6])) / m;
    precise double flat_ = 0.6lf * middle;
    precise double axisLength = sqrt((axis.x * axis.x + axis.y * axis.y) + axis.z * axis.z);
    if (!(axisLength > 0.5lf) || !(least < flat_) || !(middle > kSheetSpreadRounding * raw)) return;
    precise double thin = max(least, 0.0lf) + 0.001875lf;
    precise double between = sqrt(12.0lf * thin);
    precise double along = (mean.x * axis.x + mean.y * axis.y) + mean.z * axis.z;
    precise double needed = rho / max(1.0lf - abs(along), 0.5lf) / packing;
    precise double apart = between + wide;
    if (!(needed > apart && between > 0.0lf)) return;
    precise double k = min(needed - wide, between + 1.0lf) / between;
    double h = double(Look_0.gValue_0.y);
    precise dvec3 from = dvec3(double(world.x) * h + mean.x * h, double(world.y) * h + mean.y * h,
                               double(world.z) * h + mean.z * h);
    // A sheet on the scalp grows outward only: from its inner face, away from the floor.
    if (wall.found && double(wall.height) > -h) {
        dvec3 n = dvec3(wall.normal);
        if ((axis.x * n.x + axis.y * n.y) + axis.z * n.z < 0.0lf) axis = -axis;
        precise double back = 0.5lf * between * h;
        precise dvec3 moved = dvec3(from.x - axis.x * back, from.y - axis.y * back, from.z - axis.z * back);
        from = moved;
    }
    precise double spread = k - 1.0lf;
    gOut_0._data[record + 2u] = floatBitsToUint(float(axis.x));
    gOut_0._data[record + 3u] = floatBitsToUint(float(axis.y));
    gOut_0._data[record + 4u] = floatBitsToUint(float(axis.z));
    gOut_0._data[record + 5u] = floatBitsToUint(float(from.x));
    gOut_0._data[record + 6u] = floatBitsToUint(float(from.y));
    gOut_0._data[record + 7u] = floatBitsToUint(float(from.z));
    gOut_0._data[record + 8u] = floatBitsToUint(float(spread));
}
