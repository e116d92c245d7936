#pragma once

// Painted scalp maps baked into the scalps as colour sets, with the maps
// catalogue, for a groom data record built from a node.

#include "node_input_cache.h"

#include <maya/MObject.h>

#include <map>
#include <memory>
#include <string>

namespace quorvane {
class ScalpMesh;
struct GroomData;
}  // namespace quorvane

namespace quorvane::maya {

// The node's scalp with its vertex maps as colour sets. A text that does not
// parse gives the unpainted scalp and an empty catalogue, silently.
std::shared_ptr<const ScalpMesh> readScalpWithMaps(const MObject& node, NodeInputCache* cache,
                                                   std::map<std::string, MapCatalogEntry>* catalog, bool force);
// The scalp and the data's extra scalps painted through the joined scalp.
void readScalpsWithMaps(const MObject& node, NodeInputCache* cache, GroomData& data);

}  // namespace quorvane::maya
