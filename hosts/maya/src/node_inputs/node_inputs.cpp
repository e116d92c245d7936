/*
 * Collects a groom node's plugs into one GroomData, refusing an input loop before any plug is
 * read. The full read takes the extra scalps first, then the scalp, then the guides, since each
 * step uses what the earlier ones put into the data. The per-frame read fills a subset and leaves
 * the other members at their defaults. Both hand the same cache to the readers they call, and
 * explainInputError later parses the stored texts again to say where a failure came from.
 */
#include "node_inputs.h"

#include "controls.h"
#include "extra_meshes.h"
#include "guide_reading.h"
#include "input_loops.h"
#include "node_plugs.h"
#include "node_settings.h"
#include "scalp_map_reading.h"
#include "scalp_reading.h"
#include "scene_folders.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/guides/correctives.h>
#include <quorvane/session/flow.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/session/parts.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/session/sculpt.h>

#include <stdexcept>

namespace quorvane::maya {

namespace {

double timeSeconds(const MFnDependencyNode& fn) {
    const MPlug plug = nodePlug(fn, "time");
    return plug.isNull() ? 0.0 : mayaTimeToSeconds(plug.asMTime());
}

// The joined scalp only orients guide curves: without curves it is not built.
std::shared_ptr<const GuideSet> readNodeGuides(const MObject& node, const MFnDependencyNode& fn, const GroomData& data,
                                               NodeInputCache* cache) {
    // A missing attribute and an array without elements take the same path: readGuideCurves still
    // runs, with a null scalp.
    const MPlug curves = nodePlug(fn, "guideCurves");
    if (curves.isNull() || curves.numElements() == 0) return readGuideCurves(node, nullptr, cache);
    // Needs data.scalp and data.scalps already filled, so both readers call this after the scalp
    // reads.
    return readGuideCurves(node, combineScalps(data.scalp, data.scalps), cache);
}

// Reading an input fed by the groom's own output would compute the groom
// inside its own read; the loop is refused before anything is pulled.
void refuseInputLoop(const MObject& node) {
    const std::string loop = inputLoopOf(node);
    if (!loop.empty()) throw std::runtime_error(loop);
}

}  // namespace

GroomData readNodeInputs(const MObject& node, NodeInputCache* cache, std::string* scalpMapsText) {
    refuseInputLoop(node);
    GroomData data;
    MFnDependencyNode fn(node);
    // Read before the scalp because the branch below depends on whether there are any.
    data.scalps = readExtraScalps(node, cache);
    if (scalpMapsText) {
        data.scalp = readScalp(node, cache);
        *scalpMapsText = plugText(fn, "scalpMaps");
    } else if (data.scalps.empty()) {
        data.scalp = readScalpWithMaps(node, cache, &data.maps, true);
    } else {
        readScalpsWithMaps(node, cache, data);
    }
    data.guides = readNodeGuides(node, fn, data, cache);
    data.guidePoses = readGuidePoses(node, cache, cache ? &cache->guideCacheNote : nullptr);
    data.graphJson = plugText(fn, "graph");
    data.hierarchyJson = plugText(fn, "guideData");
    data.partsJson = plugText(fn, "partData");
    data.correctivesJson = resolveCorrectives(node, plugText(fn, "correctiveData"));
    data.sculptsJson = plugText(fn, "sculptData");
    data.flowJson = plugText(fn, "flowData");
    // Dropping the listing makes readControls look for control attributes again, so one added
    // since the last read is found here.
    if (cache) cache->controlsListed = false;
    data.controls = readControls(node, cache);
    data.meshes = readColliders(node, cache);
    data.time = timeSeconds(fn);
    const MPlug follow = nodePlug(fn, "followScalp");
    data.followScalp = !follow.isNull() && follow.asBool();
    const ScaleSettings scale = readScaleSettings(node, cache);
    data.scaleSource = scale.source;
    data.scaleReference = scale.areaReference;
    // The transform reference is passed on only for source 1: a stored 3.0 under source 0 arrives
    // as 0.0.
    data.scaleTransformReference = scale.source == 1 ? scale.transformReference : 0.0;
    data.scalpFingerprint = parseHexKey(plugText(fn, "scalpTopology"));
    return data;
}

GroomData readFrameInputs(const MObject& node, NodeInputCache* cache) {
    refuseInputLoop(node);
    GroomData data;
    MFnDependencyNode fn(node);
    data.scalp = readScalp(node, cache);
    data.scalps = readExtraScalps(node, cache);
    data.guides = readNodeGuides(node, fn, data, cache);
    data.guidePoses = readGuidePoses(node, cache, cache ? &cache->guideCacheNote : nullptr);
    // The listing is not dropped here, so with a cache a newly added control shows up only after
    // the next full read.
    data.controls = readControls(node, cache);
    data.meshes = readColliders(node, cache);
    data.time = timeSeconds(fn);
    return data;
}

// The texts are tried in a fixed order and the first failure wins: with both partData and flowData
// broken, "boom" becomes "partData: boom". The parser's own message is discarded and the caller's
// kept.
std::string explainInputError(const GroomData& data, const std::string& message) {
    const auto fails = [](auto parse) {
        try {
            parse();
            return false;
        } catch (const std::exception&) {
            return true;
        }
    };
    // A hierarchy of nothing but whitespace counts as not stored and is not parsed.
    if (data.hierarchyJson.find_first_not_of(" \t\r\n") != std::string::npos &&
        fails([&] { GuideHierarchy::fromJson(data.hierarchyJson); }))
        return "guideData: " + message;
    if (fails([&] { PartSet::fromJson(data.partsJson); })) return "partData: " + message;
    if (fails([&] { FlowSet::fromJson(data.flowJson); })) return "flowData: " + message;
    if (fails([&] { Correctives::fromJson(data.correctivesJson); })) return "correctiveData: " + message;
    if (fails([&] { SculptEdits::fromJson(data.sculptsJson); })) return "sculptData: " + message;
    return "groom: " + message;
}

}  // namespace quorvane::maya
