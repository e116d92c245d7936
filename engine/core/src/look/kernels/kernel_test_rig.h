#pragma once

// Test helpers for the look kernels: buffers filled by hand, one Look block
// and a dispatch on a CPU look engine, with no planner.

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quorvane::gpu::test {

// Buffer ids the rig binds; 0, 1, 3, 4 and 19 are the engine's fixed ones.
inline constexpr int32_t kRigIn = 40;
inline constexpr int32_t kRigOut = 41;
inline constexpr int32_t kRigOut2 = 42;
inline constexpr int32_t kRigAux0 = 43;
inline constexpr int32_t kRigAux1 = 44;

struct KernelRig {
    std::unique_ptr<LookEngine> engine = makeCpuLookEngine();
    Look look{};
    KernelBindings bindings;

    KernelRig() {
        bindings.in0 = kRigIn;
        bindings.out1 = kRigOut;
    }

    template <typename T>
    void put(int32_t id, const std::vector<T>& values) {
        static_assert(sizeof(T) == 4, "buffers hold 32-bit words");
        engine->upload(id, values.data(), values.size() * 4, true);
    }

    template <typename T = float>
    std::vector<T> get(int32_t id, std::size_t words) {
        const std::vector<uint8_t> bytes = engine->readBack(id, words * 4);
        std::vector<T> out(words);
        if (words) std::memcpy(out.data(), bytes.data(), words * 4);
        return out;
    }

    // Dispatches enough groups of `lanes` for `items` threads.
    void run(int32_t kernel, uint64_t items, uint32_t lanes) {
        const uint32_t groups = static_cast<uint32_t>((items + lanes - 1) / lanes);
        look.gDispatch[0] = groups;
        engine->setConstants(&look, 1, sizeof(Look));
        engine->dispatch(kernel, 0, bindings, groups, groups ? 1 : 0);
    }
};

// Offsets of strands laid end to end (prefix layout).
inline std::vector<uint32_t> prefixOffsets(const std::vector<uint32_t>& counts) {
    std::vector<uint32_t> o{0};
    for (uint32_t c : counts) o.push_back(o.back() + c);
    return o;
}

}  // namespace quorvane::gpu::test
