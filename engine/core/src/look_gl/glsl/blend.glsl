// The share of b in a point of Blend: the mix field times the profile.

vec3 auxPoint(uint p)
{
    return vec3(uintBitsToFloat(gAux0_0._data[3u * p]), uintBitsToFloat(gAux0_0._data[3u * p + 1u]),
                uintBitsToFloat(gAux0_0._data[3u * p + 2u]));
}

float mixShare(uint s, uint i, uint n, uint p)
{
    float mix_ = fieldAt(0, Look_0.gValue_0.x, s, fieldPerPoint(0) ? p : 0u);
    precise float r = clampf(mix_, 0.0, 1.0) * rampAlong(i, n);
    return r;
}

vec3 blendAt(uint s, uint i, uint n, uint p)
{
    float f = mixShare(s, i, n, p);
    vec3 pa = loadPoint(p);
    vec3 pb = auxPoint(p);
    // a + (b - a)·1 can miss b by a rounding: a full mix gives b itself.
    precise vec3 r = f == 1.0 ? pb : pa + (pb - pa) * f;
    return r;
}
