/*
 * Turns one mapped param into a small stack program for the GPU, or refuses with a reason in why.
 * An attribute or guide map becomes a single read of the field input, while an expression is
 * translated instruction by instruction. Strand quantities stay in the program as numbered reads;
 * other variables and channels become host inputs, evaluated here on the CPU into the statics
 * table. That table is filled last, because the number of slots is known only once the whole
 * expression has been translated.
 */
#include "quorvane/look/field_program_compile.h"

#include <cstring>
#include <vector>

#include "quorvane/expr/expression.h"
#include "quorvane/expr/expression_builtins.h"
#include "quorvane/look/field_reads.h"
#include "quorvane/foundation/parallel.h"
#include "quorvane/graph/scalar_field.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using gpu::FieldProgram;

constexpr int kFirstQuantitySlot = 10;  // length; then longest ... tipz
constexpr int kLastQuantitySlot = 17;
constexpr int kLongestSlot = 11;
constexpr int kLiftSlot = 14;
constexpr std::size_t kGrain = 1024;

// A host input: a variable slot (0 and up) or a channel (-1 - its index).
struct HostInputs {
    // The position in this list is the slot number, so entries must not be reordered or removed.
    // Channel 0 is stored as -1 and channel 2 as -3, and the same formula, -1 - source, turns them
    // back.
    std::vector<int32_t> sources;
    uint32_t slotOf(int32_t source) {
        // A source read twice keeps its first slot, so it takes one column of the statics.
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (sources[i] == source) return static_cast<uint32_t>(i);
        sources.push_back(source);
        return static_cast<uint32_t>(sources.size() - 1);
    }
};

// Word by word: GCC 12 warns falsely about an initializer-list insert here.
void emit(std::vector<uint32_t>& code, uint32_t op, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    // Every instruction is exactly four words, the op and then a, b and c, so readers can step
    // through the code by four.
    code.push_back(op);
    code.push_back(a);
    code.push_back(b);
    code.push_back(c);
}

uint32_t bitsOf(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float channelValue(const StrandSet& strands, const std::string& name, std::size_t s) {
    // A strand channel wins over a point channel of the same name, and a strand past the channel's
    // end reads 0.
    if (const std::vector<float>* channel = strands.strandChannel(name)) return s < channel->size() ? (*channel)[s] : 0.0f;
    if (const std::vector<float>* channel = strands.pointChannel(name)) {
        // A point channel gives each strand the value at its first point. A strand without points
        // reads 0, since its begin index is not a point of its own.
        const std::size_t first = strands.strandBegin(s);
        return strands.strandPointCount(s) > 0 && first < channel->size() ? (*channel)[first] : 0.0f;
    }
    return 0.0f;
}

}  // namespace

