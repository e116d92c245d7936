#include "sim_cache_inputs.h"

#include "extra_meshes.h"
#include "node_settings.h"
#include "scalp_reading.h"

#include <maya/MDGContextGuard.h>
#include <maya/MObjectHandle.h>

#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/groom/simulation_bake.h>

namespace quorvane::maya {

void attachSimulationCaches(const SharedResolver& resolver, const std::string& text, GroomSession& session,
                            SimCacheInputs& state) {
    if (text == state.lastText) return;
    state.lastText = text;
    for (const std::string& node : state.attachedNodes) session.setBakedSimulation(node, nullptr);
    state.attachedNodes.clear();
    state.error.clear();
    std::map<std::string, SimCacheRef> bakes;
    try {
        bakes = readSimCaches(text, std::string());
    } catch (const std::exception& error) {
        state.error = error.what();
        return;
    }
    for (const auto& [node, bake] : bakes) {
        try {
            std::string file;
            {
                ResolverScope scope(resolver.get());
                file = resolvePath(bake.file);
            }
            session.setBakedSimulation(node, readSimulationCache(file, bake.object, bake.stamp));
            state.attachedNodes.push_back(node);
        } catch (const std::exception& error) {
            state.error = "simCaches: " + node + ": " + error.what();
        }
    }
}

std::function<bool(double)> seekNodeInputs(const MObject& node, GroomSession* session) {
    const MObjectHandle handle(node);
    return [handle, session](double seconds) {
        if (!handle.isValid() || !session->data().scalp || isPlayingOrScrubbing()) return false;
        const MObject groom = handle.object();
        const MTime time = secondsToMayaTime(seconds);
        std::vector<Vec3f> points = scalpPointsAt(groom, time);
        if (points.empty() || points.size() != session->data().scalp->points.size()) return false;
        session->updateScalpPoints(std::move(points));
        MDGContextGuard at{MDGContext(time)};
        session->setScalps(readExtraScalps(groom, nullptr));
        session->setMeshes(readColliders(groom, nullptr));
        return true;
    };
}

}  // namespace quorvane::maya
