#pragma once

// Animated polygon meshes (scalp caches) to and from Alembic: the first frame
// fixes the topology and UVs, every frame adds the points.

#include <quorvane/alembic/error.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/version_hold.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

// Writes /<name>/<name>Shape; the file appears at its path when the writer
// is closed (or destroyed).
class AlembicMeshWriter {
public:
    struct Impl;

    AlembicMeshWriter(const std::string& path, const std::string& name, double startSeconds, double secondsPerFrame);
    ~AlembicMeshWriter();
    AlembicMeshWriter(const AlembicMeshWriter&) = delete;
    AlembicMeshWriter& operator=(const AlembicMeshWriter&) = delete;

    // Every frame must have the first frame's point count.
    void writeFrame(const ScalpMesh& mesh);
    uint64_t frameCount() const;
    void close();
    // Drops the archive without publishing it: the target stays as it was
    // and the temporary file is removed. Nothing to do once closed.
    void abandon();

private:
    std::unique_ptr<Impl> impl_;
};

// Which stored samples make a time: the first alone (weight 0) or blended
// toward the second by the weight. Never extrapolates.
struct SampleBracket {
    uint64_t first = 0;
    uint64_t second = 0;
    double weight = 0.0;

    bool blends() const { return first != second && weight > 0.0; }
};

// One polygon mesh of an archive, in world space at any time. Queries keep no
// state, so threads may share one reader.
class AlembicMeshReader {
public:
    struct Impl;

    // objectName empty: the first polygon mesh; else the first polygon mesh
    // at or below an object of exactly that name.
    AlembicMeshReader(const std::string& path, const std::string& objectName);
    ~AlembicMeshReader();
    AlembicMeshReader(const AlembicMeshReader&) = delete;
    AlembicMeshReader& operator=(const AlembicMeshReader&) = delete;

    const std::string& meshName() const;
    // The stamp of the file's version the reads now see; every read opens
    // the file again when another program has rewritten or replaced it.
    uint64_t stamp() const;
    // Every read gives one version of the file (the one it holds now, or the
    // one the last read gave) for as long as the token lives, whatever
    // another program publishes meanwhile.
    std::shared_ptr<const void> holdVersion(HeldVersion which = HeldVersion::Current) const;
    std::vector<Vec3f> pointsAt(double seconds) const;
    // Points at the time on the first sample's faces, fanned into triangles.
    std::shared_ptr<ScalpMesh> meshAt(double seconds) const;
    bool isAnimated() const;
    bool timeRange(double* start, double* end) const;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane
