/*
 * Holds the table of builtin functions and answers questions about it by name and by id. A name
 * typed in an expression passes through the alias list, then findBuiltin scans the table and
 * returns the id, which is what later lookups and evaluateBuiltinSlots work with. Ids and table
 * positions are separate numberings, joined by an index computed from the table, so rows can move
 * while ids stay put. documentedBuiltins turns the rows that have a description into a list for
 * display. Adding a function means adding a row with the next free id, raising kBuiltinCount and
 * supplying its evaluation.
 */
#include <quorvane/expr/expression_builtins.h>
#include <quorvane/foundation/built_once.h>

#include <cstring>

namespace quorvane {

namespace {

using Defaults = std::array<float, 7>;

// Octaves, lacunarity and gain after the point (and t), as the editors
// document them; voronoi's type and jitter come before its fbm's.
constexpr Defaults kFractalDefaults = {{0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f, 0.0f}};
// Indexed by argument, not by slot: 0 is p and 1 is t, both required, so their zeros are
// placeholders. fbm4(p, t) therefore means 6 octaves, lacunarity 2 and gain 0.5, which
// evaluateBuiltinSlots reads at a[4], a[5] and a[6] because p takes three slots.
constexpr Defaults kFractal4Defaults = {{0.0f, 0.0f, 6.0f, 2.0f, 0.5f, 0.0f, 0.0f}};
// Fills the full seven entries: after p come type 1, jitter 0.5, fbmScale 0 and the three fbm
// settings. A typed function with more than seven arguments would need a longer Defaults. pvoronoi
// has no type argument, so it spells out its own row, shifted by one, instead of sharing this one.
constexpr Defaults kVoronoiDefaults = {{0.0f, 1.0f, 0.5f, 0.0f, 4.0f, 2.0f, 0.5f}};

// One maker per kind, so each entry spells only what sets it apart.
constexpr BuiltinFunction componentwise(int32_t id, const char* name, const char* arguments, const char* about,
                                        int32_t minArgs, int32_t maxArgs, int32_t gpuOp = -1) {
    // The values are matched to the struct's fields by position, so reordering the fields of
    // BuiltinFunction means reordering the list in each maker. gpuOp falls back to -1 for no GPU
    // version, because 0 is a real operation, the one sin uses. GPU numbers are not ids either:
    // round has id 25 and operation 23.
    return {id, name, arguments, about, minArgs, maxArgs, BuiltinKind::Componentwise, gpuOp, "", 1, Defaults{}};
}
// Takes no gpuOp, so functions made here report no GPU version. Argument counts may vary widely,
// from rand with none to hash with 64.
constexpr BuiltinFunction numbersOnly(int32_t id, const char* name, const char* arguments, const char* about,
                                      int32_t minArgs, int32_t maxArgs) {
    // With no signature and no defaults, left-out arguments are not described here; the evaluation
    // has to go by the argument count. These functions have ids below 67, for which
    // evaluateBuiltinSlots has no case and returns 0.
    return {id, name, arguments, about, minArgs, maxArgs, BuiltinKind::NumbersOnly, -1, "", 1, Defaults{}};
}
// The signature has one letter per argument, up to maxArgs, and fixes where evaluateBuiltinSlots
// finds each one: v and p take three slots, s takes one. For midhsi, "vssssss" puts c at a[0] to
// a[2], the mask at a[6], the falloff at a[7] and interp at a[8]. Changing a signature without
// changing the matching case makes the case read the wrong slots.
constexpr BuiltinFunction typed(int32_t id, const char* name, const char* arguments, const char* about, int32_t minArgs,
                                int32_t maxArgs, const char* signature, int32_t resultSlots,
                                Defaults defaults = Defaults{}) {
    // resultSlots has to agree with the count the evaluator returns, 3 where its case uses
    // writeVector and 1 where it uses writeNumber. Defaults matter for arguments from minArgs up
    // to maxArgs: hsi needs four, so its entry 4 supplies mask 1, the full effect, while midhsi
    // requires the mask and starts its defaults at entry 5 with falloff 1.
    return {id, name, arguments, about, minArgs, maxArgs, BuiltinKind::Typed, -1, signature, resultSlots, defaults};
}
// Only t is read from the slots when the call runs. The keys come from the curves or ramps list
// through the instruction's index, so the key arguments must have been turned into such an entry
// before evaluation.
constexpr BuiltinFunction curveKeys(int32_t id, const char* name, const char* arguments, const char* about,
                                    int32_t minArgs, int32_t maxArgs, int32_t resultSlots) {
    // The number and color versions differ in resultSlots: curve returns 1, ccurve 3. A curve call
    // with t alone passes minArgs 1, and evaluateCurve answers an empty key list with Vec3f().
    return {id, name, arguments, about, minArgs, maxArgs, BuiltinKind::CurveKeys, -1, "", resultSlots, Defaults{}};
}
// The arguments are quoted names rather than numbers, so the evaluator reads nothing from the
// slots: the map comes from the instruction's index and, for map, the channel from its value. cmap
// reads channels 0, 1 and 2 instead and returns three slots.
constexpr BuiltinFunction mapRead(int32_t id, const char* name, const char* arguments, const char* about,
                                  int32_t minArgs, int32_t maxArgs, int32_t resultSlots) {
    return {id, name, arguments, about, minArgs, maxArgs, BuiltinKind::MapRead, -1, "", resultSlots, Defaults{}};
}

}  // namespace

// The editors' order. Ids are the selectors of compiled calls and never
// change; positions may.
const std::array<BuiltinFunction, kBuiltinCount> builtinFunctions = {{
    componentwise(0, "sin", "x", "Sine (radians)", 1, 1, 0),                                                   // 0
    componentwise(1, "cos", "x", "Cosine (radians)", 1, 1, 1),                                                 // 1
    componentwise(2, "tan", "x", "Tangent (radians)", 1, 1, 2),                                                // 2
    componentwise(3, "asin", "x", "Arc sine", 1, 1, 3),                                                        // 3
    componentwise(4, "acos", "x", "Arc cosine", 1, 1, 4),                                                      // 4
    componentwise(5, "atan", "x", "Arc tangent", 1, 1, 5),                                                     // 5
    componentwise(15, "atan2", "y, x", "Angle of (x, y)", 2, 2, 15),                                           // 6
    componentwise(48, "sind", "x", "Sine (degrees)", 1, 1),                                                    // 7
    componentwise(47, "cosd", "x", "Cosine (degrees)", 1, 1),                                                  // 8
    componentwise(49, "tand", "x", "Tangent (degrees)", 1, 1),                                                 // 9
    componentwise(51, "asind", "x", "Arc sine, in degrees", 1, 1),                                             // 10
    componentwise(50, "acosd", "x", "Arc cosine, in degrees", 1, 1),                                           // 11
    componentwise(52, "atand", "x", "Arc tangent, in degrees", 1, 1),                                          // 12
    componentwise(53, "atan2d", "y, x", "Angle of (x, y), in degrees", 2, 2),                                  // 13
    componentwise(36, "sinh", "x", "Hyperbolic sine", 1, 1),                                                   // 14
    componentwise(37, "cosh", "x", "Hyperbolic cosine", 1, 1),                                                 // 15
    componentwise(38, "tanh", "x", "Hyperbolic tangent", 1, 1),                                                // 16
    componentwise(39, "asinh", "x", "Inverse hyperbolic sine", 1, 1),                                          // 17
    componentwise(40, "acosh", "x", "Inverse hyperbolic cosine", 1, 1),                                        // 18
    componentwise(41, "atanh", "x", "Inverse hyperbolic tangent", 1, 1),                                       // 19
    componentwise(6, "abs", "x", "Absolute value", 1, 1, 6),                                                   // 20
    componentwise(7, "sqrt", "x", "Square root", 1, 1, 7),                                                     // 21
    componentwise(42, "cbrt", "x", "Cube root", 1, 1),                                                         // 22
    componentwise(14, "pow", "a, b", "a to the power b (also a ^ b)", 2, 2, 14),                               // 23
    componentwise(11, "exp", "x", "e to the power x", 1, 1, 11),                                               // 24
    componentwise(12, "log", "x", "Natural logarithm", 1, 1, 12),                                              // 25
    componentwise(43, "log10", "x", "Base-10 logarithm", 1, 1),                                                // 26
    componentwise(45, "hypot", "x, y", "sqrt(x*x + y*y)", 2, 2),                                               // 27
    componentwise(8, "floor", "x", "Round down", 1, 1, 8),                                                     // 28
    componentwise(9, "ceil", "x", "Round up", 1, 1, 9),                                                        // 29
    componentwise(25, "round", "x", "The nearest whole number", 1, 1, 23),                                     // 30
    componentwise(26, "trunc", "x", "The whole part", 1, 1, 24),                                               // 31
    componentwise(10, "fract", "x", "The part after the point", 1, 1, 10),                                     // 32
    componentwise(13, "sign", "x", "-1, 0 or 1", 1, 1, 13),                                                    // 33
    componentwise(16, "min", "a, b", "The smaller", 2, 2, 16),                                                 // 34
    componentwise(17, "max", "a, b", "The larger", 2, 2, 17),                                                  // 35
    componentwise(18, "mod", "a, b", "Remainder, always positive (Quorvane's)", 2, 2, 18),                     // 36
    componentwise(44, "fmod", "a, b", "Remainder with a's sign (also a % b)", 2, 2),                           // 37
    componentwise(27, "radians", "deg", "Degrees to radians (also rad)", 1, 1, 25),                            // 38
    componentwise(28, "degrees", "rad", "Radians to degrees (also deg)", 1, 1, 26),                            // 39
    componentwise(46, "invert", "x", "1 - x (also ~x)", 1, 1),                                                 // 40
    componentwise(21, "clamp", "x, lo, hi", "x kept between lo and hi", 3, 3, 20),                             // 41
    componentwise(22, "mix", "a, b, t", "a to b as t goes 0 to 1", 3, 3, 21),                                  // 42
    componentwise(32, "lerp", "a, b, t", "a to b as t goes 0 to 1 (as mix)", 3, 3, 30),                        // 43
    componentwise(19, "step", "edge, x", "0 below edge, 1 from it on", 2, 2, 19),                              // 44
    componentwise(57, "boxstep", "x, a", "0 below a, 1 from it on", 2, 2),                                     // 45
    componentwise(33, "linearstep", "x, a, b", "0 below a, 1 above b, a straight line in between", 3, 3, 31),  // 46
    componentwise(23, "smoothstep", "x, a, b", "0 below a, 1 above b, smooth in between", 3, 3, 22),           // 47
    componentwise(58, "gaussstep", "x, a, b", "0 below a, 1 above b, a bell-shaped rise in between", 3, 3),    // 48
    componentwise(34, "fit", "x, a1, b1, a2, b2", "x from a1..b1 onto a2..b2 (not clamped)", 5, 5, 32),        // 49
    componentwise(35, "remap", "x, source, range, falloff, interp",
                  "1 within range of source, falling to 0 over the falloff", 5, 5),                            // 50
    componentwise(54, "compress", "x, lo, hi", "0-1 onto lo..hi", 3, 3),                                       // 51
    componentwise(55, "expand", "x, lo, hi", "lo..hi onto 0-1", 3, 3),                                         // 52
    componentwise(29, "gamma", "x, g", "x to the power 1/g", 2, 2, 27),                                        // 53
    componentwise(30, "bias", "x, b", "Pushes 0-1 values up (b > 0.5) or down", 2, 2, 28),                     // 54
    componentwise(31, "gain", "x, g", "Pushes 0-1 values toward the ends (g > 0.5) or the middle", 2, 2, 29),  // 55
    componentwise(56, "contrast", "x, c", "More contrast around 0.5 (c > 0.5) or less", 2, 2),                 // 56
    numbersOnly(20, "rand", "[min, max[, seed]]",
                "A stable random number per strand: 0-1, or min to max (rand(seed): 0-1 per seed)", 0, 3),  // 57
    numbersOnly(62, "hash", "a, b, ...", "A random 0-1 value from the numbers alone", 1, 64),               // 58
    numbersOnly(24, "noise", "p", "Smooth noise, 0 to 1 (also noise(x, y), noise(x, y, z), noise(x, y, z, w))", 1,
                4),                                                                                   // 59
    typed(83, "snoise", "p", "Smooth noise, -1 to 1", 1, 1, "p", 1),                                  // 60
    typed(84, "vnoise", "p", "Vector noise, each -1 to 1", 1, 1, "p", 3),                             // 61
    typed(85, "cnoise", "p", "Vector noise, each 0 to 1", 1, 1, "p", 3),                              // 62
    typed(86, "snoise4", "p, t", "4D noise, -1 to 1", 2, 2, "ps", 1),                                 // 63
    typed(87, "vnoise4", "p, t", "4D vector noise, -1 to 1", 2, 2, "ps", 3),                          // 64
    typed(88, "cnoise4", "p, t", "4D vector noise, 0 to 1", 2, 2, "ps", 3),                           // 65
    typed(100, "pnoise", "p, period", "Noise repeating every period cells, -1 to 1", 2, 2, "pv", 1),  // 66
    typed(89, "fbm", "p, octaves, lacunarity, gain", "Fractal noise around 0.5 (6, 2, 0.5 when left out)", 1, 4, "psss",
          1, kFractalDefaults),  // 67
    typed(90, "vfbm", "p, octaves, lacunarity, gain", "Fractal vector noise around 0", 1, 4, "psss", 3,
          kFractalDefaults),  // 68
    typed(91, "cfbm", "p, octaves, lacunarity, gain", "Fractal vector noise around 0.5", 1, 4, "psss", 3,
          kFractalDefaults),  // 69
    typed(92, "turbulence", "p, octaves, lacunarity, gain", "Fractal |noise|, 0.5 and up: creased", 1, 4, "psss", 1,
          kFractalDefaults),  // 70
    typed(93, "vturbulence", "p, octaves, lacunarity, gain", "Fractal |vector noise|", 1, 4, "psss", 3,
          kFractalDefaults),  // 71
    typed(94, "cturbulence", "p, octaves, lacunarity, gain", "Fractal |vector noise|, 0.5 and up", 1, 4, "psss", 3,
          kFractalDefaults),  // 72
    typed(95, "fbm4", "p, t, octaves, lacunarity, gain", "4D fractal noise around 0.5", 2, 5, "pssss", 1,
          kFractal4Defaults),  // 73
    typed(96, "vfbm4", "p, t, octaves, lacunarity, gain", "4D fractal vector noise around 0", 2, 5, "pssss", 3,
          kFractal4Defaults),  // 74
    typed(97, "cfbm4", "p, t, octaves, lacunarity, gain", "4D fractal vector noise around 0.5", 2, 5, "pssss", 3,
          kFractal4Defaults),                                                           // 75
    typed(98, "cellnoise", "p", "One random 0-1 value per unit cell", 1, 1, "p", 1),    // 76
    typed(99, "ccellnoise", "p", "One random 0-1 vector per unit cell", 1, 1, "p", 3),  // 77
    typed(101, "voronoi", "p, type, jitter, fbmScale, fbmOctaves, fbmLacunarity, fbmGain",
          "Cells: type 1 a value per cell, 2 nearest distance, 3 second nearest, 4 their gap, 5 edges", 1, 7, "pssssss",
          1, kVoronoiDefaults),  // 78
    typed(102, "cvoronoi", "p, type, jitter, fbmScale, fbmOctaves, fbmLacunarity, fbmGain",
          "voronoi with a random color per cell", 1, 7, "pssssss", 3,
          kVoronoiDefaults),  // 79
    typed(103, "pvoronoi", "p, jitter, fbmScale, fbmOctaves, fbmLacunarity, fbmGain", "The nearest cell point", 1, 6,
          "psssss", 3, {{0.0f, 0.5f, 0.0f, 4.0f, 2.0f, 0.5f, 0.0f}}),                            // 80
    typed(67, "dot", "a, b", "Dot product of two vectors", 2, 2, "vv", 1),                       // 81
    typed(68, "cross", "a, b", "Cross product: a vector", 2, 2, "vv", 3),                        // 82
    typed(69, "length", "v", "A vector's length", 1, 1, "v", 1),                                 // 83
    typed(70, "normalize", "v", "The vector at length 1 (also norm)", 1, 1, "v", 3),             // 84
    typed(71, "distance", "a, b", "Distance between two points (also dist)", 2, 2, "vv", 1),     // 85
    typed(73, "angle", "a, b", "The angle between two vectors (radians)", 2, 2, "vv", 1),        // 86
    typed(74, "ortho", "a, b", "The unit vector at right angles to both", 2, 2, "vv", 3),        // 87
    typed(72, "rotate", "v, axis, angle", "v turned around an axis (radians)", 3, 3, "vvs", 3),  // 88
    typed(75, "up", "v, upvec", "v turned so that +Y points along upvec", 2, 2, "vv", 3),        // 89
    typed(77, "rgbtohsl", "c", "RGB to hue (0-1), saturation, lightness", 1, 1, "v", 3),         // 90
    typed(78, "hsltorgb", "c", "Hue, saturation, lightness to RGB", 1, 1, "v", 3),               // 91
    typed(80, "hsi", "c, h, s, i, mask", "Hue shift (degrees), saturation and intensity scale", 4, 5, "vssss", 3,
          {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}}),  // 92
    typed(81, "midhsi", "c, h, s, i, mask, falloff, interp", "hsi weighted toward the mask's ends", 5, 7, "vssssss", 3,
          {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}}),                    // 93
    typed(79, "saturate", "c, amount", "Saturation scale", 2, 2, "vs", 3),  // 94
    curveKeys(104, "curve", "t, p0, v0, i0, p1, v1, i1, ...",
              "A curve through keys (position, value, interpolation 0 none, 1 linear, 2 smooth, 3 spline, 4 monotone)",
              1, 64, 1),                                                            // 95
    curveKeys(105, "ccurve", "t, p0, c0, i0, ...", "curve with colors", 1, 64, 3),  // 96
    curveKeys(107, "linearcurve", "t, p0, v0, p1, v1, ...", "Straight segments through keys (position, value)", 3, 64,
              1),  // 97
    componentwise(61, "spline", "t, y1, y2, y3, y4, ...",
                  "A smooth curve through y2..y(n-1), y1 and yn its end controls", 5, 64),                        // 98
    numbersOnly(63, "pick", "index, lo, hi, weights...", "A whole number lo to hi from a hash of index", 3, 64),  // 99
    componentwise(59, "choose", "t, a, b, ...", "The argument t (0 to 1) falls on", 2, 64),                       // 100
    componentwise(60, "wchoose", "t, a, wa, b, wb, ...", "choose, by weights", 3, 63),                            // 101
    numbersOnly(64, "cycle", "index, lo, hi", "lo + index, wrapped into lo to hi", 3, 3),                         // 102
    mapRead(108, "map", "\"name\", \"channel\"", "The groom's map of that name at the root (luminance, or r g b a)", 1,
            2, 1),                                                                         // 103
    mapRead(109, "cmap", "\"name\"", "The map's color as a vector (also vmap)", 1, 1, 3),  // 104
    numbersOnly(65, "rand range", "", "", 2, 3),                                           // 105
    numbersOnly(66, "noise 4", "", "", 4, 4),                                              // 106
    typed(76, "index of", "", "", 2, 2, "vs", 1),                                          // 107
    typed(82, "noise", "", "", 1, 1, "p", 1),                                              // 108
    curveKeys(106, "curve pairs", "", "", 3, 64, 1),                                       // 109
}};

