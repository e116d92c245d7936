#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "hair_grid.glsl"

// GridSplat deposits every sample of one segment on the eight nodes around
// it (hair volume, or charge for static) and adds its moments to its cell,
// in single precision throughout; the sums are integers added with a carry,
// so they do not depend on the order of the groups.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint seg = threadIndex(64u);
    if (seg >= Look_0.gFlag_0.y) return;
    GridHead head = gridHead();
    if (head.count == 0u) return;
    GridSegment g = gridSegment(seg);
    if (g.m == 0u) return;
    bool charged = (Look_0.gFlag_0.x & 1u) != 0u;
    uint sums = charged ? 4u : 11u;
    uint E = Look_0.gOctaveSeeds_0[3].x;
    float h = Look_0.gValue_0.y;
    float q0 = 0.0;
    float q1 = 0.0;
    float charge = 0.0;
    if (charged) {
        float u = strandData(g.strand).w;
        q0 = max(rampAlong(g.i, g.n), 0.0);
        q1 = max(rampAlong(g.i + 1u, g.n), 0.0);
        precise float c = 1.0 + Look_0.gValue2_0.w * (3.0 * u * u - 1.0);
        charge = max(0.0, c);
    }
    bool widths = !charged && (Look_0.gFlag_0.x & 2u) != 0u;
    float w0 = 1.0;
    float w1 = 1.0;
    if (widths) {
        uint at = strandBegin(g.strand) + g.i;
        w0 = uintBitsToFloat(gAux2_0._data[at]);
        w1 = uintBitsToFloat(gAux2_0._data[at + 1u]);
    }
    float share = divExact(g.len, float(g.m));
    for (uint j = 0u; j < g.m; ++j) {
        float t = sampleParam(g, j);
        vec3 q = gridSample(g, t);
        precise float volume;
        precise float wide = 0.0;
        if (charged) {
            volume = ((Look_0.gValue2_0.y * Look_0.gValue2_0.z) * share) * (charge * (q0 * (1.0 - t) + q1 * t));
        } else {
            if (widths) {
                float width = w0 + (w1 - w0) * t;
                volume = 0.78539818 * width * width;
                wide = width;
            } else {
                volume = Look_0.gValue2_0.y;
                wide = uintBitsToFloat(Look_0.gOctaveSeeds_0[1].w);
            }
            volume = (volume * Look_0.gValue2_0.z) * share;
            wide = divExact(wide, h);
        }
        precise float amount = volume * Look_0.gValue2_0.x;
        ivec3 cell;
        vec3 f;
        if (!(amount > 0.0) || !cellOfGrid(q, head.origin, cell, f)) continue;
        for (uint d = 0u; d < 8u; ++d) {
            precise float deposit = cornerWeight(f, d) * amount;
            uvec2 add = fixedOf(deposit);
            if (add == uvec2(0u)) continue;
            uint node = gridNode(head, cell + cornerOf(d));
            if (node == kNoNode) continue;
            atomicAdd64(node * E, add);
        }
        uint node = gridNode(head, cell);
        if (node == kNoNode) continue;
        precise float ax = amount * f.x;
        precise float ay = amount * f.y;
        precise float az = amount * f.z;
        float values[11];
        values[0] = amount;
        values[1] = ax;
        values[2] = ay;
        values[3] = az;
        precise float v4 = ax * f.x;
        precise float v5 = ay * f.y;
        precise float v6 = az * f.z;
        precise float v7 = ax * f.y;
        precise float v8 = ax * f.z;
        precise float v9 = ay * f.z;
        precise float v10 = amount * wide;
        values[4] = v4;
        values[5] = v5;
        values[6] = v6;
        values[7] = v7;
        values[8] = v8;
        values[9] = v9;
        values[10] = v10;
        for (uint e = 0u; e < sums; ++e) {
            uvec2 add = fixedOf(values[e]);
            if (add != uvec2(0u)) atomicAdd64(node * E + 2u + 2u * e, add);
        }
    }
}
