// Field runs a strand's field program, a short stack machine compiled from a
// parameter's expression, and writes its value remapped into the
// parameter's range.

#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane::gpu::kernel {
namespace {

constexpr uint32_t kStackDepth = 16;
// Matches the highest slot function() reads, v[4] in the range remap.
constexpr uint32_t kArgumentSlots = 5;

// The libm functions run in double on single arguments so that every
// platform rounds them the same way.
float viaDouble(double (*f)(double), float x) { return static_cast<float>(f(static_cast<double>(x))); }

// Settles the edge cases before calling std::pow: exponent 0 gives 1 even for base 0, and base 0
// with a negative exponent gives infinity.
float powStd(float a, float b) {
    if (b == 0.0f) return 1.0f;
    if (a == 0.0f) return b > 0.0f ? 0.0f : infinity();
    // A negative base takes whole exponents only. The power is taken of the magnitude and the sign
    // restored for odd exponents: (-2)^3 becomes -8, (-2)^2 becomes 4, (-2)^0.5 is NaN.
    if (a < 0.0f) {
        if (std::floor(b) != b) return std::numeric_limits<float>::quiet_NaN();
        const float m = static_cast<float>(std::pow(-static_cast<double>(a), static_cast<double>(b)));
        return std::fmod(std::fabs(b), 2.0f) == 1.0f ? -m : m;
    }
    return static_cast<float>(std::pow(static_cast<double>(a), static_cast<double>(b)));
}

// Raises x to log(b) / log(0.5), so 0.5 maps to b: b = 0.25 gives exponent 2 and 0.5 becomes 0.25.
// The negated test also sends NaN to 0.
float bias(float x, float b) {
    if (!(x > 0.0f && b > 0.0f)) return 0.0f;
    if (b >= 1.0f) return 1.0f;
    return powStd(x, viaDouble(std::log, b) / viaDouble(std::log, 0.5f));
}

float binary(uint32_t op, float x, float y) {
    switch (op) {
        case 0:
            return x + y;
        case 1:
            return x - y;
        case 2:
            return x * y;
        case 3:
            return y == 0.0f ? 0.0f : x / y;
        case 4:
            return powStd(x, y);
        case 5:
            return x < y ? 1.0f : 0.0f;
        case 6:
            return x <= y ? 1.0f : 0.0f;
        case 7:
            return x > y ? 1.0f : 0.0f;
        case 8:
            return x >= y ? 1.0f : 0.0f;
        case 9:
            return x == y ? 1.0f : 0.0f;
        // Op 10 and anything above it compare for inequality.
        default:
            return x != y ? 1.0f : 0.0f;
    }
}

// Arguments a call did not pass read as 0.
float function(uint32_t f, const float* v) {
    const float x = v[0];
    switch (f) {
        case 0:
            return viaDouble(std::sin, x);
        case 1:
            return viaDouble(std::cos, x);
        case 2:
            return viaDouble(std::tan, x);
        case 3:
            return viaDouble(std::asin, clampf(x, -1.0f, 1.0f));
        case 4:
            return viaDouble(std::acos, clampf(x, -1.0f, 1.0f));
        case 5:
            return viaDouble(std::atan, x);
        case 6:
            return std::fabs(x);
        case 7:
            return std::sqrt(std::max(x, 0.0f));
        case 8:
            return std::floor(x);
        case 9:
            return std::ceil(x);
        case 10:
            return x - std::floor(x);
        case 11:
            return viaDouble(std::exp, x);
        case 12:
            return x > 0.0f ? viaDouble(std::log, x) : 0.0f;
        case 13:
            return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
        case 14:
            return powStd(x, v[1]);
        case 15:
            return static_cast<float>(std::atan2(static_cast<double>(x), static_cast<double>(v[1])));
        case 16:
            return v[1] < x ? v[1] : x;
        case 17:
            return x < v[1] ? v[1] : x;
        case 18:
            return v[1] == 0.0f ? 0.0f : x - v[1] * std::floor(x / v[1]);
        // Floored modulo takes the divisor's sign: -1 by 3 gives -1 + 3 = 2, where fmod would give
        // -1.
        case 19:
            return v[1] < x ? 0.0f : 1.0f;
        case 20:
            // The bounds may arrive in either order, so they are sorted first.
            return clampf(x, std::min(v[1], v[2]), std::max(v[1], v[2]));
        case 21:
        case 30:
            return x + (v[1] - x) * v[2];
        case 22:
            return smoothstepStd(x, v[1], v[2]);
        case 23:
            // Rounds halves away from zero: -2.5 becomes floor(3.0) = 3 with the sign put back,
            // -3.
            return std::copysign(std::floor(std::fabs(x) + 0.5f), x);
        case 24:
            return std::trunc(x);
        case 25:
            return x * 0.017453292f;
        case 26:
            return x * 57.295776f;
        case 27:
            return x > 0.0f && v[1] > 0.0f ? powStd(x, 1.0f / v[1]) : 0.0f;
        case 28:
            return bias(x, v[1]);
        case 29:
            // Two mirrored bias curves that meet at 0.5. For x = 0.25 and v[1] = 0.25 the first
            // half gives 0.5 * bias(0.5, 0.75) = 0.375.
            return x < 0.5f ? 0.5f * bias(2.0f * x, 1.0f - v[1]) : 1.0f - 0.5f * bias(2.0f - 2.0f * x, 1.0f - v[1]);
        case 31:
            // Equal edges would divide by zero, so the ramp becomes a step at that edge.
            if (x == v[1]) return v[2] < x ? 0.0f : 1.0f;
            return clampf((v[2] - x) / (v[1] - x), 0.0f, 1.0f);
        case 32:
            // Maps one range onto another without clamping: 5 from 0..10 to 20..40 gives 20 + 0.5
            // * 20 = 30. An empty source range yields the target's start.
            return v[2] == v[1] ? v[3] : v[3] + (x - v[1]) / (v[2] - v[1]) * (v[4] - v[3]);
        default:
            return 0.0f;
    }
}

float finiteOr0(float v) { return finiteFloat(v) ? v : 0.0f; }

// Runs the program; a push onto a full stack or an op short of values ends
// it with 0, so a malformed program never reaches past the stack.
float runProgram(const KernelArgs& a, uint32_t s, uint64_t statics, const float (&shape)[8]) {
    const Look& L = *a.look;
    const uint32_t* code = a.gAux0.words + L.gAux[0];
    float stack[kStackDepth] = {};
    uint32_t top = 0;
    for (uint32_t o = 0; o < L.gAux[1]; ++o) {
        // Four words per instruction: op, argument, literal bits, and a count or static index.
        const uint32_t* ins = code + 4 * static_cast<uint64_t>(o);
        const uint32_t op = ins[0];
        const uint32_t arg = ins[1];
        const uint32_t c = ins[3];
        // Cases that push break out to the shared capacity check below; those that rewrite the
        // stack in place continue past it.
        float pushed;
        switch (op) {
            case 0:
                pushed = floatOf(ins[2]);
                break;
            case 1:
                pushed = shape[std::min(arg, 7u)];
                break;
            case 2:
                pushed = floatOf(a.gAux0.words[statics + c]);
                break;
            case 3:
                pushed = floats(a.gAux1)[s];
                break;
            case 4:
                if (top < 1) return 0.0f;
                stack[top - 1] = -stack[top - 1];
                continue;
            case 5:
                if (top < 2) return 0.0f;
                // The deeper value is the left operand, so pushing 7 then 2 and subtracting gives
                // 5. This result isn't filtered, so an infinity can travel on to later steps.
                stack[top - 2] = binary(arg, stack[top - 2], stack[top - 1]);
                --top;
                continue;
            case 6:
                if (top < 3) return 0.0f;
                // The condition lies deepest, then the value for nonzero, then the value for zero.
                stack[top - 3] = stack[top - 3] != 0.0f ? stack[top - 2] : stack[top - 1];
                top -= 2;
                continue;
            default: {
                // A call with arguments frees at least one slot for its result; one without needs
                // a free slot, hence the second test.
                if (c > top || (c == 0 && top == kStackDepth)) return 0.0f;
                float args[kArgumentSlots] = {};
                // Arguments beyond the fifth are ignored here but still popped below. With top = 5
                // and c = 3, slots 2, 3 and 4 are read in the order they were pushed.
                for (uint32_t i = 0; i < std::min(c, kArgumentSlots); ++i) args[i] = stack[top - c + i];
                top -= c;
                stack[top++] = finiteOr0(function(arg, args));
                continue;
            }
        }
        if (top == kStackDepth) return 0.0f;
        stack[top++] = pushed;
    }
    return top > 0 ? finiteOr0(stack[top - 1]) : 0.0f;
}

void fieldThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t flags = L.gFlag[0];
    // Widened before multiplying, so a large strand index cannot wrap at 32 bits.
    const uint64_t statics = L.gAux[2] + static_cast<uint64_t>(s) * L.gAux[3];
    float shape[8] = {};
    if (flags & 1u) {
        const uint32_t begin = strandBegin(a, s);
        const uint32_t n = strandCountOf(a, s);
        // An empty strand has no root or tip to load, so its shape values stay 0.
        if (n > 0) {
            const float length = strandLength(a, begin, n);
            const Vec3f root = loadPoint(a, begin);
            const Vec3f tip = loadPoint(a, begin + n - 1);
            const Vec3f span = tip - root;
            const float reach = len3(span);
            shape[0] = length;
            shape[2] = reach;
            // A strand of almost no length counts as straight, ratio 1, instead of dividing by
            // nearly zero.
            shape[3] = length > 1e-8f ? reach / length : 1.0f;
            if (flags & 8u) {
                const float* w = floats(a.gAux0) + statics;
                const Vec3f normal(w[0], w[1], w[2]);
                // The cosine between the root-to-tip line and the normal, or 0 when either has no
                // direction.
                shape[4] = reach > 1e-8f && len3(normal) > 0.0f ? dot(span, normal.normalized()) / reach : 0.0f;
            }
            shape[5] = tip.x;
            shape[6] = tip.y;
            shape[7] = tip.z;
        }
    }
    if (flags & 2u) shape[1] = floats(a.gAux2)[0];
    const float r = runProgram(a, s, statics, shape);
    // Linear and unclamped: with a range of 2 to 6, r = 0.25 writes 3 and r = 2 writes 10. A
    // program ended early returns 0 and so writes the range's first value.
    outFloats(a.gOut)[L.gFlag[1] + static_cast<uint64_t>(s)] = L.gValue2[0] + (L.gValue2[1] - L.gValue2[0]) * r;
}

}  // namespace

// The 64 here matches the group size passed to strandOfThread(); change both together.
void fieldRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, fieldThread>(args, range); }

}  // namespace quorvane::gpu::kernel
