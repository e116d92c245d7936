// A point's width: the width field, the strand's random factor and the profile.

float randomFactor(uint s)
{
    float randomness = Look_0.gValue_0.y;
    precise float r = randomness > 0.0 ? 1.0 + randomness * strandData(s).x : 1.0;
    return r;
}

float widthAt(uint s, uint p, uint k, uint n, float along, float total, float r)
{
    precise float t = total > 1e-12 ? along / total : paramAt(k, n);
    float v = fieldAt(0, Look_0.gValue_0.x, s, fieldPerPoint(0) ? p : 0u);
    precise float w = v * r * rampAt(t);
    return w;
}
