#pragma once

#include <quorvane/cards/card_mesh.h>

namespace quorvane::detail {

// Throws std::invalid_argument naming the first card whose station arrays
// are shorter than its stations, before anything of the mesh is changed.
void checkCardStations(const CardMesh& mesh);

}  // namespace quorvane::detail
