/*
 * Poses a groom for a given time and hands the result to a session that evaluates or draws it.
 * Opening reads the scalp, guide and simulation caches that the groom names. After that,
 * evaluating, viewing and setting the time all go through feed, which gives the session the scalp,
 * its earlier poses and the guide poses for that time. Posed scalps, joined scalps and past poses
 * are kept between calls, and are dropped once the scalp cache's stamp changes. Version holds are
 * taken before feeding, so they span the whole evaluation.
 */
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/groom/bake_object_missing.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstdlib>
#include <utility>

namespace quorvane {

// Whole microseconds, so times that differ only by floating-point error share a key: frame 1 at 24
// frames per second is 0.0416667 s and gives 41667.
int64_t sceneTimeKey(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1000000.0)); }

// Gives the poses at the keys, in their order, loading only those not yet stored; force loads them
// again. The pose at key itself is always current and never goes through the loader. Null when
// there are no keys or no points.
std::shared_ptr<const ScalpHistory> ScalpHistoryCache::historyAt(int64_t key, const std::vector<int64_t>& keys,
                                                                 double frameSeconds, const std::vector<Vec3f>& current,
                                                                 const Loader& loader,
                                                                 const std::vector<double>& loopTimes, bool force) {
    if (keys.empty() || current.empty()) return nullptr;
    auto atKey = poses.find(key);
    // A stored pose that differs from the current one at the same time means the source has
    // changed, so the others can't be relied on either.
    if (atKey != poses.end() && atKey->second != current) clear();
    // Looking at one pose is enough, because all stored poses have the same number of points.
    if (!poses.empty() && poses.begin()->second.size() != current.size()) clear();
    if (poses.find(key) == poses.end()) {
        poses.emplace(key, current);
        ++generation;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key || (!force && poses.find(keys[i]) != poses.end())) continue;
        std::vector<Vec3f> loaded = loader(i);
        // A pose with another point count is replaced by the current one, so the scalp stands
        // still at that time and the stored sizes stay equal.
        if (loaded.size() != current.size()) loaded = current;
        poses[keys[i]] = std::move(loaded);
        ++generation;
    }

    // Poses further from key than this, before or after, are dropped to bound memory. With 2 keys
    // at 24 frames per second it is 50 frames, about 2083333 microseconds.
    const int64_t limit = std::llround((static_cast<double>(keys.size()) + 48.0) * frameSeconds * 1000000.0);
    for (auto it = poses.begin(); it != poses.end();) {
        const int64_t distance = it->first >= key ? it->first - key : key - it->first;
        bool wanted = false;
        for (int64_t k : keys) wanted = wanted || k == it->first;
        // Requested keys stay however far away they are; the lookup with at() below would throw
        // without them.
        if (distance > limit && !wanted) {
            it = poses.erase(it);
        } else {
            ++it;
        }
    }

    // Unchanged input gives back the same object. Dropping poses above doesn't raise the
    // generation, since it removes none that the requested keys use.
    if (history && historyKey == key && historyKeys == keys && historyGeneration == generation &&
        history->times == loopTimes) {
        return history;
    }
    std::vector<std::vector<Vec3f>> frames;
    frames.reserve(keys.size());
    for (int64_t k : keys) frames.push_back(poses.at(k));
    history = makeScalpHistory(frameSeconds, std::move(frames), loopTimes);
    historyKey = key;
    historyKeys = keys;
    historyGeneration = generation;
    return history;
}

void ScalpHistoryCache::clear() {
    poses.clear();
    history.reset();
    ++generation;
}

namespace {

constexpr const char* kCacheWithoutScalp = "the groom file has a scalp cache but no scalp";

}  // namespace

// The scalp and guide caches, read through the groom's held folder; the
// note for a guide cache without the object the groom names.
std::string GroomScene::openCaches() {
    // A cache holds only positions for an existing mesh, so without a scalp there is nothing to
    // pose.
    if (!file.scalpCache.file.empty()) {
        if (!file.data.scalp) throw GroomFileError(kCacheWithoutScalp);
        scalpCache =
            std::make_unique<AlembicMeshReader>(groomReadPath(file, file.scalpCache.file), file.scalpCache.object);
        // The stamp kept here is what followScalpCache compares with to notice a rewritten file.
        scalpCacheStamp = scalpCache->stamp();
        scalpCacheAnimated = scalpCache->isAnimated();
    }
    if (!file.guideCache.file.empty()) {
        guideCache =
            std::make_unique<AlembicCurvesReader>(groomReadPath(file, file.guideCache.file), file.guideCache.object);
        // Its poses would be none at every time: the guides go unposed, and
        // the user is told, as the Maya node tells its own.
        if (!guideCache->holdsNamedObject()) {
            const std::string note =
                quotedPath(file.guideCache.file) + " holds no object named " + quotedPath(file.guideCache.object);
            guideCache.reset();
            return note;
        }
    }
    return std::string();
}

