#pragma once

// Hash steps shared by the scalp mesh's sources.

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::detail {

// Signed integers enter sign-extended to 64 bits.
inline uint64_t combineSigned(uint64_t h, int64_t v) { return hashCombine(h, static_cast<uint64_t>(v)); }

uint64_t hashPointsStart(const std::vector<Vec3f>& points);
uint64_t topologyHashStart(size_t triangleCount);
uint64_t cornerUvsHash(const std::vector<ScalpMesh::Uv>& uvs);
uint64_t restPointsHash(const std::vector<Vec3f>& rest);
uint64_t colorSetHash(const std::string& name, const std::vector<Rgba>& colors);
uint64_t polygonsHash(const std::vector<int32_t>& trianglesPerPolygon);
uint64_t piecesHash(const std::vector<ScalpPiece>& pieces);

}  // namespace quorvane::detail
