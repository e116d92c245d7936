// What Noise and NoisePoints share: a point's amplitude (a share of the
// strands only), the octave spacing, and the displaced point.

bool worldSpace()
{
    return Look_0.gFlag_0.y == 1u;
}

bool kinky()
{
    return Look_0.gFlag_0.z == 1u;
}

float noiseAmplitude(uint s, uint i, uint n, uint p)
{
    float fraction = fieldAt(1, Look_0.gValue_0.z, s, 0u);
    if (fraction < 1.0 && strandData(s).w >= fraction) return 0.0;
    float amplitude = fieldAt(0, Look_0.gValue_0.x, s, fieldPerPoint(0) ? p : 0u);
    precise float r = amplitude * rampAlong(i, n);
    return r;
}

// The smooth noise's octave spacing: lattice cells per strand segment.
float noiseSpacing(uint begin, uint n)
{
    float segments = float(n - 1u);
    if (worldSpace()) {
        precise float r = strandLength(begin, n) * Look_0.gValue_0.y / segments;
        return r;
    }
    precise float r = Look_0.gValue_0.y / segments;
    return r;
}

vec3 noiseAt(uint s, uint i, uint n, uint p, vec3 v, float spacing)
{
    float amp = noiseAmplitude(s, i, n, p);
    if (amp == 0.0) return v;
    float t = paramAt(i, n);
    vec3 offset = strandData(s).xyz;
    if (kinky()) {
        precise vec3 r = v + kinkAt(offset, t * Look_0.gValue_0.y) * amp;
        return r;
    }
    precise vec3 q = worldSpace() ? saturated(v * Look_0.gValue_0.y) : offset + vec3(0.0, 0.0, t * Look_0.gValue_0.y);
    precise vec3 r = v + vectorNoise(q, spacing) * amp;
    return r;
}