void GroomScene::openSession(const std::string& guideCacheNote) {
    session = std::make_unique<GroomSession>(file.data);
    session->setPathResolver(groomReadResolver(file));
    session->setInputNote(kHeldFolderNote, file.heldFolderNote);
    session->setFramesPerSecond(file.framesPerSecond);
    session->setInputNote("guideCache", guideCacheNote);
    for (const auto& [node, bake] : file.simCaches) {
        // An entry without a file is passed over, and its node gets neither a bake nor a note.
        if (bake.file.empty()) continue;
        // A bake of no frames would stand for every time: the node simulates
        // as if none were given, and says which file let it down.
        try {
            // Only a missing object becomes a note on the node; other errors leave the constructor
            // and the scene isn't made.
            session->setBakedSimulation(node,
                                        readSimulationCache(groomReadPath(file, bake.file), bake.object, bake.stamp));
        } catch (const BakeObjectMissing& missing) {
            session->setInputNote(node, std::string("simCaches: ") + anchorsShown(missing.what()));
        }
    }
}

// A groom with no folder of its own reads from the working folder of its
// opening: its caches are reopened by their paths when they change, and its
// images are looked up at every evaluation. A groom read from a folder reads
// every file it names there through that folder as it was found, so that
// one version of it is read whatever is published meanwhile.
GroomScene::GroomScene(GroomFile groomFile) : file(openedGroomFile(std::move(groomFile))) {
    // Messages name the caches as the groom does, not by the held folder.
    try {
        // The argument is evaluated first, so the caches are open, and their errors thrown, before
        // a session exists.
        openSession(openCaches());
    } catch (const AlembicError& error) {
        throw AlembicError(anchorsShown(error.what()));
    }
    // The session is the scene's own, so the callback never outlives it.
    session->simulationFeed = [this](double seconds) {
        feed(seconds, std::string());
        return true;
    };
}

GroomScene::GroomScene(const std::string& path) : GroomScene(openGroomFile(path)) {}

GroomScene::~GroomScene() = default;

// Needs an open scalp cache, which both callers check first. A point count unlike the scalp's is
// an error here, not a fallback.
std::vector<Vec3f> GroomScene::cachePointsAt(double seconds) const {
    // `file` is public: a caller may have dropped the scalp since the scene was made.
    if (!file.data.scalp) throw GroomFileError(kCacheWithoutScalp);
    std::vector<Vec3f> points = scalpCache->pointsAt(seconds);
    const std::size_t expected = file.data.scalp->points.size();
    if (points.size() != expected) {
        throw AlembicError("scalp cache '" + file.scalpCache.file + "' has " + std::to_string(points.size()) +
                           " points; the groom's scalp has " + std::to_string(expected));
    }
    return points;
}

void GroomScene::followScalpCache() {
    if (!scalpCache) return;
    const uint64_t stamp = scalpCache->stamp();
    if (stamp == scalpCacheStamp) return;
    // Rewritten or replaced since it was read: nothing posed from the old
    // file is kept, and the new one may move where the old did not.
    scalpCacheAnimated = scalpCache->isAnimated();
    cachedScalp.reset();
    joinedFrom.reset();
    joinedScalp.reset();
    historyCache.clear();
    // Recorded last: if isAnimated throws, the old stamp remains and the next call notices the
    // change again.
    scalpCacheStamp = stamp;
}

std::shared_ptr<const ScalpMesh> GroomScene::cachedScalpAt(double seconds) {
    if (!scalpCache) return file.data.scalp;
    if (!file.data.scalp) throw GroomFileError(kCacheWithoutScalp);
    followScalpCache();
    // A still cache has one pose for all times; a moving one is reused only for exactly the same
    // time.
    if (cachedScalp && (!scalpCacheAnimated || seconds == cachedScalpTime)) return cachedScalp;
    auto posed = std::make_shared<const ScalpMesh>(file.data.scalp->withPoints(cachePointsAt(seconds)));
    cachedScalp = posed;
    cachedScalpTime = seconds;
    return posed;
}

std::shared_ptr<const ScalpMesh> GroomScene::scalpAt(double seconds) {
    VersionHold hold;
    if (scalpCache) hold.add(scalpCache->holdVersion());
    std::shared_ptr<const ScalpMesh> posed = cachedScalpAt(seconds);
    if (file.data.scalps.empty()) return posed;
    // Compares pointers, not points. joinedFrom keeps its mesh alive, so a new mesh can't turn up
    // at the same address and pass for the old one.
    if (posed == joinedFrom && joinedScalp) return joinedScalp;
    joinedScalp = combineScalps(posed, file.data.scalps);
    joinedFrom = posed;
    return joinedScalp;
}

