#include <quorvane/expression_builtins.h>

#include <cstring>

namespace quorvane {

// The editors' order. Ids are the selectors of compiled calls and never
// change; positions may.
const std::array<BuiltinFunction, kBuiltinCount> builtinFunctions = {{
    {0, "sin", "x", "Sine (radians)", 1, 1, BuiltinKind(0), 0, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 0
    {1, "cos", "x", "Cosine (radians)", 1, 1, BuiltinKind(0), 1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 1
    {2, "tan", "x", "Tangent (radians)", 1, 1, BuiltinKind(0), 2, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 2
    {3, "asin", "x", "Arc sine", 1, 1, BuiltinKind(0), 3, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 3
    {4, "acos", "x", "Arc cosine", 1, 1, BuiltinKind(0), 4, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 4
    {5, "atan", "x", "Arc tangent", 1, 1, BuiltinKind(0), 5, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 5
    {15, "atan2", "y, x", "Angle of (x, y)", 2, 2, BuiltinKind(0), 15, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 6
    {48, "sind", "x", "Sine (degrees)", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 7
    {47, "cosd", "x", "Cosine (degrees)", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 8
    {49, "tand", "x", "Tangent (degrees)", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 9
    {51, "asind", "x", "Arc sine, in degrees", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 10
    {50, "acosd", "x", "Arc cosine, in degrees", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 11
    {52, "atand", "x", "Arc tangent, in degrees", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 12
    {53, "atan2d", "y, x", "Angle of (x, y), in degrees", 2, 2, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 13
    {36, "sinh", "x", "Hyperbolic sine", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 14
    {37, "cosh", "x", "Hyperbolic cosine", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 15
    {38, "tanh", "x", "Hyperbolic tangent", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 16
    {39, "asinh", "x", "Inverse hyperbolic sine", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 17
    {40, "acosh", "x", "Inverse hyperbolic cosine", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 18
    {41, "atanh", "x", "Inverse hyperbolic tangent", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 19
    {6, "abs", "x", "Absolute value", 1, 1, BuiltinKind(0), 6, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 20
    {7, "sqrt", "x", "Square root", 1, 1, BuiltinKind(0), 7, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 21
    {42, "cbrt", "x", "Cube root", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 22
    {14, "pow", "a, b", "a to the power b (also a ^ b)", 2, 2, BuiltinKind(0), 14, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 23
    {11, "exp", "x", "e to the power x", 1, 1, BuiltinKind(0), 11, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 24
    {12, "log", "x", "Natural logarithm", 1, 1, BuiltinKind(0), 12, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 25
    {43, "log10", "x", "Base-10 logarithm", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 26
    {45, "hypot", "x, y", "sqrt(x*x + y*y)", 2, 2, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 27
    {8, "floor", "x", "Round down", 1, 1, BuiltinKind(0), 8, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 28
    {9, "ceil", "x", "Round up", 1, 1, BuiltinKind(0), 9, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 29
    {25, "round", "x", "The nearest whole number", 1, 1, BuiltinKind(0), 23, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 30
    {26, "trunc", "x", "The whole part", 1, 1, BuiltinKind(0), 24, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 31
    {10, "fract", "x", "The part after the point", 1, 1, BuiltinKind(0), 10, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 32
    {13, "sign", "x", "-1, 0 or 1", 1, 1, BuiltinKind(0), 13, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 33
    {16, "min", "a, b", "The smaller", 2, 2, BuiltinKind(0), 16, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 34
    {17, "max", "a, b", "The larger", 2, 2, BuiltinKind(0), 17, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 35
    {18, "mod", "a, b", "Remainder, always positive (Quorvane's)", 2, 2, BuiltinKind(0), 18, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 36
    {44, "fmod", "a, b", "Remainder with a's sign (also a % b)", 2, 2, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 37
    {27, "radians", "deg", "Degrees to radians (also rad)", 1, 1, BuiltinKind(0), 25, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 38
    {28, "degrees", "rad", "Radians to degrees (also deg)", 1, 1, BuiltinKind(0), 26, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 39
    {46, "invert", "x", "1 - x (also ~x)", 1, 1, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 40
    {21, "clamp", "x, lo, hi", "x kept between lo and hi", 3, 3, BuiltinKind(0), 20, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 41
    {22, "mix", "a, b, t", "a to b as t goes 0 to 1", 3, 3, BuiltinKind(0), 21, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 42
    {32, "lerp", "a, b, t", "a to b as t goes 0 to 1 (as mix)", 3, 3, BuiltinKind(0), 30, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 43
    {19, "step", "edge, x", "0 below edge, 1 from it on", 2, 2, BuiltinKind(0), 19, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 44
    {57, "boxstep", "x, a", "0 below a, 1 from it on", 2, 2, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 45
    {33, "linearstep", "x, a, b", "0 below a, 1 above b, a straight line in between", 3, 3, BuiltinKind(0), 31, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 46
    {23, "smoothstep", "x, a, b", "0 below a, 1 above b, smooth in between", 3, 3, BuiltinKind(0), 22, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 47
    {58, "gaussstep", "x, a, b", "0 below a, 1 above b, a bell-shaped rise in between", 3, 3, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 48
    {34, "fit", "x, a1, b1, a2, b2", "x from a1..b1 onto a2..b2 (not clamped)", 5, 5, BuiltinKind(0), 32, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 49
    {35, "remap", "x, source, range, falloff, interp", "1 within range of source, falling to 0 over the falloff", 5, 5, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 50
    {54, "compress", "x, lo, hi", "0-1 onto lo..hi", 3, 3, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 51
    {55, "expand", "x, lo, hi", "lo..hi onto 0-1", 3, 3, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 52
    {29, "gamma", "x, g", "x to the power 1/g", 2, 2, BuiltinKind(0), 27, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 53
    {30, "bias", "x, b", "Pushes 0-1 values up (b > 0.5) or down", 2, 2, BuiltinKind(0), 28, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 54
    {31, "gain", "x, g", "Pushes 0-1 values toward the ends (g > 0.5) or the middle", 2, 2, BuiltinKind(0), 29, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 55
    {56, "contrast", "x, c", "More contrast around 0.5 (c > 0.5) or less", 2, 2, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 56
    {20, "rand", "[min, max[, seed]]", "A stable random number per strand: 0-1, or min to max (rand(seed): 0-1 per seed)", 0, 3, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 57
    {62, "hash", "a, b, ...", "A random 0-1 value from the numbers alone", 1, 64, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 58
    {24, "noise", "p", "Smooth noise, 0 to 1 (also noise(x, y), noise(x, y, z), noise(x, y, z, w))", 1, 4, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 59
    {83, "snoise", "p", "Smooth noise, -1 to 1", 1, 1, BuiltinKind(2), -1, "p", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 60
    {84, "vnoise", "p", "Vector noise, each -1 to 1", 1, 1, BuiltinKind(2), -1, "p", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 61
    {85, "cnoise", "p", "Vector noise, each 0 to 1", 1, 1, BuiltinKind(2), -1, "p", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 62
    {86, "snoise4", "p, t", "4D noise, -1 to 1", 2, 2, BuiltinKind(2), -1, "ps", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 63
    {87, "vnoise4", "p, t", "4D vector noise, -1 to 1", 2, 2, BuiltinKind(2), -1, "ps", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 64
    {88, "cnoise4", "p, t", "4D vector noise, 0 to 1", 2, 2, BuiltinKind(2), -1, "ps", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 65
    {100, "pnoise", "p, period", "Noise repeating every period cells, -1 to 1", 2, 2, BuiltinKind(2), -1, "pv", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 66
    {89, "fbm", "p, octaves, lacunarity, gain", "Fractal noise around 0.5 (6, 2, 0.5 when left out)", 1, 4, BuiltinKind(2), -1, "psss", 1, {0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}},  // 67
    {90, "vfbm", "p, octaves, lacunarity, gain", "Fractal vector noise around 0", 1, 4, BuiltinKind(2), -1, "psss", 3, {0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}},  // 68
    {91, "cfbm", "p, octaves, lacunarity, gain", "Fractal vector noise around 0.5", 1, 4, BuiltinKind(2), -1, "psss", 3, {0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}},  // 69
    {92, "turbulence", "p, octaves, lacunarity, gain", "Fractal |noise|, 0.5 and up: creased", 1, 4, BuiltinKind(2), -1, "psss", 1, {0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}},  // 70
    {93, "vturbulence", "p, octaves, lacunarity, gain", "Fractal |vector noise|", 1, 4, BuiltinKind(2), -1, "psss", 3, {0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}},  // 71
    {94, "cturbulence", "p, octaves, lacunarity, gain", "Fractal |vector noise|, 0.5 and up", 1, 4, BuiltinKind(2), -1, "psss", 3, {0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}},  // 72
    {95, "fbm4", "p, t, octaves, lacunarity, gain", "4D fractal noise around 0.5", 2, 5, BuiltinKind(2), -1, "pssss", 1, {0.0f, 0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f}},  // 73
    {96, "vfbm4", "p, t, octaves, lacunarity, gain", "4D fractal vector noise around 0", 2, 5, BuiltinKind(2), -1, "pssss", 3, {0.0f, 0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f}},  // 74
    {97, "cfbm4", "p, t, octaves, lacunarity, gain", "4D fractal vector noise around 0.5", 2, 5, BuiltinKind(2), -1, "pssss", 3, {0.0f, 0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f}},  // 75
    {98, "cellnoise", "p", "One random 0-1 value per unit cell", 1, 1, BuiltinKind(2), -1, "p", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 76
    {99, "ccellnoise", "p", "One random 0-1 vector per unit cell", 1, 1, BuiltinKind(2), -1, "p", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 77
    {101, "voronoi", "p, type, jitter, fbmScale, fbmOctaves, fbmLacunarity, fbmGain", "Cells: type 1 a value per cell, 2 nearest distance, 3 second nearest, 4 their gap, 5 edges", 1, 7, BuiltinKind(2), -1, "pssssss", 1, {0.0f, 1.0f, 0.5f, 0.0f, 4.0f, 2.0f, 0.5f}},  // 78
    {102, "cvoronoi", "p, type, jitter, fbmScale, fbmOctaves, fbmLacunarity, fbmGain", "voronoi with a random color per cell", 1, 7, BuiltinKind(2), -1, "pssssss", 3, {0.0f, 1.0f, 0.5f, 0.0f, 4.0f, 2.0f, 0.5f}},  // 79
    {103, "pvoronoi", "p, jitter, fbmScale, fbmOctaves, fbmLacunarity, fbmGain", "The nearest cell point", 1, 6, BuiltinKind(2), -1, "psssss", 3, {0.0f, 0.5f, 0.0f, 4.0f, 2.0f, 0.5f, 0.0f}},  // 80
    {67, "dot", "a, b", "Dot product of two vectors", 2, 2, BuiltinKind(2), -1, "vv", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 81
    {68, "cross", "a, b", "Cross product: a vector", 2, 2, BuiltinKind(2), -1, "vv", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 82
    {69, "length", "v", "A vector's length", 1, 1, BuiltinKind(2), -1, "v", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 83
    {70, "normalize", "v", "The vector at length 1 (also norm)", 1, 1, BuiltinKind(2), -1, "v", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 84
    {71, "distance", "a, b", "Distance between two points (also dist)", 2, 2, BuiltinKind(2), -1, "vv", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 85
    {73, "angle", "a, b", "The angle between two vectors (radians)", 2, 2, BuiltinKind(2), -1, "vv", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 86
    {74, "ortho", "a, b", "The unit vector at right angles to both", 2, 2, BuiltinKind(2), -1, "vv", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 87
    {72, "rotate", "v, axis, angle", "v turned around an axis (radians)", 3, 3, BuiltinKind(2), -1, "vvs", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 88
    {75, "up", "v, upvec", "v turned so that +Y points along upvec", 2, 2, BuiltinKind(2), -1, "vv", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 89
    {77, "rgbtohsl", "c", "RGB to hue (0-1), saturation, lightness", 1, 1, BuiltinKind(2), -1, "v", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 90
    {78, "hsltorgb", "c", "Hue, saturation, lightness to RGB", 1, 1, BuiltinKind(2), -1, "v", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 91
    {80, "hsi", "c, h, s, i, mask", "Hue shift (degrees), saturation and intensity scale", 4, 5, BuiltinKind(2), -1, "vssss", 3, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}},  // 92
    {81, "midhsi", "c, h, s, i, mask, falloff, interp", "hsi weighted toward the mask's ends", 5, 7, BuiltinKind(2), -1, "vssssss", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}},  // 93
    {79, "saturate", "c, amount", "Saturation scale", 2, 2, BuiltinKind(2), -1, "vs", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 94
    {104, "curve", "t, p0, v0, i0, p1, v1, i1, ...", "A curve through keys (position, value, interpolation 0 none, 1 linear, 2 smooth, 3 spline, 4 monotone)", 1, 64, BuiltinKind(3), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 95
    {105, "ccurve", "t, p0, c0, i0, ...", "curve with colors", 1, 64, BuiltinKind(3), -1, "", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 96
    {107, "linearcurve", "t, p0, v0, p1, v1, ...", "Straight segments through keys (position, value)", 3, 64, BuiltinKind(3), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 97
    {61, "spline", "t, y1, y2, y3, y4, ...", "A smooth curve through y2..y(n-1), y1 and yn its end controls", 5, 64, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 98
    {63, "pick", "index, lo, hi, weights...", "A whole number lo to hi from a hash of index", 3, 64, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 99
    {59, "choose", "t, a, b, ...", "The argument t (0 to 1) falls on", 2, 64, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 100
    {60, "wchoose", "t, a, wa, b, wb, ...", "choose, by weights", 3, 63, BuiltinKind(0), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 101
    {64, "cycle", "index, lo, hi", "lo + index, wrapped into lo to hi", 3, 3, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 102
    {108, "map", "\"name\", \"channel\"", "The groom's map of that name at the root (luminance, or r g b a)", 1, 2, BuiltinKind(4), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 103
    {109, "cmap", "\"name\"", "The map's color as a vector (also vmap)", 1, 1, BuiltinKind(4), -1, "", 3, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 104
    {65, "rand range", "", "", 2, 3, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 105
    {66, "noise 4", "", "", 4, 4, BuiltinKind(1), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 106
    {76, "index of", "", "", 2, 2, BuiltinKind(2), -1, "vs", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 107
    {82, "noise", "", "", 1, 1, BuiltinKind(2), -1, "p", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 108
    {106, "curve pairs", "", "", 3, 64, BuiltinKind(3), -1, "", 1, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},  // 109
}};

namespace {

std::array<uint8_t, kBuiltinCount> makePositions() {
    std::array<uint8_t, kBuiltinCount> positions{};
    for (std::size_t i = 0; i < builtinFunctions.size(); ++i)
        positions[static_cast<std::size_t>(builtinFunctions[i].id)] = static_cast<uint8_t>(i);
    return positions;
}

struct NameAlias {
    const char* written;
    const char* taken;
};

constexpr NameAlias kFunctionAliases[] = {{"deg", "degrees"}, {"rad", "radians"}, {"norm", "normalize"},
                                          {"dist", "distance"}, {"swatch", "choose"}, {"vmap", "cmap"}};

}  // namespace

const std::array<uint8_t, kBuiltinCount> builtinPositionById = makePositions();

namespace detail {

const char* functionAlias(const char* name) {
    for (const NameAlias& a : kFunctionAliases)
        if (std::strcmp(a.written, name) == 0) return a.taken;
    return name;
}

}  // namespace detail

int findBuiltin(const std::string& name) {
    const char* taken = detail::functionAlias(name.c_str());
    for (const BuiltinFunction& f : builtinFunctions)
        if (std::strcmp(f.name, taken) == 0) return f.id;
    return -1;
}

int builtinGpuOp(int id) {
    if (id < 0 || id >= kBuiltinCount) return -1;
    return builtinById(id).gpuOp;
}

const std::vector<DocumentedBuiltin>& documentedBuiltins() {
    static const std::vector<DocumentedBuiltin> list = [] {
        std::vector<DocumentedBuiltin> out;
        for (const BuiltinFunction& f : builtinFunctions) {
            if (f.about[0] == '\0') continue;
            out.push_back({f.name, f.arguments, f.about, f.min_args, f.max_args, f.resultSlots == 3, f.gpuOp >= 0});
        }
        return out;
    }();
    return list;
}

}  // namespace quorvane