namespace {

// Inverts the table: atan2 has id 15 and stands at position 6, so positions[15] is 6. This works
// only while the ids are exactly 0 to kBuiltinCount - 1, each used once. A repeated id would leave
// another id's entry at 0, which is sin's position, and an id past the end would write outside the
// array.
std::array<uint8_t, kBuiltinCount> makePositions() {
    std::array<uint8_t, kBuiltinCount> positions{};
    // Positions are stored in a byte, which holds up to 255; the last row now stands at 109.
    for (std::size_t i = 0; i < builtinFunctions.size(); ++i)
        positions[static_cast<std::size_t>(builtinFunctions[i].id)] = static_cast<uint8_t>(i);
    return positions;
}

// Both pointers refer to string literals, so an alias entry owns nothing and stays valid for the
// whole run.
struct NameAlias {
    const char* written;
    const char* taken;
};

// The names on the right must match a table name exactly, otherwise the alias leads to -1. Aliases
// are replaced once and not followed further, so one cannot point at another. They are also
// checked before the table, so a function added under one of the left-hand names could not be
// found.
constexpr NameAlias kFunctionAliases[] = {{"deg", "degrees"},   {"rad", "radians"},   {"norm", "normalize"},
                                          {"dist", "distance"}, {"swatch", "choose"}, {"vmap", "cmap"}};

}  // namespace

