#pragma once

#include <quorvane/foundation/path_nul.h>

#include <stdexcept>
#include <string>

namespace quorvane {

// Errors of graphs, documents, nodes and operators; the text is the whole
// user-facing sentence, a NUL in a name it gives shown as "\0".
class GraphError : public std::runtime_error {
public:
    explicit GraphError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit GraphError(const char* message) : std::runtime_error(message) {}
};

// A param's number that the type its operator works in cannot hold. The
// graph says it again with the node and its type; read elsewhere it reads
// "param '<name>': <problem>".
class ParamNumberError : public GraphError {
public:
    ParamNumberError(const std::string& param, const std::string& problem)
        : GraphError("param '" + param + "': " + problem), param_(param), problem_(problem) {}
    const std::string& param() const { return param_; }
    // "1e+39 is out of range for a float", "nan is not a finite number".
    const std::string& problem() const { return problem_; }

private:
    std::string param_;
    std::string problem_;
};

}  // namespace quorvane
