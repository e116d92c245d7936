#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"

// Field runs a strand's field program, a short stack machine, and writes its
// value remapped into the parameter's range. The functions are the
// processor's single-precision ones (the CPU form takes them in double).

const uint kStackDepth = 16u;
const uint kArgumentSlots = 5u;

bool finiteFloat(float v)
{
    return (floatBitsToUint(v) & 0x7F800000u) != 0x7F800000u;
}

float finiteOr0(float v)
{
    return finiteFloat(v) ? v : 0.0;
}

// Drivers' asin may be off by far more than a rounding: built on the
// polynomial arctangent like acosAccurate.
float asinAccurate(float x)
{
    precise float s = sqrt((1.0 - x) * (1.0 + x));
    float a = abs(x);
    precise float r;
    if (s > a)
        r = atanAccurate(a / s);
    else if (a > 0.0)
        r = 1.57079637050628662 - atanAccurate(s / a);
    else
        r = 0.0;
    return x < 0.0 ? -r : r;
}

float powStd(float a, float b)
{
    if (b == 0.0) return 1.0;
    if (a == 0.0) return b > 0.0 ? 0.0 : uintBitsToFloat(0x7F800000u);
    if (a < 0.0) {
        if (floor(b) != b) return uintBitsToFloat(0x7FC00000u);
        precise float m = pow(-a, b);
        return mod(abs(b), 2.0) == 1.0 ? -m : m;
    }
    precise float r = pow(a, b);
    return r;
}

float bias(float x, float b)
{
    if (!(x > 0.0 && b > 0.0)) return 0.0;
    if (b >= 1.0) return 1.0;
    precise float e = log(b) / log(0.5);
    return powStd(x, e);
}

float binary(uint op, float x, float y)
{
    precise float r;
    switch (op) {
        case 0u: r = x + y; break;
        case 1u: r = x - y; break;
        case 2u: r = x * y; break;
        case 3u: r = y == 0.0 ? 0.0 : x / y; break;
        case 4u: r = powStd(x, y); break;
        case 5u: r = x < y ? 1.0 : 0.0; break;
        case 6u: r = x <= y ? 1.0 : 0.0; break;
        case 7u: r = x > y ? 1.0 : 0.0; break;
        case 8u: r = x >= y ? 1.0 : 0.0; break;
        case 9u: r = x == y ? 1.0 : 0.0; break;
        default: r = x != y ? 1.0 : 0.0; break;
    }
    return r;
}

// Arguments a call did not pass read as 0.
float function_(uint f, float v[5])
{
    float x = v[0];
    precise float r;
    switch (f) {
        case 0u: r = sinOf(x); break;
        case 1u: r = cosOf(x); break;
        case 2u: r = tanOf(x); break;
        case 3u: r = asinAccurate(clampf(x, -1.0, 1.0)); break;
        case 4u: r = acosAccurate(clampf(x, -1.0, 1.0)); break;
        case 5u: r = atanPrecise(x); break;
        case 6u: r = abs(x); break;
        case 7u: r = sqrt(max(x, 0.0)); break;
        case 8u: r = floor(x); break;
        case 9u: r = ceil(x); break;
        case 10u: r = x - floor(x); break;
        case 11u: r = exp(x); break;
        case 12u: r = x > 0.0 ? log(x) : 0.0; break;
        case 13u: r = x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); break;
        case 14u: r = powStd(x, v[1]); break;
        case 15u: r = atan2Precise(x, v[1]); break;
        case 16u: r = v[1] < x ? v[1] : x; break;
        case 17u: r = x < v[1] ? v[1] : x; break;
        case 18u: r = v[1] == 0.0 ? 0.0 : x - v[1] * floor(x / v[1]); break;
        case 19u: r = v[1] < x ? 0.0 : 1.0; break;
        case 20u: r = clampf(x, min(v[1], v[2]), max(v[1], v[2])); break;
        case 21u:
        case 30u: r = x + (v[1] - x) * v[2]; break;
        case 22u: r = smoothstepStd(x, v[1], v[2]); break;
        case 23u: {
            float m = floor(abs(x) + 0.5);
            r = (floatBitsToUint(x) & 0x80000000u) != 0u ? -m : m;
            break;
        }
        case 24u: r = trunc(x); break;
        case 25u: r = x * 0.017453292; break;
        case 26u: r = x * 57.295776; break;
        case 27u: r = x > 0.0 && v[1] > 0.0 ? powStd(x, 1.0 / v[1]) : 0.0; break;
        case 28u: r = bias(x, v[1]); break;
        case 29u: r = x < 0.5 ? 0.5 * bias(2.0 * x, 1.0 - v[1]) : 1.0 - 0.5 * bias(2.0 - 2.0 * x, 1.0 - v[1]); break;
        case 31u:
            if (x == v[1])
                r = v[2] < x ? 0.0 : 1.0;
            else
                r = clampf((v[2] - x) / (v[1] - x), 0.0, 1.0);
            break;
        case 32u: r = v[2] == v[1] ? v[3] : v[3] + (x - v[1]) / (v[2] - v[1]) * (v[4] - v[3]); break;
        default: r = 0.0; break;
    }
    return r;
}

