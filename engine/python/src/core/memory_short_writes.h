#pragma once

// What every Python call that writes files does when memory runs out: the
// caches are given back (what they hold is made again on demand) and a write
// that can run again without doing anything twice runs once more; a second
// shortage raises MemoryError saying "cannot write '<path>': out of memory",
// never pybind's bare "std::bad_alloc". The reserve is held again either
// way, so the next call has the room the first one had.

#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/foundation/out_of_memory_error.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace quorvane {
class GroomSession;
}

namespace quorvane::py_bind {

// The MemoryError a refused write raises: its text is made before the write,
// while memory is there, and moved in, so raising it allocates nothing more.
class WriteShortage : public std::bad_alloc {
public:
    explicit WriteShortage(std::string text) noexcept : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// "cannot write '<path>': out of memory".
std::string cannotWriteText(const std::string& path);

// Empties the session's evaluation caches (when one is at hand), then the
// process-wide ones, textures among them, and holds the memory reserve
// again; runs without the interpreter lock, as cache locks may be held by
// threads that need it.
void releaseCachesForMemory(GroomSession* session) noexcept;

// Throws the WriteShortage for `caught`: a shortage that already names the
// path (a writer's frame) says so itself; one that names a node or a step
// follows the refusal.
[[noreturn]] void refuseWrite(std::string refusal, const std::string& path, const std::bad_alloc& caught);

// How many shortages were raised to Python (the first exception translator
// counts them): a writer tells from it that memory ran out since its making.
void noteShortageRaised() noexcept;
uint64_t shortagesRaised() noexcept;

// Whether a shortage may run the write again: a streaming writer's frame or
// close may have changed its file part way, a whole-file write has not.
enum class WriteRetry { once, never };

// Runs `write`, which writes `path` (a file, or the prefix of a set of them).
template <class Write>
decltype(auto) writingWithinMemory(const std::string& path, WriteRetry retry, Write&& write,
                                   GroomSession* session = nullptr) {
    holdMemoryReserve();
    std::string refusal = cannotWriteText(path);
    if (retry == WriteRetry::once) {
        try {
            return write();
        } catch (const std::bad_alloc&) {
            releaseCachesForMemory(session);
        }
    }
    try {
        return write();
    } catch (const std::bad_alloc& caught) {
        releaseCachesForMemory(session);
        refuseWrite(std::move(refusal), path, caught);
    }
}

}  // namespace quorvane::py_bind
