#pragma once

// Process-wide count of the centre plans Clump nodes built (not taken from a
// node's plan list), for tests and benchmarks that prove the reuse.

#include <cstdint>

namespace quorvane {

uint64_t clumpPlansBuilt();

}  // namespace quorvane
