#pragma once

// A command's answer that counts things (guides, frames, texels). Maya's
// integer result is 32 bits; a count past it is answered as a double, exact
// to 2^53, rather than wrapping to a negative or small number.

#include <maya/MPxCommand.h>

#include <climits>
#include <cstddef>

namespace quorvane::maya {

inline void setCountResult(std::size_t count) {
    if (count <= static_cast<std::size_t>(INT_MAX)) {
        MPxCommand::setResult(static_cast<int>(count));
    } else {
        MPxCommand::setResult(static_cast<double>(count));
    }
}

}  // namespace quorvane::maya
