/*
 * Runs expression instructions on a stack of floats, where d counts the occupied slots and a
 * vector takes three of them, x deepest. runBasic empties the stack and feeds a straight run of
 * instructions to executeBasic, which reads variables and channels from ExpressionVariables and
 * lookup data from MachineTables. Arithmetic goes through binaryOp and flipSign, one component at
 * a time for vectors. An operation overwrites its operands from the deepest slot up, so the stack
 * stays packed.
 */
#pragma once

// One step of the float stack machine for ops 0 to 12, shared by the
// expression interpreter, compile-time evaluation and the script run time so
// that all three compute the same bits.

#include <quorvane/expr/expression.h>
#include <quorvane/expr/expression_builtins.h>

#include "builtin_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvane {
namespace detail {

// Borrowed pointers that must outlive the run. They are dereferenced only where CallBuiltin hands
// over to evaluateBuiltinSlots.
struct MachineTables {
    const std::vector<Ramp>* ramps;
    const std::vector<std::vector<CurveKey>>* curves;
    const std::vector<std::shared_ptr<const ExpressionMap>>* maps;
};

// Flips the sign bit alone, so 0 becomes -0, where 0 - x would give +0. The memcpy pair reads the
// bits without breaking the aliasing rules.
inline float flipSign(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    b ^= 0x80000000u;
    std::memcpy(&x, &b, sizeof b);
    return x;
}

// op is the operator's position in kOperatorTexts in names.cpp, so both orders must change
// together. Comparisons yield 1 or 0.
inline float binaryOp(int op, float a, float b) {
    switch (op) {
        case 0:
            return a + b;
        case 1:
            return a - b;
        case 2:
            return a * b;
        case 3:
            // A zero divisor of either sign gives 0 instead of infinity or NaN, so 5 / 0 is 0.
            return b == 0.0f ? 0.0f : a / b;
        case 4:
            return viaDouble(std::pow(static_cast<double>(a), static_cast<double>(b)));
        case 5:
            return a < b ? 1.0f : 0.0f;
        case 6:
            return a <= b ? 1.0f : 0.0f;
        case 7:
            return a > b ? 1.0f : 0.0f;
        case 8:
            return a >= b ? 1.0f : 0.0f;
        case 9:
            return a == b ? 1.0f : 0.0f;
        case 10:
            return a != b ? 1.0f : 0.0f;
        case 11:
            // fmod keeps the sign of a: -5 % 3 is -2, not 1.
            return b == 0.0f ? 0.0f : std::fmod(a, b);
        default:
            return 0.0f;
    }
}

inline float readChannel(const ExpressionVariables& v, uint16_t index) {
    if (v.strandChannels) {
        const ChannelView& s = v.strandChannels[index];
        // A strand channel with data decides the result even when strandIndex is out of range:
        // that reads 0 and does not fall back to the point channel.
        if (s.data) return v.strandIndex < s.size ? s.data[v.strandIndex] : 0.0f;
    }
    if (v.pointChannels) {
        const ChannelView& p = v.pointChannels[index];
        if (p.data) return v.pointIndex < p.size ? p.data[v.pointIndex] : 0.0f;
    }
    return 0.0f;
}

// Executes one instruction of ops 0 to 12 (others are stepped over).
inline void executeBasic(const Instruction& in, float* st, int& d, const ExpressionVariables& v,
                         const MachineTables& t) {
    switch (static_cast<OpCode>(in.op)) {
        case OpCode::PushConstant:
            st[d++] = in.value;
            break;
        case OpCode::LoadVariable:
            st[d++] = v.slots[in.selector];
            break;
        case OpCode::LoadChannel:
            st[d++] = readChannel(v, in.index);
            break;
        case OpCode::Negate:
            st[d - 1] = flipSign(st[d - 1]);
            break;
        case OpCode::BinaryNumber:
            st[d - 2] = binaryOp(in.selector, st[d - 2], st[d - 1]);
            --d;
            break;
        case OpCode::CallBuiltin: {
            const int n = in.argSlots;
            // The arguments are the top n slots, and the result starts at the first of them. With
            // n = 0 this is the next free slot, so the call acts as a push.
            float* args = st + d - n;
            const int id = in.selector;
            // Low ids skip the builtinById lookup and are treated like the two number kinds below,
            // with one result slot.
            if (id <= 24) {
                args[0] = sanitize(builtinNumber(id, args, n, v.slots[8]));
                d = d - n + 1;
                break;
            }
            const BuiltinFunction& f = builtinById(id);
            if (f.kind == BuiltinKind::Componentwise || f.kind == BuiltinKind::NumbersOnly) {
                args[0] = sanitize(builtinNumber(id, args, n, v.slots[8]));
                d = d - n + 1;
            } else {
                // This path may leave several floats, so the depth follows the returned count,
                // which has to agree with the resultSlots that instructionStackEffect uses.
                const int written = evaluateBuiltinSlots(in, args, v, *t.ramps, *t.curves, *t.maps);
                for (int i = 0; i < written; ++i) args[i] = sanitize(args[i]);
                d = d - n + written;
            }
            break;
        }
        case OpCode::Select: {
            const float c = st[d - 3];
            // Both choices are already on the stack, so neither is skipped. A NaN condition counts
            // as non-zero and picks the first.
            st[d - 3] = (c != 0.0f) ? st[d - 2] : st[d - 1];
            d -= 2;
            break;
        }
        case OpCode::NegateVector:
            st[d - 1] = flipSign(st[d - 1]);
            st[d - 2] = flipSign(st[d - 2]);
            st[d - 3] = flipSign(st[d - 3]);
            break;
        case OpCode::BinaryVector: {
            const bool leftVector = (in.argSlots & 1u) != 0;
            const bool rightVector = (in.argSlots & 2u) != 0;
            const int rightSize = rightVector ? 3 : 1;
            const int leftSize = leftVector ? 3 : 1;
            const float* right = st + d - rightSize;
            float* left = st + d - rightSize - leftSize;
            // The result can overlap the operands. With argSlots 2 the left number sits at d - 4
            // and the right vector at d - 3, so writing left[1] directly would destroy right[0]
            // and spoil later components.
            float out[3];
            for (int i = 0; i < 3; ++i)
                out[i] = binaryOp(in.selector, leftVector ? left[i] : left[0], rightVector ? right[i] : right[0]);
            left[0] = out[0];
            left[1] = out[1];
            left[2] = out[2];
            d = d - leftSize - rightSize + 3;
            break;
        }
        case OpCode::SelectVector: {
            float* base = st + d - 7;
            const float c = base[0];
            const float* chosen = (c != 0.0f) ? base + 1 : base + 4;
            // chosen may be base + 1, which overlaps the destination, so all three values are read
            // before any is written.
            const float x = chosen[0], y = chosen[1], z = chosen[2];
            base[0] = x;
            base[1] = y;
            base[2] = z;
            d -= 4;
            break;
        }
        case OpCode::CallPerComponent: {
            const int n = in.argSlots;
            const int count = n / 3;
            float* args = st + d - n;
            float component[64];
            float out[3];
            for (int c = 0; c < 3; ++c) {
                // Gathers one component from each vector argument: for n = 6 and c = 1 it takes
                // args[1] and args[4]. n has to be a multiple of 3.
                for (int i = 0; i < count; ++i) component[i] = args[3 * i + c];
                out[c] = sanitize(builtinNumber(in.selector, component, count, v.slots[8]));
            }
            args[0] = out[0];
            args[1] = out[1];
            args[2] = out[2];
            d = d - n + 3;
            break;
        }
        case OpCode::Component: {
            const float x = st[d - 3 + in.selector];
            st[d - 3] = x;
            d -= 2;
            break;
        }
        case OpCode::Splat:
            // Writes two slots above the top, so the stack needs room for them.
            st[d] = st[d - 1];
            st[d + 1] = st[d - 1];
            d += 2;
            break;
        default:
            break;
    }
}

// Runs code [first, last) on an empty stack; leaves the depth in d.
inline void runBasic(const Instruction* first, const Instruction* last, float* st, int& d, const ExpressionVariables& v,
                     const MachineTables& t) {
    d = 0;
    // There is no instruction pointer to change, so jumps fall into the default case and do
    // nothing. Code with branches needs another loop.
    for (const Instruction* in = first; in != last; ++in) executeBasic(*in, st, d, v, t);
}

}  // namespace detail
}  // namespace quorvane
