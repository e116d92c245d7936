#pragma once

// The Static node's scalp band as its cache holds it, for the area's tests.

#include <quorvane/look/look_stage.h>

namespace quorvane {

class Operator;

// Null unless op is a Static node that has laid a band.
gpu::ScalpBand staticScalpBandOf(const Operator& op);

}  // namespace quorvane
