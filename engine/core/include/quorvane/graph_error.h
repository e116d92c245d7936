#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// Errors of graphs, documents, nodes and operators; the text is the whole
// user-facing sentence.
class GraphError : public std::runtime_error {
public:
    explicit GraphError(const std::string& message) : std::runtime_error(message) {}
    explicit GraphError(const char* message) : std::runtime_error(message) {}
};

}  // namespace quorvane
