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

    const char* what() const noexcept override { return text_; }

private:
    char text_[256] = {};
};

}  // namespace quorvane
