#pragma once

// A groom file ready to evaluate at any time and density: its caches are
// opened once, its session is built once, and the poses read are kept so a
// run of frames reads each cache frame once. Calls on one scene must not
// overlap.

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/frame_files.h>
#include <quorvane/foundation/version_hold.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// Scalp poses by time key (whole microseconds) and the last history built
// from them.
struct ScalpHistoryCache {
    using Loader = std::function<std::vector<Vec3f>(std::size_t)>;

    std::map<int64_t, std::vector<Vec3f>> poses;
    uint64_t generation = 0;  // raised at every clear and every pose stored
    std::shared_ptr<const ScalpHistory> history;
    int64_t historyKey = 0;
    std::vector<int64_t> historyKeys;
    uint64_t historyGeneration = 0;

    // The history of the poses at the keys (nearest first), loading the
    // missing ones by index (every one when forced); a loaded pose of another
    // count than the current one is taken as the current pose. The same
    // object while nothing changed. Poses far from the key are dropped. Null
    // for no keys or no current pose.
    std::shared_ptr<const ScalpHistory> historyAt(int64_t key, const std::vector<int64_t>& keys, double frameSeconds,
                                                  const std::vector<Vec3f>& current, const Loader& loader,
                                                  const std::vector<double>& loopTimes, bool force = false);
    void clear();
};

// Hosts sample earlier scalp frames through the same cache.
using ScalpHistorySampler = ScalpHistoryCache;

// The cache key of a time in seconds: microseconds, halves away from zero.
int64_t sceneTimeKey(double seconds);

class GroomScene {
public:
    // GroomFileError, AlembicError or GraphError; nothing is kept on failure.
    // A file with no directory (read by a bare name) is kept as
    // openedGroomFile makes it: its files are the working folder's as the
    // scene is made.
    explicit GroomScene(GroomFile groomFile);
    explicit GroomScene(const std::string& path);
    GroomScene(const GroomScene&) = delete;
    GroomScene& operator=(const GroomScene&) = delete;
    ~GroomScene();

    // Every cache the scene reads (scalp and guide caches, simulation
    // bakes) read on at the version its file holds now, and every other file
    // its evaluations read (pictures, tile sets, referenced grooms, node
    // files, a node's Alembic curves) at the version its first read finds,
    // while the hold lives: the keys and samples of one frame see one
    // version of each file when another program publishes the next
    // meanwhile. Each call below reads one version of each file on its own.
    VersionHold holdVersions() const;
    // Throws the graph's stored GraphError and the caches' errors.
    std::shared_ptr<const StrandSet> strandsAt(double seconds, float density);
    // Graph failures are in the result; cache failures are raised.
    const ViewResult& view(const ViewRequest& request);
    // The time's inputs go into the session without evaluating.
    void setTime(double seconds);
    // The posed scalp joined with the other scalps: what roots index.
    std::shared_ptr<const ScalpMesh> scalpAt(double seconds);
    // The groom's own scalp at the time (posed by the scalp cache if any).
    std::shared_ptr<const ScalpMesh> cachedScalpAt(double seconds);
    // Null without an animated scalp cache or for a count of 0 or less.
    std::shared_ptr<const ScalpHistory> scalpHistoryAt(double seconds, int32_t frames,
                                                       const std::vector<double>& extraFrames);
    // Whether the strands can change with time: an animated scalp cache, a
    // guide cache, or a session that reads the time. A scene that does not
    // is evaluated once for every frame and motion key.
    bool animated() const;
    // The span the caches cover; false (outputs untouched) when none.
    bool timeRange(double* first, double* last) const;
    void setRenderSubdivision(int32_t levels, const std::string& from);

    GroomFile file;
    std::unique_ptr<AlembicMeshReader> scalpCache;
    std::unique_ptr<AlembicCurvesReader> guideCache;
    std::unique_ptr<GroomSession> session;
    bool scalpCacheAnimated = false;
    uint64_t scalpCacheStamp = 0;  // the scalp cache's file as the poses below were read
    std::shared_ptr<const ScalpMesh> cachedScalp;
    std::shared_ptr<const ScalpMesh> joinedFrom;
    std::shared_ptr<const ScalpMesh> joinedScalp;
    double cachedScalpTime = 0.0;
    ScalpHistoryCache historyCache;

private:
    FrameFilesSource frameFiles_;

    std::string openCaches();
    void openSession(const std::string& guideCacheNote);

    void feed(double seconds, const std::string& node);
    // Drops what was posed from the scalp cache when its file has changed.
    void followScalpCache();
    std::vector<Vec3f> cachePointsAt(double seconds) const;
};

}  // namespace quorvane
