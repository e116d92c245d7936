#buffer gOut rw
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "hair_grid.glsl"

// SelfCollideNode flags the node (solid under the scalp, unknown when denser
// than the packing) and, where the hair of the cells around it lies as a
// thin overpacked sheet, records how to spread the sheet along its normal.
// Single precision throughout (the CPU form carries the steps in double).

// The smallest eigenvalue of a symmetric 3 x 3 matrix, the middle one and
// the unit eigenvector of the smallest (0 for an isotropic matrix).
void leastAxis(float cxx, float cyy, float czz, float cxy, float cxz, float cyz, out float least, out float middle,
               out vec3 axis)
{
    axis = vec3(0.0);
    precise float q = divExact((cxx + cyy) + czz, 3.0);
    precise float p2 = (((cxx - q) * (cxx - q) + (cyy - q) * (cyy - q)) + (czz - q) * (czz - q)) +
                       2.0 * ((cxy * cxy + cxz * cxz) + cyz * cyz);
    if (!(p2 > 1e-30)) {
        least = q;
        middle = q;
        return;
    }
    precise float p = sqrtExact(divExact(p2, 6.0));
    float b00 = divExact(cxx - q, p);
    float b11 = divExact(cyy - q, p);
    float b22 = divExact(czz - q, p);
    float b01 = divExact(cxy, p);
    float b02 = divExact(cxz, p);
    float b12 = divExact(cyz, p);
    precise float det2 =
        (b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02)) + b02 * (b01 * b12 - b11 * b02);
    float det = divExact(det2, 2.0);
    precise float phi = divExact(acosAccurate(clampf(det, -1.0, 1.0)), 3.0);
    precise float high = q + 2.0 * p * cos(phi);
    precise float low = q + 2.0 * p * cos(phi + 2.09439516);
    least = low;
    precise float mid = (3.0 * q - high) - low;
    middle = mid;
    vec3 r0 = vec3(cxx - least, cxy, cxz);
    vec3 r1 = vec3(cxy, cyy - least, cyz);
    vec3 r2 = vec3(cxz, cyz, czz - least);
    vec3 best = vec3(0.0);
    float bestLength = 0.0;
    vec3 candidates[3] = vec3[3](vcross(r0, r1), vcross(r0, r2), vcross(r1, r2));
    for (int k = 0; k < 3; ++k) {
        float l = vdot(candidates[k], candidates[k]);
        if (l > bestLength) {
            bestLength = l;
            best = candidates[k];
        }
    }
    if (bestLength > 0.0) {
        float l = sqrtExact(bestLength);
        axis = vec3(divExact(best.x, l), divExact(best.y, l), divExact(best.z, l));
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
    precise float rho = float64(here) / 4294967296.0;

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
    float m = float64(S[0]);
    if (!(m > 0.0)) return;
    float wide = divExact(float64(S[10]), m);
    float packing = Look_0.gValue2_0.w;
    precise float spare = wide + 0.15;
    if (!(divExact(rho, 0.5 * packing) > spare)) return;
    vec3 mean = vec3(divExact(float64(S[1]), m), divExact(float64(S[2]), m), divExact(float64(S[3]), m));
    precise float cxx = divExact(float64(S[4]), m) - mean.x * mean.x;
    precise float cyy = divExact(float64(S[5]), m) - mean.y * mean.y;
    precise float czz = divExact(float64(S[6]), m) - mean.z * mean.z;
    precise float cxy = divExact(float64(S[7]), m) - mean.x * mean.y;
    precise float cxz = divExact(float64(S[8]), m) - mean.x * mean.z;
    precise float cyz = divExact(float64(S[9]), m) - mean.y * mean.z;
    float least;
    float middle;
    vec3 axis;
    leastAxis(cxx, cyy, czz, cxy, cxz, cyz, least, middle, axis);
    precise float flat_ = 0.6 * middle;
    if (!(sqrtExact(vdot(axis, axis)) > 0.5) || !(least < flat_)) return;
    precise float thin = max(least, 0.0) + 0.001875;
    precise float between = sqrtExact(12.0 * thin);
    float along = vdot(mean, axis);
    float needed = divExact(divExact(rho, max(1.0 - abs(along), 0.5)), packing);
    precise float apart = between + wide;
    if (!(needed > apart && between > 0.0)) return;
    precise float grow = min(needed - wide, between + 1.0);
    float k = divExact(grow, between);
    float h = Look_0.gValue_0.y;
    precise vec3 from = gridPosition(world) + mean * h;
    // A sheet on the scalp grows outward only: from its inner face, away from the floor.
    if (wall.found && wall.height > -h) {
        if (vdot(axis, wall.normal) < 0.0) axis = -axis;
        precise vec3 moved = from - axis * (0.5 * between * h);
        from = moved;
    }
    precise float spread = k - 1.0;
    gOut_0._data[record + 2u] = floatBitsToUint(axis.x);
    gOut_0._data[record + 3u] = floatBitsToUint(axis.y);
    gOut_0._data[record + 4u] = floatBitsToUint(axis.z);
    gOut_0._data[record + 5u] = floatBitsToUint(from.x);
    gOut_0._data[record + 6u] = floatBitsToUint(from.y);
    gOut_0._data[record + 7u] = floatBitsToUint(from.z);
    gOut_0._data[record + 8u] = floatBitsToUint(spread);
}
