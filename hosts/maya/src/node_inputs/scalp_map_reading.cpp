/*
 * Paints a groom's scalp with the vertex maps stored as text in the node's scalpMaps plug.
 * readScalpWithMaps handles the main scalp and keeps the parsed maps, the scalp they were laid on
 * and the painted result in the node's cache, so a later read redoes only what changed.
 * readScalpsWithMaps paints the extra scalps too, by joining them to the main one, painting once
 * and splitting the result by name; it parses the text anew on each call.
 */
#include "scalp_map_reading.h"

#include "node_plugs.h"
#include "scalp_reading.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>

namespace quorvane::maya {

std::shared_ptr<const ScalpMesh> readScalpWithMaps(const MObject& node, NodeInputCache* cache,
                                                   std::map<std::string, MapCatalogEntry>* catalog, bool force) {
    std::shared_ptr<const ScalpMesh> base = readScalp(node, cache);
    MFnDependencyNode fn(node);
    const MPlug plug = nodePlug(fn, "scalpMaps");
    // Once the maps are known, an unconnected plug is not read again, so an edited text shows up
    // only with force or after mapsKnown is cleared.
    const bool skipRead = cache && cache->mapsKnown && !force && !isConnectedInput(plug);
    const std::string text = skipRead ? std::string() : plugText(plug);

    if (cache && cache->mapsKnown && (skipRead || text == cache->mapsText)) {
        if (base != cache->mapsBase) {
            std::shared_ptr<const ScalpMesh> painted;
            // When only points differ, the painted scalp takes the new points and keeps its colour
            // sets, which avoids painting again. If painted scalp and base are one object, there
            // is no paint to carry over.
            if (base && cache->mapsBase && cache->paintedScalp && cache->paintedScalp != cache->mapsBase &&
                base->sameExceptPoints(*cache->mapsBase))
                painted = std::make_shared<const ScalpMesh>(cache->paintedScalp->withPoints(base->points));
            else if (cache->maps)
                painted = scalpWithVertexMaps(base, *cache->maps);
            else
                painted = base;
            cache->paintedScalp = std::move(painted);
            cache->mapsBase = base;
        }
        if (catalog) *catalog = cache->mapsCatalog;
        return cache->paintedScalp;
    }

    std::shared_ptr<const ScalpMesh> painted = base;
    std::map<std::string, MapCatalogEntry> entries;
    std::shared_ptr<const ScalpMaps> maps;
    try {
        auto parsed = std::make_shared<ScalpMaps>(parseScalpMaps(text));
        std::shared_ptr<const ScalpMesh> withMaps = scalpWithVertexMaps(base, *parsed);
        entries = parsed->catalog();
        maps = std::move(parsed);
        painted = std::move(withMaps);
    } catch (const std::exception&) {
        painted = base;
        entries.clear();
        maps.reset();
    }
    if (cache) {
        // A failed text is stored too, with null maps, so the same bad text is not parsed on the
        // next read.
        cache->mapsKnown = true;
        cache->mapsText = text;
        cache->maps = maps;
        cache->mapsBase = base;
        cache->paintedScalp = painted;
        cache->mapsCatalog = entries;
    }
    if (catalog) *catalog = std::move(entries);
    return painted;
}

void readScalpsWithMaps(const MObject& node, NodeInputCache* cache, GroomData& data) {
    MFnDependencyNode fn(node);
    ScalpMaps maps;
    try {
        maps = parseScalpMaps(plugText(fn, "scalpMaps"));
    } catch (const std::exception&) {
        data.scalp = readScalp(node, cache);
        return;
    }
    data.maps = maps.catalog();
    const std::shared_ptr<const ScalpMesh> scalp = readScalp(node, cache);
    // data.scalps must be filled before the call, since the joined scalp is built from it.
    const std::shared_ptr<const ScalpMesh> joined = scalpWithVertexMaps(combineScalps(scalp, data.scalps), maps);
    const std::map<std::string, std::shared_ptr<const ScalpMesh>> pieces = scalpPieces(joined);
    const auto main = pieces.find("scalp");
    data.scalp = main == pieces.end() ? nullptr : copyScalpMesh(*main->second);
    // An extra scalp without a piece of its name keeps its unpainted mesh.
    for (auto& [name, mesh] : data.scalps) {
        const auto piece = pieces.find(name);
        if (piece != pieces.end()) mesh = copyScalpMesh(*piece->second);
    }
}

}  // namespace quorvane::maya
