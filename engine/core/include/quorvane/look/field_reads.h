#pragma once

#include <string>

#include "quorvane/graph/param.h"

namespace quorvane {

class ScalarField;

// What one mapped param reads, and what the stages before it in a look
// chain do to that.
struct FieldReads {
    const ScalarField* field = nullptr;
    MapRef map;
    bool hasMap = false;
    bool refused = false;
    bool unreadable = false;
    bool readsWetLevel = false;
    bool readsStrands = false;
    bool readsInfluence = false;
    bool readsInterpolatedChannel = false;
    bool readsInterpolatedPoints = false;
    std::string influenceChannel;
};

}  // namespace quorvane
