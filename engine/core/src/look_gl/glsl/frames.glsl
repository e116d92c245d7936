// The drawing frame of a point: tangent along the strand, normal toward the
// root's up direction (half its projection taken off), side across both.

struct LineFrame {
    vec3 normal;
    vec3 tangent;
    vec3 side;
};

LineFrame lineFrame(uint begin, uint n, uint k, vec3 up)
{
    LineFrame f;
    if (n > 1u) {
        uint next = min(k + 1u, n - 1u);
        uint prev = k > 0u ? k - 1u : 0u;
        f.tangent = vnormalized(loadPoint(begin + next) - loadPoint(begin + prev));
        vec3 side = vcross(f.tangent, up);
        if (vlength(side) < 0.0001) side = anyPerpendicular(f.tangent);
        f.side = vnormalized(side);
        precise vec3 nrm = up - f.tangent * (0.5 * vdot(up, f.tangent));
        f.normal = vlength(nrm) > 0.0001 ? vnormalized(nrm) : up;
    } else {
        f.tangent = up;
        f.normal = vnormalized(anyPerpendicular(up));
        f.side = vcross(f.tangent, f.normal);
    }
    return f;
}

vec3 rootNormal(uint s)
{
    return recordAt(Look_0.gTable_0.y + s).xyz;
}

void storeFrame(uint p, LineFrame f)
{
    storePoint(p, f.normal);
    gOut2_0._data[3u * p] = floatBitsToUint(f.tangent.x);
    gOut2_0._data[3u * p + 1u] = floatBitsToUint(f.tangent.y);
    gOut2_0._data[3u * p + 2u] = floatBitsToUint(f.tangent.z);
    gOut3_0._data[3u * p] = floatBitsToUint(f.side.x);
    gOut3_0._data[3u * p + 1u] = floatBitsToUint(f.side.y);
    gOut3_0._data[3u * p + 2u] = floatBitsToUint(f.side.z);
}
