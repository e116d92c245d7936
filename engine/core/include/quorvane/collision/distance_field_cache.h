#pragma once

// The one way to obtain distance fields: a process-wide cache of the four
// most recently used fields ("distance fields"), within a byte budget taken
// from QUORVANE_FIELD_CACHE_MB (768 MiB when unset).

#include <quorvane/collision/collision_info.h>

#include <cstdint>
#include <memory>

namespace quorvane {

class ScalpMesh;
class MeshDistanceField;

// The cached field of the mesh's shape with exactly these settings; never null.
std::shared_ptr<const MeshDistanceField> sharedDistanceField(const std::shared_ptr<const ScalpMesh>& mesh,
                                                             float cellSize, float band, int32_t nearCells);

// The field the strand operators share: the settings' cell size (or one chosen
// from the mesh for cellHint) and the band raised to a power of two. Null for
// a null mesh, a mesh without triangles, or a mesh deformed away from its rest
// pose (collide those through the rest pose instead).
std::shared_ptr<const MeshDistanceField> meshDistanceField(const std::shared_ptr<const ScalpMesh>& mesh, float cellHint,
                                                           float band, const DistanceFieldSettings& settings);

// A power of two between 1/1024 and 1/128 of the mesh's box diagonal, near
// the requested size.
float distanceFieldCellSize(const ScalpMesh& mesh, float requested);

namespace detail {
// 2^ceil(log2(max(band, 1e-6))): the band every maker of fields passes on.
float distanceFieldBand(float band);

// The budget in bytes for a QUORVANE_FIELD_CACHE_MB value (null: unset).
uint64_t fieldCacheBudgetFromText(const char* text);
}  // namespace detail

}  // namespace quorvane
