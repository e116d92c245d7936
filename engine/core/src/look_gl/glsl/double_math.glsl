// exp, atan2, acos and cos carried in double, for kernels whose CPU form
// takes them in double and rounds to float: GLSL has no double forms of them,
// and the float ones are a few units in the last place off, which a long
// strand sums up (or an ill-conditioned step magnifies).

#include "angle_reduction.glsl"

// e^x to about 1e-16: x = k ln2 + r with |r| <= ln2 / 2 (ln2 split in two
// parts so k ln2 is exact), then the Taylor sum of r to the 17th power.
double expDouble(double x)
{
    if (x > 709.0lf) return 1.0lf / 0.0lf;
    if (x < -745.0lf) return 0.0lf;
    double k = floor(x * 1.4426950408889634lf + 0.5lf);
    precise double r = (x - k * 0.693147180369123816490lf) - k * 1.90821492927058770002e-10lf;
    // Written out: a loop's iterations count against a shader's budget on
    // some drivers.
    precise double sum = 2.81145725434552060e-15lf;
    sum = 4.77947733238738525e-14lf + r * sum;
    sum = 7.64716373181981641e-13lf + r * sum;
    sum = 1.14707455977297245e-11lf + r * sum;
    sum = 1.60590438368216133e-10lf + r * sum;
    sum = 2.08767569878681002e-09lf + r * sum;
    sum = 2.50521083854417202e-08lf + r * sum;
    sum = 2.75573192239858883e-07lf + r * sum;
    sum = 2.75573192239858925e-06lf + r * sum;
    sum = 2.48015873015873016e-05lf + r * sum;
    sum = 1.98412698412698413e-04lf + r * sum;
    sum = 1.38888888888888894e-03lf + r * sum;
    sum = 8.33333333333333322e-03lf + r * sum;
    sum = 4.16666666666666644e-02lf + r * sum;
    sum = 1.66666666666666657e-01lf + r * sum;
    sum = 5.00000000000000000e-01lf + r * sum;
    sum = 1.00000000000000000e+00lf + r * sum;
    sum = 1.00000000000000000e+00lf + r * sum;
    return ldexp(sum, int(k));
}

// atan to about 1e-16: past 1 by atan(1/v), then two halvings of the angle
// (t / (1 + sqrt(1 + t^2))) bring |t| below tan(pi/16), where the series to
// the 25th power is exact to double.
double atanDouble(double v)
{
    bool inverted = abs(v) > 1.0lf;
    precise double t = inverted ? 1.0lf / v : v;
    t = t / (1.0lf + sqrt(1.0lf + t * t));
    t = t / (1.0lf + sqrt(1.0lf + t * t));
    precise double t2 = t * t;
    precise double sum = 4.00000000000000008e-02lf;
    sum = -4.34782608695652162e-02lf + t2 * sum;
    sum = 4.76190476190476164e-02lf + t2 * sum;
    sum = -5.26315789473684181e-02lf + t2 * sum;
    sum = 5.88235294117647051e-02lf + t2 * sum;
    sum = -6.66666666666666657e-02lf + t2 * sum;
    sum = 7.69230769230769273e-02lf + t2 * sum;
    sum = -9.09090909090909116e-02lf + t2 * sum;
    sum = 1.11111111111111105e-01lf + t2 * sum;
    sum = -1.42857142857142849e-01lf + t2 * sum;
    sum = 2.00000000000000011e-01lf + t2 * sum;
    sum = -3.33333333333333315e-01lf + t2 * sum;
    sum = 1.00000000000000000e+00lf + t2 * sum;
    precise double r = 4.0lf * t * sum;
    if (inverted) r = (v > 0.0lf ? 1.5707963267948966lf : -1.5707963267948966lf) - r;
    return r;
}

double atan2Double(double y, double x)
{
    if (x == 0.0lf) return y > 0.0lf ? 1.5707963267948966lf : (y < 0.0lf ? -1.5707963267948966lf : 0.0lf);
    precise double a = atanDouble(y / x);
    if (x > 0.0lf) return a;
    precise double r = y < 0.0lf ? a - 3.141592653589793lf : a + 3.141592653589793lf;
    return r;
}

