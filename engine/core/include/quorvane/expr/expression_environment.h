#pragma once

// What expressions compiled during one evaluation run read from outside their
// text: the time, the frame and the groom's maps by name. The graph builds one
// per run and installs it as the calling thread's current environment.

#include <quorvane/foundation/strand_root.h>

#include <functional>
#include <memory>
#include <string>

namespace quorvane {

// The shared, immutable sampler of one map: a component's value at a root of
// the evaluated scalp. Called from many threads at once.
class ExpressionMap {
public:
    virtual ~ExpressionMap() = default;
    // component: 0 r, 1 g, 2 b, 3 a, 4 luminance.
    virtual float sample(const StrandRoot& root, int component) const = 0;
};

struct ExpressionEnvironment {
    double time = 0.0;  // seconds
    double frame = 0.0;
    // A map's name to its sampler, null for a name that names nothing; may be
    // empty. May throw ExpressionError with its own message.
    std::function<std::shared_ptr<const ExpressionMap>(const std::string&)> lookupMap;
};

// Installs env (or none) as this thread's current environment and returns the
// previous one, which the caller puts back with restoreExpressionEnvironment.
const ExpressionEnvironment* swapExpressionEnvironment(const ExpressionEnvironment* env);
void restoreExpressionEnvironment(const ExpressionEnvironment* previous);
const ExpressionEnvironment* currentExpressionEnvironment();

}  // namespace quorvane
