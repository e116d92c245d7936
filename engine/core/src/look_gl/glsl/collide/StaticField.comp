#buffer gOut rw
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "hair_grid.glsl"
#include "static.glsl"

// StaticField takes the field, minus the potential's gradient, at a node,
// and the centre and density of the charge in the eight cells around it.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint at = threadIndex(64u);
    GridHead head = gridHead();
    if ((at >> 6) >= gridSlots(head)) return;
    uint r = at * 12u;
    if ((gOut_0._data[r + 1u] & 1u) != 0u) return;
    ivec3 c = gridCoordinates(at);
    ivec3 world = c + head.origin;
    float h = Look_0.gValue_0.y;
    FarCharge far = farCharge(head);
    float here = uintBitsToFloat(gOut_0._data[r]);
    float phi[6];
    for (int k = 0; k < 6; ++k) {
        uint o = gridNode(head, c + kSteps[k]);
        if (o == kNoNode)
            phi[k] = farAt(far, world + kSteps[k]);
        else if ((gOut_0._data[o * 12u + 1u] & 1u) != 0u)
            phi[k] = here;
        else
            phi[k] = uintBitsToFloat(gOut_0._data[o * 12u]);
    }
    float scale = uintBitsToFloat(Look_0.gOctaveSeeds_0[2].x);
    precise vec3 field = vec3((phi[0] - phi[1]) * scale, (phi[2] - phi[3]) * scale, (phi[4] - phi[5]) * scale);
    gOut_0._data[r + 5u] = floatBitsToUint(field.x);
    gOut_0._data[r + 6u] = floatBitsToUint(field.y);
    gOut_0._data[r + 7u] = floatBitsToUint(field.z);
    uvec2 q = sumIn(at, 0u);
    if (q == uvec2(0u)) return;
    uvec2 total = uvec2(0u);
    uvec2 S[3] = uvec2[3](uvec2(0u), uvec2(0u), uvec2(0u));
    for (uint d = 0u; d < 8u; ++d) {
        ivec3 off = cornerOf(d);
        uint o = gridNode(head, c - off);
        if (o == kNoNode) continue;
        uvec2 m = sumIn(o, 1u);
        // Amounts are never negative; a word pair that reads so is skipped.
        if (m == uvec2(0u) || (m.y & 0x80000000u) != 0u) continue;
        total = add64(total, m);
        for (uint k = 0u; k < 3u; ++k) S[k] = add64(S[k], sub64(sumIn(o, 2u + k), off[k] != 0 ? m : uvec2(0u)));
    }
    float t = float64(total);
    if (!(t > 0.0)) return;
    vec3 base = gridPosition(world);
    for (uint k = 0u; k < 3u; ++k) {
        precise float centre = base[k] + divExact(float64(S[k]), t) * h;
        gOut_0._data[r + 8u + k] = floatBitsToUint(centre);
    }
    gOut_0._data[r + 11u] = floatBitsToUint(float64(q) / 4294967296.0);
}
