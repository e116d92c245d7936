#include "foundation/strands/touched_arrays.h"
#include "strand_cell_order.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane {
namespace gpu {

namespace {

// What the CPU engines of every thread hold of their own: their buffers'
// words and their cell orders' arrays, kept between runs.
std::atomic<uint64_t> enginesHeldBytes{0};

// One buffer: owned words, or host memory it borrows (kept alive by owner).
struct Buffer {
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (words) enginesHeldBytes.fetch_sub(4 * wordCount, std::memory_order_relaxed);
    }

    std::unique_ptr<uint32_t[]> words;
    std::size_t wordCount = 0;
    const void* borrowed = nullptr;
    std::size_t borrowedWords = 0;
    std::shared_ptr<const void> owner;

    uint32_t* data() { return borrowed ? const_cast<uint32_t*>(static_cast<const uint32_t*>(borrowed)) : words.get(); }
    std::size_t bytes() const { return 4 * (borrowed ? borrowedWords : wordCount); }
};

std::shared_ptr<Buffer> ownedBuffer(uint64_t bytes) {
    auto b = std::make_shared<Buffer>();
    b->wordCount = std::max<uint64_t>(1, (bytes + 3) / 4);
    b->words.reset(new uint32_t[b->wordCount]);
    enginesHeldBytes.fetch_add(4 * b->wordCount, std::memory_order_relaxed);
    quorvane::detail::adviseHugePages(b->words.get(), 4 * b->wordCount);
    return b;
}

std::shared_ptr<Buffer> borrowedBuffer(const void* data, uint64_t words, std::shared_ptr<const void> owner) {
    auto b = std::make_shared<Buffer>();
    b->borrowed = data;
    b->borrowedWords = words;
    b->owner = std::move(owner);
    return b;
}

// A large buffer that has to grow is made an eighth larger than asked: a
// binding or strand set that grows a little from one evaluation to the next
// then keeps its buffer, where a new one costs a page fault every 4 KB again.
constexpr uint64_t kSlackFromBytes = uint64_t(1) << 20;

uint64_t grownBytes(uint64_t bytes) { return bytes >= kSlackFromBytes ? bytes + bytes / 8 : bytes; }

uint64_t nowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class CpuLookEngine final : public LookEngine {
public:
    CpuLookEngine() { setPointThreads(false); }

    int32_t backend() const override { return 2; }

    void resetRun() override {
        for (int32_t id = 9; id <= 12; ++id) {
            auto it = buffers_.find(id);
            if (it != buffers_.end() && it->second->borrowed) buffers_.erase(it);
        }
        buffers_.erase(18);
        // The caller's widths must not stay reachable once the run is over:
        // a later reserve would keep (and write) the freed array.
        auto widths = buffers_.find(7);
        if (widths != buffers_.end() && widths->second->borrowed) buffers_.erase(widths);
        hosts_.clear();
    }

    std::unique_ptr<LookEngine> makeSibling() override { return std::make_unique<CpuLookEngine>(); }

    void borrowBuffer(int32_t id, LookEngine& sibling, int32_t siblingId) override {
        auto* other = dynamic_cast<CpuLookEngine*>(&sibling);
        if (!other) throw std::invalid_argument("CPU look engine: a sibling of another back end");
        auto it = other->buffers_.find(siblingId);
        if (it == other->buffers_.end())
            throw std::runtime_error("CPU look engine: a sibling's buffer to borrow is missing");
        buffers_[id] = it->second;
    }

    void upload(int32_t id, const void* data, uint64_t bytes, bool) override {
        auto b = ownedBuffer(bytes);
        b->words[b->wordCount - 1] = 0;
        if (bytes) std::memcpy(b->words.get(), data, bytes);
        buffers_[id] = std::move(b);
    }

    void write(int32_t id, uint64_t offset, const void* data, uint64_t bytes) override {
        if (bytes == 0) return;
        auto it = buffers_.find(id);
        if (it == buffers_.end()) return;
        Buffer& b = *it->second;
        if (offset > b.bytes() || bytes > b.bytes() - offset)
            throw std::runtime_error("CPU look engine: a write past the end of buffer " + std::to_string(id));
        std::memcpy(reinterpret_cast<uint8_t*>(b.data()) + offset, data, bytes);
    }

    void reserve(int32_t id, uint64_t bytes) override {
        auto it = buffers_.find(id);
        if (it != buffers_.end() && it->second->bytes() >= bytes) return;
        const bool grows = it != buffers_.end() && !it->second->borrowed;
        buffers_[id] = ownedBuffer(grows ? grownBytes(bytes) : bytes);
    }

    void wrapHost(int32_t id, const void* data, uint64_t bytes, std::shared_ptr<const void> owner) override {
        buffers_[id] = borrowedBuffer(data, bytes / 4, std::move(owner));
    }

    bool runsOnHost() const override { return true; }

    uint32_t* mapForWrite(int32_t id, uint64_t bytes) override {
        const uint64_t words = (bytes + 3) / 4;
        auto it = buffers_.find(id);
        if (it == buffers_.end() || it->second->borrowed || it->second->wordCount < words ||
            it->second.use_count() != 1) {
            const bool grows = it != buffers_.end() && !it->second->borrowed && it->second->wordCount < words;
            buffers_[id] = ownedBuffer(grows ? grownBytes(bytes) : bytes);
            it = buffers_.find(id);
        }
        return it->second->data();
    }

    // As reserve and mapForWrite make them: a buffer of the engine's own
    // that must grow gets an eighth more, which the large-block gate touches
    // with the rest; a new one is made to size.
    uint64_t reserveTakeBytes(uint64_t held, uint64_t bytes) const override {
        if (held > 0 && held >= bytes) return 0;
        return quorvane::heapBlockBytes(held > 0 ? grownBytes(bytes) : bytes);
    }

    bool hasBuffer(int32_t id) const override { return buffers_.count(id) != 0; }
    uint64_t hostBufferBytes(int32_t id) const override {
        const auto it = buffers_.find(id);
        return it == buffers_.end() || it->second->borrowed ? 0 : it->second->bytes();
    }
    void dropBuffer(int32_t id) override { buffers_.erase(id); }

    BufferHandle takeBuffer(int32_t id) override {
        BufferHandle handle;
        auto it = buffers_.find(id);
        if (it == buffers_.end()) return handle;
        handle.bytes = it->second->borrowed ? 0 : it->second->bytes();
        handle.buffer = std::static_pointer_cast<void>(it->second);
        buffers_.erase(it);
        return handle;
    }

    void putBuffer(int32_t id, BufferHandle handle) override {
        if (!handle.buffer) {
            buffers_.erase(id);
            return;
        }
        buffers_[id] = std::static_pointer_cast<Buffer>(handle.buffer);
    }

    bool bindOutputs(const LookOutputs& outputs, bool frames, uint64_t pointBytes, uint64_t uvBytes) override {
        if (outputs.pointTexture) throw std::runtime_error("CPU look engine: no point texture");
        if (outputs.widths) buffers_[7] = borrowedBuffer(outputs.widths, pointBytes / 12, {});
        float* targets[4] = {outputs.points, outputs.frames[0], outputs.frames[1], outputs.frames[2]};
        for (int i = 0; i < 4; ++i) {
            const int32_t id = 9 + i;
            if (targets[i]) {
                buffers_[id] = borrowedBuffer(targets[i], pointBytes / 4, {});
            } else if (i > 0 && !frames) {
                buffers_.erase(id);
            } else if (i == 0 && outputs.inPlace) {
                buffers_.erase(id);
            } else {
                auto it = buffers_.find(id);
                if (it != buffers_.end() && it->second->borrowed) buffers_.erase(it);
                reserve(id, pointBytes);
            }
        }
        if (outputs.uvWidths)
            buffers_[18] = borrowedBuffer(outputs.uvWidths, uvBytes / 4, {});
        else
            buffers_.erase(18);
        return outputs.points != nullptr;
    }

    void copyOutputs(bool, uint64_t) override {}

    void copy(int32_t sourceId, int32_t destinationId, uint64_t bytes, uint64_t sourceOffset,
              uint64_t destinationOffset) override {
        if (bytes == 0) return;
        Buffer& from = buffer(sourceId);
        Buffer& to = buffer(destinationId);
        if (sourceOffset > from.bytes() || bytes > from.bytes() - sourceOffset || destinationOffset > to.bytes() ||
            bytes > to.bytes() - destinationOffset)
            throw std::runtime_error("CPU look engine: a copy past the end of buffer " +
                                     std::to_string(sourceOffset + bytes > from.bytes() ? sourceId : destinationId));
        std::memmove(reinterpret_cast<uint8_t*>(to.data()) + destinationOffset,
                     reinterpret_cast<const uint8_t*>(from.data()) + sourceOffset, bytes);
    }

    void setConstants(const void* data, std::size_t count, std::size_t stride) override {
        constants_.assign(count, Look{});
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(&constants_[i], static_cast<const uint8_t*>(data) + i * stride, sizeof(Look));
    }

    void dispatch(int32_t kernel, uint32_t block, const KernelBindings& bindings, uint32_t gx, uint32_t gy) override {
        const KernelRange entry = entryOf(kernel, bindings);
        if (gx == 0 || gy == 0) return;
        const KernelArgs args = argsOf(block, bindings);
        const uint64_t total = static_cast<uint64_t>(gx) * gy;
        if (total == 1) {
            entry(args, GroupRange{0, 0, 0, 1, 1, 1});
            return;
        }
        const KernelArgs* a = &args;
        parallelRange(
            0, total,
            [a, entry, gx](std::size_t g) {
                const uint32_t x = static_cast<uint32_t>(g % gx);
                const uint32_t y = static_cast<uint32_t>(g / gx);
                entry(*a, GroupRange{x, y, 0, x + 1, y + 1, 1});
            },
            1);
    }

    bool dispatchPair(int32_t first, uint32_t firstBlock, const KernelBindings& firstBindings, int32_t second,
                      uint32_t secondBlock, const KernelBindings& secondBindings, uint32_t gx, uint32_t gy,
                      uint64_t between) override {
        const KernelRange firstEntry = entryOf(first, firstBindings), secondEntry = entryOf(second, secondBindings);
        if (gx == 0 || gy == 0) return false;
        KernelArgs a = argsOf(firstBlock, firstBindings), b = argsOf(secondBlock, secondBindings);
        const uint64_t groups = static_cast<uint64_t>(gx) * gy;
        auto rangeOf = [gx](std::size_t g) {
            const uint32_t x = static_cast<uint32_t>(g % gx);
            const uint32_t y = static_cast<uint32_t>(g / gx);
            return GroupRange{x, y, 0, x + 1, y + 1, 1};
        };
        // Many strands placed in random order (a coarse scalp's triangles):
        // the blend runs over them in index order, reading and writing its
        // arrays front to back, then the walk takes them in their roots' cell
        // order, so that a group's strands ask the same field cells. Each
        // thread writes only its own strand, so the order changes no byte.
        const uint32_t* order = a.look->gStrandCount == b.look->gStrandCount ? cellOrder_.orderFor(a) : nullptr;
        countCellOrder();
        if (order) {
            b.strandOrder = order;
            parallelRange(0, groups, [&](std::size_t g) { firstEntry(a, rangeOf(g)); }, 1);
            const uint64_t middle = nowNs();
            parallelRange(0, groups, [&](std::size_t g) { secondEntry(b, rangeOf(g)); }, 1);
            if (stamps_.size() <= between) stamps_.resize(between + 1, 0);
            stamps_[between] = middle;
            return true;
        }
        // Each half's thread time, to share the pair's time between the two.
        std::atomic<uint64_t> firstNs{0}, secondNs{0};
        const uint64_t start = nowNs();
        parallelRange(
            0, groups,
            [&](std::size_t g) {
                const GroupRange range = rangeOf(g);
                const uint64_t t0 = nowNs();
                firstEntry(a, range);
                const uint64_t t1 = nowNs();
                secondEntry(b, range);
                const uint64_t t2 = nowNs();
                firstNs.fetch_add(t1 - t0, std::memory_order_relaxed);
                secondNs.fetch_add(t2 - t1, std::memory_order_relaxed);
            },
            1);
        const uint64_t end = nowNs();
        const uint64_t busy = firstNs.load() + secondNs.load();
        const double share = busy > 0 ? static_cast<double>(firstNs.load()) / static_cast<double>(busy) : 0.5;
        if (stamps_.size() <= between) stamps_.resize(between + 1, 0);
        stamps_[between] = start + static_cast<uint64_t>(share * static_cast<double>(end - start));
        return true;
    }

    // A kernel's CPU form, or why it has none.
    static KernelRange entryOf(int32_t kernel, const KernelBindings& bindings) {
        const KernelRange entry = detail::cpuKernel(kernel);
        if (!entry)
            throw std::runtime_error(std::string("CPU look engine: no CPU form of the ") + kernelName(kernel) +
                                     " kernel");
        if (bindings.writesTexture) throw std::runtime_error("CPU look engine: no point texture");
        return entry;
    }

    KernelArgs argsOf(uint32_t block, const KernelBindings& bindings) {
        if (block >= constants_.size()) throw std::out_of_range("CPU look engine: a constant block past the end");
        KernelArgs args;
        args.look = &constants_[block];
        args.gOffsets = view(bindings.offsets < 0 ? 0 : bindings.offsets);
        args.gStrandData = view(1);
        args.gIn = view(bindings.in0);
        args.gRamps = view(3);
        if (bindings.out1 != 4) args.gFields = view(4);
        args.gAux0 = view(bindings.in4);
        args.gAux1 = view(bindings.in5);
        args.gAux2 = view(bindings.in6);
        if (bindings.out1 != 19) args.gPointStrands = view(19);
        args.gOut = view(bindings.out1);
        args.gOut2 = view(bindings.out2);
        args.gOut3 = view(bindings.out3);
        args.hosts = &hosts_;
        return args;
    }

    bool counterAtLeast(int32_t id, uint32_t value) override {
        auto it = buffers_.find(id);
        if (it == buffers_.end() || it->second->bytes() < 4) return false;
        return it->second->data()[0] >= value;
    }

    uint64_t groupsFromCounter(int32_t id, int32_t word, uint64_t itemsPerGroup, uint64_t maxGroups) override {
        auto it = buffers_.find(id);
        if (it == buffers_.end() || word < 0 || static_cast<uint64_t>(word) >= it->second->bytes() / 4)
            return maxGroups;
        const uint64_t w = it->second->data()[word];
        const uint64_t lanes = itemsPerGroup == 0 ? 1 : itemsPerGroup;
        return std::min((w + lanes - 1) / lanes, maxGroups);
    }

    void beginTiming() override { stamps_.clear(); }

    void timestamp(uint64_t index) override {
        if (stamps_.size() <= index) stamps_.resize(index + 1, 0);
        stamps_[index] = nowNs();
    }

    void endTiming(uint64_t count) override {
        if (stamps_.size() > count) stamps_.resize(count);
        timingsReady_ = true;
    }

    bool readTimings(bool, std::vector<uint64_t>& out, double& ticksPerSecond) override {
        if (!timingsReady_) return false;
        out = stamps_;
        ticksPerSecond = 1e9;
        timingsReady_ = false;
        return true;
    }

    std::vector<uint8_t> readBack(int32_t id, uint64_t bytes) override {
        std::vector<uint8_t> out(bytes, 0);
        auto it = buffers_.find(id);
        if (it != buffers_.end())
            std::memcpy(out.data(), it->second->data(), std::min<uint64_t>(bytes, it->second->bytes()));
        return out;
    }

private:
    Buffer& buffer(int32_t id) {
        auto it = buffers_.find(id);
        if (it == buffers_.end()) throw std::runtime_error("CPU look engine: a buffer not made");
        return *it->second;
    }

    BufferView view(int32_t id) {
        BufferView v;
        if (id < 0) return v;
        auto it = buffers_.find(id);
        if (it == buffers_.end()) return v;
        v.words = it->second->data();
        v.bytes = it->second->bytes();
        return v;
    }

    std::map<int32_t, std::shared_ptr<Buffer>> buffers_;
    std::vector<Look> constants_;
    std::vector<uint64_t> stamps_;
    bool timingsReady_ = false;
    StrandCellOrder cellOrder_;
    uint64_t cellOrderCounted_ = 0;  // of the cell order's arrays, in enginesHeldBytes

    void countCellOrder() {
        const uint64_t now = cellOrder_.heldBytes();
        if (now >= cellOrderCounted_) enginesHeldBytes.fetch_add(now - cellOrderCounted_, std::memory_order_relaxed);
        else enginesHeldBytes.fetch_sub(cellOrderCounted_ - now, std::memory_order_relaxed);
        cellOrderCounted_ = now;
    }

public:
    ~CpuLookEngine() override { enginesHeldBytes.fetch_sub(cellOrderCounted_, std::memory_order_relaxed); }
};

}  // namespace

