#pragma once

// The hair shader a groom without a shading group renders with: a
// standard_hair built from the groom's hair look, its colours read from the
// strands' user data (RGB colours or melanin).

#include <maya/MObject.h>

#include <quorvane/session/hair_look.h>

#include <ai.h>

class CNodeTranslator;

namespace quorvane::maya {

class NodeEvaluator;

// The look of the leased evaluator, else of a temporary session over the
// node's graph plug; the default look when both fail.
HairLook hairLookForExport(const MObject& node, const NodeEvaluator* lease);

// The standard_hair network of the look on the translator's tagged nodes.
// Nodes are looked up by tag first, so an update reuses the network; the
// shader's colour inputs are unlinked before they are linked again.
AtNode* exportHairShader(CNodeTranslator& translator, const HairLook& look);

}  // namespace quorvane::maya
