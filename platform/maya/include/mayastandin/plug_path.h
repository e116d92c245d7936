#pragma once

// Where a plug sits under its node: attribute steps with logical indices.

#include <memory>
#include <vector>

namespace mayastandin {

struct Attribute;
struct Node;

struct Step {
    const Attribute* attr = nullptr;
    int index = -1;  // the logical index of an array attribute's element; -1 none
    bool operator==(const Step& o) const { return attr == o.attr && index == o.index; }
    bool operator!=(const Step& o) const { return !(*this == o); }
};
using PlugPath = std::vector<Step>;

}  // namespace mayastandin
