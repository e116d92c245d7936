// Two texels a point: position and strand, then tangent and width.

void pointTexels(uint s, uint begin, uint n, uint k)
{
    uint p = begin + k;
    vec3 v = loadPoint(p);
    precise vec3 d = loadPoint(begin + min(k + 1u, n - 1u)) - loadPoint(begin + (k > 0u ? k - 1u : 0u));
    float dl = vlength(d);
    precise vec3 t = dl > 1e-12 ? d * (1.0 / dl) : vec3(0.0, 1.0, 0.0);
    float w = uintBitsToFloat(gAux0_0._data[p]);
    uint width = Look_0.gFlag_0.x;
    uint t0 = 2u * p;
    imageStore(gOutTexture_0, ivec2(int(t0 % width), int(t0 / width)), vec4(v, float(s)));
    imageStore(gOutTexture_0, ivec2(int((t0 + 1u) % width), int((t0 + 1u) / width)), vec4(t, w));
}