std::shared_ptr<const ScalpHistory> GroomScene::scalpHistoryAt(double seconds, int32_t frames,
                                                               const std::vector<double>& extraFrames) {
    // Comes before the test of scalpCacheAnimated, because a rewritten file may have begun to
    // move.
    followScalpCache();
    if (!scalpCache || !scalpCacheAnimated || frames <= 0) return nullptr;
    const double d = frameToSeconds(1.0, file.framesPerSecond);
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(frames) + extraFrames.size());
    // Counts back from the frame before: at 1 s, 24 frames per second and 2 frames, the times are
    // 0.9583 and 0.9167. The extra frames follow, and alone, with frames at 0, they give no
    // history.
    for (int32_t i = 1; i <= frames; ++i) times.push_back(seconds - static_cast<double>(i) * d);
    std::vector<double> loopTimes;
    loopTimes.reserve(extraFrames.size());
    for (double frame : extraFrames) {
        loopTimes.push_back(frameToSeconds(frame, file.framesPerSecond));
        times.push_back(loopTimes.back());
    }
    std::vector<int64_t> keys;
    keys.reserve(times.size());
    // Keys and times run in parallel, as the loader is handed an index into the keys and reads the
    // time at that index.
    for (double t : times) keys.push_back(sceneTimeKey(t));
    const std::shared_ptr<const ScalpMesh> current = cachedScalpAt(seconds);
    auto loader = [this, &times](std::size_t i) { return cachePointsAt(times[i]); };
    return historyCache.historyAt(sceneTimeKey(seconds), keys, d, current->points, loader, loopTimes);
}

// Must run before the session evaluates at a new time. The history is set even when null, as for a
// still scalp, and guide poses are set only with a guide cache.
void GroomScene::feed(double seconds, const std::string& node) {
    session->setScalp(cachedScalpAt(seconds));
    const double frame = secondsToFrame(seconds, session->framesPerSecond());
    const std::vector<double> extra = session->scalpHistoryTimes(frame, node);
    const int32_t frames = session->scalpHistoryFrames(node);
    session->setScalpHistory(scalpHistoryAt(seconds, frames, extra));
    if (!guideCache) return;
    const StrandSet curves = guideCache->curvesAt(seconds);
    auto poses = std::make_shared<GuideSet>();
    for (std::size_t i = 0; i < curves.strandCount(); ++i) {
        const Vec3f* points = curves.strandPoints(i);
        // Copies the points, as the curves end with this call, and keeps the strand's id with its
        // pose.
        poses->addGuide(curves.ids()[i], std::vector<Vec3f>(points, points + curves.strandPointCount(i)));
    }
    session->setGuidePoses(std::move(poses));
}

VersionHold GroomScene::holdVersions() const {
    VersionHold hold;
    hold.add(frameFiles_.files());
    if (scalpCache) hold.add(scalpCache->holdVersion());
    if (guideCache) hold.add(guideCache->holdVersion());
    if (session) hold.add(session->holdBakeVersions());
    return hold;
}

std::shared_ptr<const StrandSet> GroomScene::strandsAt(double seconds, float density) {
    const VersionHold hold = holdVersions();
    const FrameFilesScope files(frameFiles_.files());
    feed(seconds, std::string());
    return session->evaluate(density, seconds, false);
}

const ViewResult& GroomScene::view(const ViewRequest& request) {
    const VersionHold hold = holdVersions();
    const FrameFilesScope files(frameFiles_.files());
    feed(request.time, request.viewNode);
    return session->view(request);
}

void GroomScene::setTime(double seconds) {
    const VersionHold hold = holdVersions();
    const FrameFilesScope files(frameFiles_.files());
    feed(seconds, std::string());
}

// A guide cache counts as animated whether or not its curves move.
bool GroomScene::animated() const {
    // Asked of the cache as its file stands now.
    return (scalpCache && scalpCache->isAnimated()) || guideCache || (session && session->readsTime());
}

// The span covering both caches: a scalp from 1 to 3 s and guides from 2 to 5 s give 1 to 5. A
// still scalp cache is left out. On false the outputs are untouched, and either pointer may be
// null.
bool GroomScene::timeRange(double* first, double* last) const {
    bool found = false;
    double low = 0.0;
    double high = 0.0;
    if (scalpCache && scalpCache->isAnimated()) found = scalpCache->timeRange(&low, &high);
    double guideLow = 0.0;
    double guideHigh = 0.0;
    if (guideCache && guideCache->timeRange(&guideLow, &guideHigh)) {
        if (found) {
            low = std::min(low, guideLow);
            high = std::max(high, guideHigh);
        } else {
            low = guideLow;
            high = guideHigh;
            found = true;
        }
    }
    if (!found) return false;
    if (first) *first = low;
    if (last) *last = high;
    return true;
}

void GroomScene::setRenderSubdivision(int32_t levels, const std::string& from) {
    std::string source = from;
    // Zero and below all mean no subdivision and drop the source, so -2 with a source equals 0
    // without one and counts as no change.
    if (levels <= 0) {
        levels = 0;
        source.clear();
    }
    const std::shared_ptr<const ScalpMesh>& scalp = file.data.scalp;
    if (!scalp || (scalp->renderSubdivision == levels && scalp->renderSubdivisionFrom == source)) return;
    // Changes a copy, so whoever still holds the old mesh sees no change. The session receives the
    // new one at the next feed.
    auto copy = std::make_shared<ScalpMesh>(*scalp);
    copy->setRenderSubdivision(levels, source);
    file.data.scalp = std::move(copy);
    // These were built from the old scalp and carry its setting. The pose history stays, as it
    // holds only points read from the cache.
    cachedScalp.reset();
    joinedFrom.reset();
    joinedScalp.reset();
}

}  // namespace quorvane