std::shared_ptr<const gpu::FieldProgram> compileFieldProgram(const FieldReads& reads, const StrandSet& strands,
                                                             const ScalpMesh* scalp, std::string& why) {
    auto program = std::make_shared<FieldProgram>();
    program->min = reads.map.min;
    program->max = reads.map.max;
    if (reads.map.source == MapRef::Source::Attribute || reads.map.source == MapRef::Source::Guide) {
        emit(program->code, FieldProgram::kFieldInput);
        program->stackDepth = 1;
        program->readsInput = 1;
        return program;
    }
    const ScalarField* field = reads.field;
    if (!field || !field->mapped || field->input || field->source != MapRef::Source::Expression ||
        !field->expression || field->expression->isVector) {
        why = "a map the GPU does not evaluate";
        return nullptr;
    }
    const Expression& expression = *field->expression;
    // Each source instruction becomes one GPU instruction, so both limits can be checked before
    // any code is written.
    if (expression.maxDepth > static_cast<uint64_t>(FieldProgram::kMaxStack) ||
        expression.code.size() > FieldProgram::kMaxInstructions) {
        why = "an expression too long for the GPU";
        return nullptr;
    }

    HostInputs inputs;
    for (const Instruction& in : expression.code) {
        // This first pass reserves slots 0, 1 and 2 for variables 5, 6 and 7 before any other read
        // can claim them. Another variable gets slot 3 at the earliest, even if the expression
        // reads it before the lift.
        if (static_cast<OpCode>(in.op) == OpCode::LoadVariable && in.selector == kLiftSlot) {
            // Lift is measured along the root's normal.
            for (int32_t slot : {5, 6, 7}) inputs.slotOf(slot);
            break;
        }
    }

    std::vector<uint32_t>& code = program->code;
    for (const Instruction& in : expression.code) {
        switch (static_cast<OpCode>(in.op)) {
            case OpCode::PushConstant:
                emit(code, FieldProgram::kConstant, 0, bitsOf(in.value));
                break;
            case OpCode::LoadVariable:
                if (in.selector >= kFirstQuantitySlot && in.selector <= kLastQuantitySlot) {
                    // $length (10) becomes quantity 0, $longest (11) quantity 1 and $lift (14)
                    // quantity 4.
                    emit(code, FieldProgram::kStrandQuantity, in.selector - kFirstQuantitySlot);
                    program->readsShape = 1;
                    if (in.selector == kLongestSlot) program->readsLongest = 1;
                } else {
                    emit(code, FieldProgram::kHostInput, 0, 0, inputs.slotOf(in.selector));
                }
                break;
            case OpCode::LoadChannel: {
                const std::string& name = in.index < expression.channels.size() ? expression.channels[in.index] : "";
                // The influence channel arrives through the field input only when the reads say
                // so; otherwise it is a host input like any other channel.
                if (reads.readsInfluence && name == reads.influenceChannel) {
                    emit(code, FieldProgram::kFieldInput);
                    program->readsInput = 1;
                } else {
                    emit(code, FieldProgram::kHostInput, 0, 0, inputs.slotOf(-1 - static_cast<int32_t>(in.index)));
                }
                break;
            }
            case OpCode::Negate:
                emit(code, FieldProgram::kNegate);
                break;
            case OpCode::BinaryNumber:
                if (in.selector > static_cast<uint8_t>(BinaryOperator::NotEqual)) {
                    why = "an operator the GPU does not run";
                    return nullptr;
                }
                emit(code, FieldProgram::kBinary, in.selector);
                break;
            case OpCode::CallBuiltin: {
                const int op = builtinGpuOp(in.selector);
                // The program's stack holds single numbers, so a function with a wider result is
                // refused even if it has a GPU op.
                if (op < 0 || in.resultSlots != 1) {
                    why = "a function the GPU does not run";
                    return nullptr;
                }
                emit(code, FieldProgram::kFunction, static_cast<uint32_t>(op), 0, in.argSlots);
                break;
            }
            case OpCode::Select:
                emit(code, FieldProgram::kSelect);
                break;
            default:
                why = "vectors (the GPU runs numbers alone)";
                return nullptr;
        }
    }
    program->stackDepth = static_cast<int32_t>(expression.maxDepth);
    program->slotCount = static_cast<uint32_t>(inputs.sources.size());

    const std::size_t n = strands.strandCount();
    if (program->slotCount > 0) {
        const std::size_t slots = program->slotCount;
        // One row per strand and one column per slot: with 3 slots, slot 1 of strand 2 lies at 2 *
        // 3 + 1 = 7. Each pass of the parallel loop writes its own row alone, so it needs no lock.
        program->statics.assign(n * slots, 0.0f);
        const ExpressionBinding binding = expression.bind(strands);
        float* out = program->statics.data();
        parallelRange(
            std::size_t(0), n,
            [&](std::size_t s) {
                ExpressionVariables variables;
                expression.strandVariables(variables, strands, s, scalp, binding);
                for (std::size_t j = 0; j < slots; ++j) {
                    const int32_t source = inputs.sources[j];
                    out[s * slots + j] =
                        source >= 0 ? variables.slots[source]
                                    : channelValue(strands, expression.channels[static_cast<std::size_t>(-1 - source)], s);
                }
            },
            kGrain);
    }
    if (program->readsLongest) {
        // Without a preview channel every strand is listed. With one, only strands at 0.5 or above
        // are, and strands past its end are left out.
        const std::vector<float>* preview = previewChannel(strands);
        for (std::size_t s = 0; s < n; ++s)
            if (!preview || (s < preview->size() && (*preview)[s] >= 0.5f))
                program->longestStrands.push_back(static_cast<int32_t>(s));
    }
    return program;
}

}  // namespace quorvane