std::unique_ptr<LookEngine> makeCpuLookEngine() { return std::make_unique<CpuLookEngine>(); }

namespace {

// A thread's engine as the process lists it. Its thread alone makes and uses
// the engine, and only while `state` reads in use; another thread lets it go
// only after turning `state` from idle to releasing, so neither ever meets
// the other half way through.
enum EngineState : int { kIdle = 0, kInUse = 1, kReleasing = 2 };

struct EngineSlot {
    std::atomic<int> state{kIdle};
    std::unique_ptr<LookEngine> engine;
};

struct EngineList {
    // A cache's lock: the gate's thread may hold it (its first use listing
    // its engine) when a block it takes does not fit.
    CacheLock mutex;
    std::vector<EngineSlot*> slots;
};

uint64_t releaseIdleEngines(EngineList& list, bool wait, bool* passedOver) noexcept;
void forgetListingInForkedChild() noexcept;

// Never destroyed: threads that end while statics die still take their
// engine off it.
EngineList& engineList() {
    static BuiltOnce<EngineList> instance;
    return instance.getAllocated([] {
        auto* made = new EngineList;
        // A thread may take the list's lock while it holds another (its
        // first run begun under a cache's lock), so the lock is not one a
        // fork takes: a forked child begins the list afresh, dropping the
        // entries unread (a thread of the parent may have been changing it),
        // and its thread lists its engine again at its next use.
        quorvane::detail::forgetInForkedChild(
            [](void* list) {
                auto* engines = static_cast<EngineList*>(list);
                quorvane::detail::remakeInPlace(engines->slots);
                quorvane::detail::remakeInPlace(engines->mutex);
                forgetListingInForkedChild();
            },
            made);
        // The engines' buffers are kept for the next run of that size on
        // their thread; a long process lets those of idle threads go with
        // its other caches, and the large-block gate before it refuses.
        registerNamedCacheGivingWay(
            "CPU look engines",
            [made](bool wait) {
                bool passedOver = false;
                releaseIdleEngines(*made, wait, &passedOver);
                return !passedOver;
            },
            nullptr);
        return made;
    });
}

// An engine in use is passed over whether or not the caller waits: its run
// may be what asks (the gate on the owning thread), and what it holds was
// counted by that run's ask. The engines go after the list's lock is let go
// of, so that no other lock is taken under it.
uint64_t releaseIdleEngines(EngineList& list, bool wait, bool* passedOver) noexcept {
    std::vector<std::unique_ptr<LookEngine>> going;
    const uint64_t before = enginesHeldBytes.load(std::memory_order_relaxed);
    try {
        const std::unique_lock<CacheLock> lock = clearingLock(list.mutex, wait);
        if (!lock.owns_lock()) {
            if (passedOver) *passedOver = true;
            return 0;
        }
        going.reserve(list.slots.size());
        for (EngineSlot* slot : list.slots) {
            int idle = kIdle;
            if (!slot->state.compare_exchange_strong(idle, kReleasing, std::memory_order_acquire)) {
                if (passedOver) *passedOver = true;
                continue;
            }
            if (slot->engine) going.push_back(std::move(slot->engine));
            slot->state.store(kIdle, std::memory_order_release);
        }
    } catch (...) {
        // No room to list the engines: those gathered so far still go.
        if (passedOver) *passedOver = true;
    }
    going.clear();
    const uint64_t after = enginesHeldBytes.load(std::memory_order_relaxed);
    return before > after ? before - after : 0;
}

// The calling thread's place on the list, taken off (and its engine freed)
// when the thread ends.
struct ThreadSlot {
    EngineSlot* slot = nullptr;
    bool listed = false;  // false in a forked child until the next use
    int depth = 0;        // of the uses open on this thread

