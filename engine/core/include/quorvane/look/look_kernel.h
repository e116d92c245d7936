#pragma once

// What a CPU look kernel receives: the 256-byte parameter block of its
// dispatch, views of the bound buffers and its thread identity, and the
// table through which the CPU engine finds each kernel's CPU form.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {
namespace gpu {

inline constexpr int kKernelCount = 62;

// The parameter block of one dispatch, laid out as the GPU back ends upload
// it (little-endian words). Kernels read it and never write it.
struct Look {
    uint32_t gStrandCount;
    uint32_t gUniformCount;
    uint32_t gPointCount;
    uint32_t gDataBlock;
    float gValue[4];
    uint32_t gFlag[4];
    uint32_t gOctaveSeeds[16];
    uint32_t gRamp[4];
    uint32_t gTable[4];
    uint32_t gField[4];
    uint32_t gAux[4];
    uint32_t gDispatch[4];
    float gValue2[4];
    uint32_t gFlag2[4];
    uint32_t gRamp2[4];
    uint32_t gTable2[4];
};
static_assert(sizeof(Look) == 256, "a look block is 256 bytes");

// A bound buffer: its first word and its size in bytes; unbound is null, 0.
struct BufferView {
    uint32_t* words = nullptr;
    std::size_t bytes = 0;

    std::size_t wordCount() const { return bytes / 4; }
};

// What a host object is, so that a kernel never reads one kind as another.
enum class HostKind : uint32_t {
    Clearance = 1,
    HairGrid = 2,
    Flow = 3,
    Collider = 4,
};

// The objects on the host that some kernels call during a dispatch (a
// clearance, a collider host, a flow field, a hair grid's floor). A block
// word names an entry by its index plus one (0: none), never by address, so
// a block read from another run cannot reach freed memory; the run keeps the
// entries alive until it ends.
struct HostTable {
    struct Entry {
        HostKind kind;
        std::shared_ptr<const void> object;
    };
    std::vector<Entry> entries;

    // Adds an object and returns the word that names it.
    uint32_t add(HostKind kind, std::shared_ptr<const void> object) {
        entries.push_back({kind, std::move(object)});
        return static_cast<uint32_t>(entries.size());
    }

    void clear() { entries.clear(); }

    // The object a word names when it is of `kind`; null for 0, an index past
    // the table or an entry of another kind.
    const void* find(uint32_t word, HostKind kind) const {
        if (word == 0 || word > entries.size()) return nullptr;
        const Entry& e = entries[word - 1];
        return e.kind == kind ? e.object.get() : nullptr;
    }
};

// The host object of `kind` that a word of the block names, or null.
template <typename T>
const T* hostAt(const HostTable* table, uint32_t word, HostKind kind) {
    return table ? static_cast<const T*>(table->find(word, kind)) : nullptr;
}

// The point texture of engines that bind one: texels of four floats.
class PointTexture {
public:
    virtual ~PointTexture() = default;
    // The four floats of the texel at (column, row).
    virtual float* texel(uint32_t column, uint32_t row) const = 0;
};

struct KernelArgs {
    const Look* look = nullptr;
    // The nine views kernels only read, then the three outputs.
    BufferView gOffsets;
    BufferView gStrandData;
    BufferView gIn;
    BufferView gRamps;
    BufferView gFields;
    BufferView gAux0;
    BufferView gAux1;
    BufferView gAux2;
    BufferView gPointStrands;
    BufferView gOut;
    BufferView gOut2;
    BufferView gOut3;
    // The point texture; the CPU engine has none.
    const PointTexture* gOutTexture = nullptr;
    // Host objects that block words name (see HostTable); null when the run has none.
    const HostTable* hosts = nullptr;
    // The strand each per-strand thread takes, a permutation of the block's
    // strands (thread t takes strand strandOrder[t]); null: strand t.
    const uint32_t* strandOrder = nullptr;
};

struct Uint3 {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

// Group id and local id; the local x is the lane.
struct ThreadId {
    Uint3 group;
    Uint3 local;
};

// The half-open box [x0, x1) x [y0, y1) x [z0, z1) of group ids.
struct GroupRange {
    uint32_t x0 = 0;
    uint32_t y0 = 0;
    uint32_t z0 = 0;
    uint32_t x1 = 0;
    uint32_t y1 = 0;
    uint32_t z1 = 0;
};

// The range entry of a kernel: runs every group of the range, lanes in order.
using KernelRange = void (*)(const KernelArgs& args, const GroupRange& range);

// Runs `group(args, x, y, z)` for every group of the range, z outermost.
template <typename Group>
inline void forEachGroup(const KernelArgs& args, const GroupRange& r, Group&& group) {
    if (r.z0 >= r.z1 || !(r.y0 < r.y1 && r.x0 < r.x1)) return;
    for (uint32_t z = r.z0; z < r.z1; ++z)
        for (uint32_t y = r.y0; y < r.y1; ++y)
            for (uint32_t x = r.x0; x < r.x1; ++x) group(args, x, y, z);
}

// The linear thread index of a lane, folding rows of gDispatch.x groups back.
inline uint64_t threadIndex(const Look& look, const ThreadId& id, uint32_t lanes) {
    return (static_cast<uint64_t>(id.group.y) + id.local.y) * look.gDispatch[0] * lanes +
           static_cast<uint64_t>(id.group.x) * lanes + id.local.x;
}

namespace detail {

// The CPU form of a kernel, or null when no kernel of that index is present.
KernelRange cpuKernel(int index);

// Installs (or, with null, removes) the CPU form of a kernel. The kernels'
// own registration and tests call it; the table is read by every dispatch.
void setCpuKernel(int index, KernelRange kernel);

}  // namespace detail

}  // namespace gpu
}  // namespace quorvane
