// The twist axes buffer: 32 points an axis, then one length an axis.

const uint kAxisPoints = 32u;

#ifdef HAS_gAux1
vec3 axisPoint(uint axis, uint k)
{
    uint w = 3u * (axis * kAxisPoints + k);
    return vec3(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]));
}

float axisLength(uint axis, uint axes)
{
    return uintBitsToFloat(gAux1_0._data[3u * kAxisPoints * axes + axis]);
}

vec3 twistAxisAt(uint axis, float t)
{
    precise float x = clampf(t, 0.0, 1.0) * float(kAxisPoints - 1u);
    uint j = 0u;
    if (x > 0.0) j = min(uint(floor(x)), kAxisPoints - 2u);
    precise float f = x - float(j);
    precise vec3 r = axisPoint(axis, j) * (1.0 - f) + axisPoint(axis, j + 1u) * f;
    return r;
}

// The axis whose first point lies nearest `root`, the lower index on ties.
uint nearestTwistAxis(vec3 root, uint axes)
{
    uint best = 0xFFFFFFFFu;
    float bestD = 3.4028235e38;
    for (uint i = 0u; i < axes; ++i) {
        precise vec3 d = axisPoint(i, 0u) - root;
        precise float d2 = (d.x * d.x + d.y * d.y) + d.z * d.z;
        if (d2 < bestD) {
            bestD = d2;
            best = i;
        }
    }
    return best;
}
#endif
