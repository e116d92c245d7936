#pragma once

#include <cstdint>
#include <vector>

namespace quorvane::gpu {

// A mapped param compiled for the look engine's Field kernel: a stack
// program over numbers, four words an instruction (opcode, a, b, c), with
// the per-strand values the device cannot compute itself.
struct FieldProgram {
    enum Opcode : uint32_t {
        kConstant = 0,         // b: the float's bits
        kStrandQuantity = 1,   // a: 0 length ... 7 tipz
        kHostInput = 2,        // c: the slot in statics
        kFieldInput = 3,       // the field's per-strand input
        kNegate = 4,
        kBinary = 5,           // a: 0 "+" ... 10 "!="
        kSelect = 6,
        kFunction = 7,         // a: the function's code, c: its argument count
    };
    static constexpr uint32_t kLift = 4;
    static constexpr int32_t kMaxStack = 16;
    static constexpr std::size_t kMaxInstructions = 256;

    std::vector<uint32_t> code;
    std::vector<float> statics;  // strand-major, slotCount per strand
    uint32_t slotCount = 0;
    int32_t stackDepth = 0;
    float min = 0.0f;
    float max = 1.0f;
    uint8_t readsShape = 0;
    uint8_t readsInput = 0;
    std::vector<int32_t> longestStrands;
    uint8_t readsLongest = 0;

    std::size_t instructionCount() const { return code.size() / 4; }
    // The code holds a strand-quantity instruction reading lift.
    bool readsLift() const {
        for (std::size_t i = 0; i + 3 < code.size(); i += 4)
            if (code[i] == kStrandQuantity && code[i + 1] == kLift) return true;
        return false;
    }
};

}  // namespace quorvane::gpu
