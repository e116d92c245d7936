#pragma once

namespace quorvane {

// Card geometry a Cards node builds from strands; the cards subsystem fills it in.
struct CardMesh {};

}  // namespace quorvane
