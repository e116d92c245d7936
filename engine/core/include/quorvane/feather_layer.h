#pragma once

namespace quorvane {

// One layer of generated feather geometry; the cards subsystem fills it in.
struct FeatherLayer {};

}  // namespace quorvane
