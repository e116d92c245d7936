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

#include <algorithm>
#include <new>
#include <utility>

namespace quorvane::maya {

namespace {

// What stands at the entry's file now: its resolved path and the look at it.
// A path that does not resolve is looked at as written.
std::pair<std::string, FileLook> lookAtBake(const SharedResolver& resolver, const SimCacheRef& bake) {
    std::string file;
    try {
        ResolverScope scope(resolver.get());
        file = resolvePath(bake.file);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        file.clear();
    }
    return {file, lookAtFile(file.empty() ? bake.file : file)};
}

// Whether the file may hold another version than the one that failed: a
// changed stamp, something found where nothing was or the reverse, or a
// failure within the file system's clock tick (whose rewrite keeps the
// stamp), read once more when its look has settled: never at every look
// while the tick lasts.
bool mayHaveChanged(const FailedBake& failed, const std::string& file, const FileLook& now) {
    if (file != failed.file || now.error != failed.look.error || now.regular != failed.look.regular ||
        now.folder != failed.look.folder)
        return true;
    if (now.stamp != failed.look.stamp) return true;
    return now.regular && !failed.look.settled && now.settled;
}

// Attaches one entry's bake; on failure records it among the failed ones,
// with what stood at its file before the read, so that a file rewritten
// during the read is read again at the next look.
void attachEntry(const SharedResolver& resolver, const std::string& node, const SimCacheRef& bake,
                 GroomSession& session, SimCacheInputs& state) {
    std::string file;
    FileLook look;
    try {
        {
            ResolverScope scope(resolver.get());
            file = resolvePath(bake.file);
        }
        look = lookAtFile(file);
        session.setBakedSimulation(node, readSimulationCache(file, bake.object, bake.stamp));
        state.attachedNodes.push_back(node);
    } catch (const std::exception& error) {
        state.error = "simCaches: " + node + ": " + error.what();
        if (file.empty()) look = lookAtFile(bake.file);
        state.failed.push_back(FailedBake{node, bake, std::move(file), look, state.error});
    }
}

// With the text as it was: each failed entry whose file changed is read
// again; the error is the last failure still standing.
void retryChangedEntries(const SharedResolver& resolver, GroomSession& session, SimCacheInputs& state) {
    if (state.failed.empty()) return;
    std::vector<FailedBake> failed;
    failed.swap(state.failed);
    bool retried = false;
    for (FailedBake& entry : failed) {
        const auto [file, look] = lookAtBake(resolver, entry.bake);
        if (!mayHaveChanged(entry, file, look)) {
            state.failed.push_back(std::move(entry));
            continue;
        }
        retried = true;
        attachEntry(resolver, entry.node, entry.bake, session, state);
    }
    if (!retried) return;
    std::sort(state.failed.begin(), state.failed.end(),
              [](const FailedBake& a, const FailedBake& b) { return a.node < b.node; });
    state.error = state.failed.empty() ? std::string() : state.failed.back().error;
}

}  // namespace

void attachSimulationCaches(const SharedResolver& resolver, const std::string& text, GroomSession& session,
                            SimCacheInputs& state) {
    if (text == state.lastText) {
        retryChangedEntries(resolver, session, state);
        return;
    }
    state.lastText = text;
    for (const std::string& node : state.attachedNodes) session.setBakedSimulation(node, nullptr);
    state.attachedNodes.clear();
    state.error.clear();
    state.failed.clear();
    std::map<std::string, SimCacheRef> bakes;
    try {
        bakes = readSimCaches(text, std::string());
    } catch (const std::exception& error) {
        state.error = error.what();
        return;
    }
    for (const auto& [node, bake] : bakes) attachEntry(resolver, node, bake, session, state);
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
