#pragma once

// What the instance step keeps between updates.

#include <quorvane/scales/scales.h>

#include <cstdint>
#include <memory>

namespace quorvane {

class InstanceSet;
class StrandSet;

namespace detail {

struct InstanceDisplayState {
    ScaleMeshCache scales;
    // The strands holding instances, cut from `subsetOf`; both kept alive so
    // that a new strand set can never pass for the old one.
    std::shared_ptr<const StrandSet> subsetOf;
    std::shared_ptr<const StrandSet> subset;
    std::shared_ptr<const InstanceSet> lastSet;
    uint64_t lastSerial = 0;
    uint64_t lastVersion = 0;
    uint64_t setKey = 0;
    uint64_t widthsDigest = 0;
    uint64_t widthsSerial = ~0ull;
    std::shared_ptr<const StrandSet> widthsOf;
    uint64_t counter = 0;
};

}  // namespace detail
}  // namespace quorvane