// A push onto a full stack or an op short of values ends the program with
// 0, so a malformed program never reaches past the stack.
float runProgram(uint s, uint statics, float shape[8])
{
    uint code = Look_0.gAux_0.x;
    float stack_[16];
    for (uint i = 0u; i < kStackDepth; ++i) stack_[i] = 0.0;
    uint top = 0u;
    for (uint o = 0u; o < Look_0.gAux_0.y; ++o) {
        uint at = code + 4u * o;
        uint op = gAux0_0._data[at];
        uint arg = gAux0_0._data[at + 1u];
        uint c = gAux0_0._data[at + 3u];
        float pushed;
        if (op == 0u) {
            pushed = uintBitsToFloat(gAux0_0._data[at + 2u]);
        } else if (op == 1u) {
            pushed = shape[min(arg, 7u)];
        } else if (op == 2u) {
            pushed = uintBitsToFloat(gAux0_0._data[statics + c]);
        } else if (op == 3u) {
            pushed = uintBitsToFloat(gAux1_0._data[s]);
        } else if (op == 4u) {
            if (top < 1u) return 0.0;
            stack_[top - 1u] = -stack_[top - 1u];
            continue;
        } else if (op == 5u) {
            if (top < 2u) return 0.0;
            stack_[top - 2u] = binary(arg, stack_[top - 2u], stack_[top - 1u]);
            --top;
            continue;
        } else if (op == 6u) {
            if (top < 3u) return 0.0;
            stack_[top - 3u] = stack_[top - 3u] != 0.0 ? stack_[top - 2u] : stack_[top - 1u];
            top -= 2u;
            continue;
        } else {
            if (c > top || (c == 0u && top == kStackDepth)) return 0.0;
            float args[5] = float[5](0.0, 0.0, 0.0, 0.0, 0.0);
            for (uint i = 0u; i < min(c, kArgumentSlots); ++i) args[i] = stack_[top - c + i];
            top -= c;
            stack_[top] = finiteOr0(function_(arg, args));
            ++top;
            continue;
        }
        if (top == kStackDepth) return 0.0;
        stack_[top] = pushed;
        ++top;
    }
    return top > 0u ? finiteOr0(stack_[top - 1u]) : 0.0;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint flags = Look_0.gFlag_0.x;
    uint statics = Look_0.gAux_0.z + s * Look_0.gAux_0.w;
    float shape[8] = float[8](0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    if ((flags & 1u) != 0u) {
        uint begin = strandBegin(s);
        uint n = strandCountOf(s);
        if (n > 0u) {
            float len = strandLength(begin, n);
            vec3 root = loadPoint(begin);
            vec3 tip = loadPoint(begin + n - 1u);
            precise vec3 span = tip - root;
            float reach = vlength(span);
            shape[0] = len;
            shape[2] = reach;
            precise float straightness = len > 1e-8 ? reach / len : 1.0;
            shape[3] = straightness;
            if ((flags & 8u) != 0u) {
                vec3 normal = vec3(uintBitsToFloat(gAux0_0._data[statics]), uintBitsToFloat(gAux0_0._data[statics + 1u]),
                                   uintBitsToFloat(gAux0_0._data[statics + 2u]));
                precise float lift = reach > 1e-8 && vlength(normal) > 0.0 ? vdot(span, vnormalized(normal)) / reach : 0.0;
                shape[4] = lift;
            }
            shape[5] = tip.x;
            shape[6] = tip.y;
            shape[7] = tip.z;
        }
    }
    if ((flags & 2u) != 0u) shape[1] = uintBitsToFloat(gAux2_0._data[0]);
    float r = runProgram(s, statics, shape);
    precise float v = Look_0.gValue2_0.x + (Look_0.gValue2_0.y - Look_0.gValue2_0.x) * r;
    storeFloat(Look_0.gFlag_0.y + s, v);
}
