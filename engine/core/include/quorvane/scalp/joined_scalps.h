#pragma once

// A groom's scalps joined into one mesh with one piece per scalp, and split
// back into one mesh per piece.

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_root.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

using NamedScalp = std::pair<std::string, std::shared_ptr<const ScalpMesh>>;

// The main scalp (piece "scalp") and the usable extras merged; null without
// a main scalp, the main scalp itself when no extra counts.
std::shared_ptr<const ScalpMesh> combineScalps(const std::shared_ptr<const ScalpMesh>& mainScalp,
                                               const std::vector<NamedScalp>& extras);

// A valid map name other than "scalp".
bool isValidScalpName(const std::string& name);

// "scalp:" and the piece's name: the external input a piece is offered under.
std::string scalpPieceName(const std::string& pieceName);

// One mesh per piece, by name, each linked to the whole mesh; empty when the
// mesh has no pieces or cannot be split. Cached per mesh object.
std::map<std::string, std::shared_ptr<const ScalpMesh>> scalpPieces(const std::shared_ptr<const ScalpMesh>& mesh);

// The triangles first .. first + count - 1 (clamped) as a mesh of their own.
ScalpMesh subScalp(const ScalpMesh& mesh, size_t firstTriangle, size_t triangleCount);

// The mesh with piece levels from `levels` where they differ from the default.
std::shared_ptr<const ScalpMesh> withPieceLevels(const std::shared_ptr<const ScalpMesh>& mesh,
                                                 const std::map<std::string, int>& levels, int defaultLevel);

// The mesh holding the piece list (the cage of a refined mesh), or null
// when that mesh is missing or has no pieces.
const ScalpMesh* piecesHolder(const ScalpMesh& mesh);

// The whole mesh of a piece that is still alive, else the mesh itself.
// Shared, so the whole mesh stays alive while the caller uses it.
std::shared_ptr<const ScalpMesh> wholeScalpOf(const std::shared_ptr<const ScalpMesh>& mesh);

// A root of the whole mesh in the piece's triangle numbering (-1 outside it).
StrandRoot pieceRoot(const ScalpMesh& piece, const StrandRoot& root);

}  // namespace quorvane
