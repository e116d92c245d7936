#pragma once

#include <new>
#include <string>

namespace quorvane {

// An allocation that failed inside one node's evaluation, said with the node:
// still a std::bad_alloc, so every caller that answers "out of memory" keeps
// doing so. The text lives in the exception itself, so making and copying it
// allocates nothing when memory is short.
class OutOfMemoryError : public std::bad_alloc {
public:
    explicit OutOfMemoryError(const char* message) noexcept;
    // "<name> (<type>): not enough memory to evaluate this node: ..." (the
    // type alone for a node with no name of its own).
    static OutOfMemoryError inNode(const std::string& name, const std::string& type) noexcept;
    // "not enough memory to <what>: fewer strands or points, or more memory":
    // an allocation that failed after the graph, making what it gave into
    // output (curve data, a writer's buffers, a renderer's nodes).
    static OutOfMemoryError toDo(const std::string& what) noexcept;
    // The same for words kept in fixed storage, for a caller whose shortage
    // may begin before it could make a string of them.
    static OutOfMemoryError toDo(const char* what) noexcept;
    // Both say "not enough address space to ..." instead, with the room left
    // and the memory freed, where an address-space or data limit is taken up
    // by blocks the process freed: the block that failed was larger than any.

    const char* what() const noexcept override { return text_; }

private:
    char text_[512] = {};
};

// Runs `work`; a bare std::bad_alloc from it becomes toDo(what), while one
// that says what ran out already (a graph node's) goes on as it is. `what`
// is made before the work, while memory is there.
template <class Work>
decltype(auto) sayingWhatRanOut(const std::string& what, Work&& work) {
    try {
        return work();
    } catch (const OutOfMemoryError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError::toDo(what);
    }
}

}  // namespace quorvane
