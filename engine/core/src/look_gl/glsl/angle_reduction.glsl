// Angles reduced as the CPU takes them, for any finite float: the CPU's sin
// and cos of a float are of the float's exact value however large, while
// GLSL's float forms lose the angle past some 1e4 radians, and a reduction
// by pi/2 split into parts past some 1e6. A float is a 24-bit integer times a
// power of two, so its count of quarter turns mod 4 and the remainder come
// from the few bits of 2/pi its exponent selects: a 24 x 96-bit product in
// words, exact to 2^-64 of a quarter turn.

// 2/pi, 32 bits a word from the binary point on: the largest float's
// exponent (127) and 96 bits past it.
const uint kTwoOverPi[8] = uint[8](0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u, 0xDB629599u, 0x3C439041u,
                                   0xFE5163ABu, 0xDEBBC561u);

// The 32 bits of 2/pi from bit `first` on (bit 1 the first past the point).
uint twoOverPiWord(int first)
{
    int w = (first - 1) >> 5;
    int b = (first - 1) & 31;
    uint high = kTwoOverPi[w];
    uint low = w + 1 < 8 ? kTwoOverPi[w + 1] : 0u;
    return b == 0 ? high : (high << uint(b)) | (low >> uint(32 - b));
}

// x = (quadrant + f) pi/2 with quadrant in 0..3 (.x) and f in [-1/2, 1/2)
// (.y), for finite x of at least 2^16 in size.
dvec2 quarterTurns(float x)
{
    uint bits = floatBitsToUint(x);
    int e = int((bits >> 23) & 0xFFu) - 127;
    uint m = (bits & 0x7FFFFFu) | 0x800000u;
    // x = m 2^sh; bits of 2/pi before sh - 1 give m times multiples of 4.
    int sh = e - 23;
    int first = max(1, sh - 1);
    uint h0, l0, h1, l1, h2, l2;
    umulExtended(m, twoOverPiWord(first + 64), h0, l0);
    umulExtended(m, twoOverPiWord(first + 32), h1, l1);
    umulExtended(m, twoOverPiWord(first), h2, l2);
    uint c1, c2, c3;
    uint q0 = l0;
    uint q1 = uaddCarry(h0, l1, c1);
    uint q2 = uaddCarry(h1, l2, c2);
    q2 = uaddCarry(q2, c1, c3);
    uint q3 = h2 + c2 + c3;
    // The product's binary point sits at bit 94 + (first - (sh - 1)): the
    // two bits above it are the quadrant, the 64 below the fraction.
    int shift = 30 + (first - (sh - 1));
    uint r0, r1, r2;
    if (shift < 32) {
        uint s = uint(shift), t = uint(32 - shift);
        r0 = (q0 >> s) | (q1 << t);
        r1 = (q1 >> s) | (q2 << t);
        r2 = (q2 >> s) | (q3 << t);
    } else if (shift == 32) {
        r0 = q1;
        r1 = q2;
        r2 = q3;
    } else {
        uint s = uint(shift - 32), t = uint(64 - shift);
        r0 = (q1 >> s) | (q2 << t);
        r1 = (q2 >> s) | (q3 << t);
        r2 = q3 >> s;
    }
    uint quadrant = r2 & 3u;
    double f = double(r1) * 2.3283064365386962890625e-10lf + double(r0) * 5.4210108624275221700372640043497e-20lf;
    if (f >= 0.5lf) {
        f -= 1.0lf;
        quadrant = (quadrant + 1u) & 3u;
    }
    if (x < 0.0) {
        f = -f;
        quadrant = (4u - quadrant) & 3u;
    }
    return dvec2(double(quadrant), f);
}

// A float angle of 2^16 radians or more as one in [-3pi/4, 5pi/4] of the
// same sine and cosine; nearer ones, infinities and NaN as they are.
float reducedAngle(float x)
{
    if (!(abs(x) >= 65536.0) || isinf(x)) return x;
    dvec2 q = quarterTurns(x);
    double quadrant = q.x == 3.0lf ? -1.0lf : q.x;
    return float((quadrant + q.y) * 1.5707963267948966lf);
}

// sin, cos and tan of a float angle, past 2^16 radians of the reduced one.
float sinOf(float x) { return sin(reducedAngle(x)); }
float cosOf(float x) { return cos(reducedAngle(x)); }
float tanOf(float x) { return tan(reducedAngle(x)); }