    ThreadSlot() = default;
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    ~ThreadSlot() {
        if (!slot) return;
        EngineList& list = engineList();
        {
            const std::lock_guard<CacheLock> lock(list.mutex);
            list.slots.erase(std::remove(list.slots.begin(), list.slots.end(), slot), list.slots.end());
        }
        delete slot;
    }

    EngineSlot& own() {
        if (slot && listed) return *slot;
        EngineList& list = engineList();
        std::unique_ptr<EngineSlot> made;
        if (!slot) made = std::make_unique<EngineSlot>();
        EngineSlot* const listing = slot ? slot : made.get();
        {
            const std::lock_guard<CacheLock> lock(list.mutex);
            list.slots.push_back(listing);
        }
        if (made) slot = made.release();
        listed = true;
        return *slot;
    }
};

thread_local ThreadSlot threadSlot;

// The forking thread's own slot may have been in another thread's release,
// which the child does not have: the engine was moved out then or not (the
// moved one is lost with that thread), and the slot is the thread's again.
void forgetListingInForkedChild() noexcept {
    threadSlot.listed = false;
    if (threadSlot.slot)
        threadSlot.slot->state.store(threadSlot.depth > 0 ? kInUse : kIdle, std::memory_order_relaxed);
}

}  // namespace

ThreadCpuLookEngineUse::ThreadCpuLookEngineUse() {
    EngineSlot& slot = threadSlot.own();
    if (threadSlot.depth++ > 0) return;
    // A release under way holds the slot only while it moves the engine out.
    int idle = kIdle;
    while (!slot.state.compare_exchange_weak(idle, kInUse, std::memory_order_acquire)) {
        idle = kIdle;
        std::this_thread::yield();
    }
}

ThreadCpuLookEngineUse::~ThreadCpuLookEngineUse() {
    if (--threadSlot.depth == 0) threadSlot.slot->state.store(kIdle, std::memory_order_release);
}

LookEngine* threadCpuLookEngine() {
    const ThreadCpuLookEngineUse use;
    EngineSlot& slot = *threadSlot.slot;
    if (!slot.engine) slot.engine = makeCpuLookEngine();
    return slot.engine.get();
}

uint64_t cpuLookEnginesHeldBytes() { return enginesHeldBytes.load(std::memory_order_relaxed); }

uint64_t releaseIdleCpuLookEngines() noexcept { return releaseIdleEngines(engineList(), true, nullptr); }

}  // namespace gpu
}  // namespace quorvane
