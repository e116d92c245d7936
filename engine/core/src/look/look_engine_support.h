#pragma once

// What the look engine's preparing and running share: the refusal every check
// throws, a float's bits and a 64-bit word in a block, a dispatch's record, the
// owner a record keeps of the list it points into, and a guide's record in the
// interpolation rows' table.

#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace gpu {

[[noreturn]] inline void refuse(const char* text) { throw std::runtime_error(std::string("GPU preview: ") + text); }

// The strands a stage runs over when the run has `strands`: all of them, or
// the first strandLimit.
inline uint64_t strandLimitWith(const Stage& stage, uint64_t strands) {
    return stage.strandLimit != 0 && stage.strandLimit < strands ? stage.strandLimit : strands;
}

inline uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

inline void putU64(Block& b, int k, uint64_t v) {
    b[k] = static_cast<uint32_t>(v);
    b[k + 1] = static_cast<uint32_t>(v >> 32);
}

inline uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

inline DispatchRecord dispatchOf(int32_t kernel, const KernelBindings& bindings, uint64_t groups, int32_t label) {
    DispatchRecord r;
    r.kernel = kernel;
    r.bindings = bindings;
    r.groups = groups;
    r.label = label;
    return r;
}

// The shared owner of a list held by a record: the list itself.
template <typename T>
inline std::shared_ptr<const void> ownerOf(const std::shared_ptr<T>& p) {
    return std::static_pointer_cast<const void>(p);
}

// A guide's record in the rows' table: its root normal, whether it has one,
// and its length.
inline void writeGuideRecord(const InterpolateGuideRows& rows, std::size_t g, float* record) {
    const Vec3f v = g < rows.rootNormals.size() ? rows.rootNormals[g] : Vec3f(0.0f, 0.0f, 0.0f);
    record[0] = v.x;
    record[1] = v.y;
    record[2] = v.z;
    record[3] = (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) ? 0.0f : 1.0f;
    record[4] = g < rows.lengths.size() ? rows.lengths[g] : 0.0f;
}

}  // namespace gpu
}  // namespace quorvane