// Must stay below builtinFunctions: objects in one source file are initialized in order of
// definition, and makePositions reads the table. Static initializers in other source files should
// not rely on it, as their order relative to this one is not fixed.
const std::array<uint8_t, kBuiltinCount> builtinPositionById = makePositions();

namespace detail {

// Returns either a literal from the alias list or the caller's own pointer, so the result is valid
// only as long as name is. name must not be null, since strcmp reads it.
const char* functionAlias(const char* name) {
    for (const NameAlias& a : kFunctionAliases)
        if (std::strcmp(a.written, name) == 0) return a.taken;
    return name;
}

}  // namespace detail

// Returns the id, not the position: "rad" becomes "radians", which stands at position 38 but gives
// 27. The match is exact and case-sensitive.
int findBuiltin(const std::string& name) {
    const char* taken = detail::functionAlias(name.c_str());
    // The first match wins, which matters for "noise": it names both id 24 and, near the end of
    // the table, the undocumented id 82. Scanning from the front returns 24, so moving the later
    // row above the earlier one would change what existing expressions mean.
    for (const BuiltinFunction& f : builtinFunctions)
        if (std::strcmp(f.name, taken) == 0) return f.id;
    // Ids start at 0, so -1 cannot be mistaken for a function.
    return -1;
}

