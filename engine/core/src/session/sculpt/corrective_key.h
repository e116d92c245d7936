#pragma once

// What the correctives add to the key of a hierarchy built from them (the
// active hierarchy, the posed rest hierarchy): their serial, whether weights
// were set, each weight, and the time they blend at.

#include <quorvane/foundation/hash.h>

#include <cstdint>
#include <cstring>
#include <map>

namespace quorvane {

inline uint64_t hashCorrectiveState(uint64_t key, uint64_t serial, bool weightsSet,
                                    const std::map<int32_t, float>& weights, double time) {
    key = hashCombine(key, serial);
    key = hashCombine(key, weightsSet ? 1 : 0);
    for (const auto& entry : weights) {
        key = hashCombine(key, static_cast<uint64_t>(static_cast<int64_t>(entry.first)));
        key = hashCombine(key, floatBits(entry.second));
    }
    uint64_t timeBits = 0;
    std::memcpy(&timeBits, &time, sizeof timeBits);
    return hashCombine(key, timeBits);
}

}  // namespace quorvane
