/*
 * Hands a groom session what it needs before an evaluation, and builds the list of earlier scalp
 * times for the history sampler. Frames become seconds at the scene's rate in both, so the session
 * and the sampled keys agree on time. The sampler decides which of the listed times to read and
 * calls back for them.
 */
#include "simulation_prep.h"

#include "extra_meshes.h"
#include "node_plugs.h"
#include "node_settings.h"
#include "scalp_reading.h"
#include "scene_folders.h"

#include <maya/MFnDependencyNode.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/session/groom_session.h>


namespace quorvane::maya {

void prepareSimulation(const MObject& node, GroomSession& session, SimCacheInputs& bakes) {
    session.setFramesPerSecond(sceneFramesPerSecond());
    // The callback keeps the raw session pointer, so a copy of it must not be called after the
    // session is gone.
    session.simulationFeed = seekNodeInputs(node, &session);
    MStatus status;
    MFnDependencyNode fn(node, &status);
    // A node that cannot be read counts as having no text, which takes off the bakes attached from
    // an earlier one.
    const std::string text = status ? plugText(fn, "simCaches") : std::string();
    attachSimulationCaches(nodeResolver(node), text, session, bakes);
}

std::shared_ptr<const ScalpHistory> sampleScalpHistory(const MObject& node, const MTime& time, int frames,
                                                       const std::vector<Vec3f>& currentPoints,
                                                       ScalpHistorySampler& sampler, bool force,
                                                       const std::vector<double>& loopFrames,
                                                       const std::vector<NamedScalp>& extraScalps) {
    if (frames < 1 || currentPoints.empty()) return nullptr;
    const MTime::Unit unit = MTime::uiUnit();
    const double fps = sceneFramesPerSecond();
    const double frameSeconds = frameToSeconds(1.0, fps);
    const double t = time.as(unit);
    std::vector<MTime> samples;
    std::vector<int64_t> keys;
    // Time 10 with 3 frames gives 9, 8 and 7, nearest first. Loop frames are appended after them,
    // so one index serves both samples and keys.
    for (int i = 1; i <= frames; ++i) {
        samples.emplace_back(t - i, unit);
        keys.push_back(sceneTimeKey(mayaTimeToSeconds(samples.back())));
    }
    std::vector<double> loopSeconds;
    for (double f : loopFrames) {
        samples.emplace_back(f, unit);
        loopSeconds.push_back(frameToSeconds(f, fps));
        keys.push_back(sceneTimeKey(loopSeconds.back()));
    }
    const auto sample = [&](std::size_t k) -> std::vector<Vec3f> {
        // Checked at each sample, since playback may start between two. An empty result tells the
        // sampler there was no reading.
        if (isPlayingOrScrubbing()) return {};
        return extraScalps.empty() ? scalpPointsAt(node, samples[k]) : joinedScalpPointsAt(node, samples[k], extraScalps);
    };
    return sampler.historyAt(sceneTimeKey(frameToSeconds(t, fps)), keys, frameSeconds, currentPoints, sample, loopSeconds,
                             force);
}

}  // namespace quorvane::maya