// Gives -1 both for an id outside the table and for a function without a GPU version; a caller
// that must tell them apart has to check the id itself.
int builtinGpuOp(int id) {
    // The range check comes before the lookup, so the -1 from a failed findBuiltin can be passed
    // straight in.
    if (id < 0 || id >= kBuiltinCount) return -1;
    return builtinById(id).gpuOp;
}

// The list sits in a function-local static, so callers get a reference to shared data rather than
// a copy of their own.
const std::vector<DocumentedBuiltin>& documentedBuiltins() {
    static BuiltOnce<const std::vector<DocumentedBuiltin>> list;
    return list.get([] {
        std::vector<DocumentedBuiltin> out;
        // Walks the table from front to back, so the list keeps the editors' order and moving a
        // row moves it there too.
        for (const BuiltinFunction& f : builtinFunctions) {
            // An empty description marks a row as internal. Five rows have one, ids 65, 66, 76, 82
            // and 106; they stay out of this list but keep their place in the table and their ids.
            if (f.about[0] == '\0') continue;
            // The last two values are flags for a vector result and for a GPU version: sin gives
            // false and true, vnoise true and false. The vector test compares with exactly 3, so a
            // result of any other size would be listed as a number.
            out.push_back({f.name, f.arguments, f.about, f.min_args, f.max_args, f.resultSlots == 3, f.gpuOp >= 0});
        }
        return out;
    });
}

}  // namespace quorvane