double acosDouble(double x)
{
    precise double s = sqrt((1.0lf - x) * (1.0lf + x));
    return atan2Double(s, x);
}

// cos on [0, pi] to about 1e-16: past pi / 2 as -cos(pi - x), then the
// Taylor sum to the 24th power.
double cosDouble(double x)
{
    bool flip = x > 1.5707963267948966lf;
    precise double y = flip ? 3.141592653589793lf - x : x;
    precise double y2 = y * y;
    precise double sum = 1.6117375710961184e-24lf;
    sum = -8.896791392450574e-22lf + y2 * sum;
    sum = 4.110317623312165e-19lf + y2 * sum;
    sum = -1.5619206968586225e-16lf + y2 * sum;
    sum = 4.779477332387385e-14lf + y2 * sum;
    sum = -1.1470745597729725e-11lf + y2 * sum;
    sum = 2.08767569878681e-09lf + y2 * sum;
    sum = -2.755731922398589e-07lf + y2 * sum;
    sum = 2.48015873015873e-05lf + y2 * sum;
    sum = -0.001388888888888889lf + y2 * sum;
    sum = 0.041666666666666664lf + y2 * sum;
    sum = -0.5lf + y2 * sum;
    sum = 1.0lf + y2 * sum;
    return flip ? -sum : sum;
}

// sin and cos at once of r in [-pi/4, pi/4] plus quadrant quarter turns,
// to about 1e-16: the Taylor sums of r to the 19th and 20th powers, swapped
// and signed by the quadrant. x: sin.
dvec2 sinCosQuarter(double r, double k)
{
    precise double r2 = r * r;
    precise double s = -8.22063524662433e-18lf;
    s = 2.8114572543455206e-15lf + r2 * s;
    s = -7.647163731819816e-13lf + r2 * s;
    s = 1.6059043836821613e-10lf + r2 * s;
    s = -2.505210838544172e-08lf + r2 * s;
    s = 2.7557319223985893e-06lf + r2 * s;
    s = -0.0001984126984126984lf + r2 * s;
    s = 0.008333333333333333lf + r2 * s;
    s = -0.16666666666666666lf + r2 * s;
    s = 1.0lf + r2 * s;
    s = r * s;
    precise double c = 4.110317623312165e-19lf;
    c = -1.5619206968586225e-16lf + r2 * c;
    c = 4.779477332387385e-14lf + r2 * c;
    c = -1.1470745597729725e-11lf + r2 * c;
    c = 2.08767569878681e-09lf + r2 * c;
    c = -2.755731922398589e-07lf + r2 * c;
    c = 2.48015873015873e-05lf + r2 * c;
    c = -0.001388888888888889lf + r2 * c;
    c = 0.041666666666666664lf + r2 * c;
    c = -0.5lf + r2 * c;
    c = 1.0lf + r2 * c;
    double quadrant = k - 4.0lf * floor(k * 0.25lf);
    if (quadrant == 1.0lf) return dvec2(c, -s);
    if (quadrant == 2.0lf) return dvec2(-s, -c);
    if (quadrant == 3.0lf) return dvec2(-c, s);
    return dvec2(s, c);
}

// sin and cos of an angle at once, to about 1e-16 for angles below some 1e6
// radians: x = k pi/2 + r with |r| <= pi/4 (pi/2 in three parts, the first
// two of 33 bits, so k pi/2 is exact for those k). x: sin.
dvec2 sinCosDouble(double x)
{
    double k = floor(x * 0.6366197723675814lf + 0.5lf);
    precise double r = ((x - k * 1.57079632673412561417lf) - k * 6.07710050630396597660e-11lf) -
                       k * 2.02226624879595063154e-21lf;
    return sinCosQuarter(r, k);
}

// sin and cos of a float angle as the CPU takes them: in double, rounded.
vec2 sinCosOf(float angle)
{
    // Past the split pi/2's exact range, the quarter turns from 2/pi's bits.
    dvec2 sc;
    if (abs(angle) >= 524288.0 && !isinf(angle)) {
        dvec2 q = quarterTurns(angle);
        sc = sinCosQuarter(q.y * 1.5707963267948966lf, q.x);
    } else {
        sc = sinCosDouble(double(angle));
    }
    return vec2(float(sc.x), float(sc.y));
}
