/*
 * Lets a test create an operator by type name with its defaults applied, feed it predictable
 * strands, read the strands out of its result and compare them byte for byte. Failures can be
 * turned into text, so a test can compare messages instead of catching exceptions itself.
 */
#pragma once

// What the clump family's operator tests share: a registry of the family's
// types, strand builders and bit-exact comparisons.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/strand_set.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace clump_test {

// Filled once, on first use, and shared by the tests in a program; a type has to be registered
// here before make can create it.
inline const OperatorRegistry& registry() {
    static const OperatorRegistry r = [] {
        OperatorRegistry out;
        registerAttributeOperator(out);
        registerBlendOperator(out);
        registerClumpOperator(out);
        registerMergeOperator(out);
        registerNoiseOperator(out);
        registerSwitchOperator(out);
        registerToGuidesOperator(out);
        return out;
    }();
    return r;
}

inline std::unique_ptr<Operator> make(const std::string& type) {
    std::unique_ptr<Operator> op = registry().create(type);
    op->applyDefaults();
    return op;
}

// Catches only what derives from std::exception; anything else thrown passes through to the test.
// A run without a throw yields the text "no error".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

inline std::shared_ptr<const StrandSet> outOf(const NodeValue& value) { return strandsFromValue(&value); }

// count strands of `points` points rising along z from a row on x, each with
// its own slight lean.
inline std::shared_ptr<StrandSet> rising(std::size_t count, std::size_t points, uint64_t firstId = 100) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t s = 0; s < count; ++s) {
        std::vector<Vec3f> line;
        for (std::size_t j = 0; j < points; ++j) {
            // A single-point strand takes u = 0, which avoids dividing by points - 1 = 0. With 5
            // points, j = 2 gives u = 0.5 and z = 1.
            const float u = points > 1 ? static_cast<float>(j) / static_cast<float>(points - 1) : 0.0f;
            line.push_back(Vec3f(0.3f * static_cast<float>(s) + 0.05f * u * static_cast<float>(s % 3),
                                 0.02f * static_cast<float>(s % 5), 2.0f * u));
        }
        set->addStrand(firstId + s, line);
    }
    return set;
}

// memcmp compares bits, not values: 0.0 and -0.0 differ, while identical NaNs match. Ids and
// strand boundaries are not compared.
inline bool samePositions(const StrandSet& a, const StrandSet& b) {
    return a.pointCount() == b.pointCount() &&
           std::memcmp(a.positions().data(), b.positions().data(), a.pointCount() * sizeof(Vec3f)) == 0;
}

inline bool sameStrandPositions(const StrandSet& a, std::size_t i, const StrandSet& b, std::size_t j) {
    return a.strandPointCount(i) == b.strandPointCount(j) &&
           std::memcmp(a.strandPoints(i), b.strandPoints(j), a.strandPointCount(i) * sizeof(Vec3f)) == 0;
}

}  // namespace clump_test
}  // namespace quorvane
