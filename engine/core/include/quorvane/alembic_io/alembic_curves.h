#pragma once

// Strands to and from Alembic curves: the writer in the engine's own layout
// (one curves object, or one per group, with a scales mesh), and the readers
// that bring curves back at every stored sample or at any time in world space.

#include <quorvane/alembic/error.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/version_hold.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
struct ScaleMesh;

// Writes frames, uniformly spaced in time, as /<name>/<name>Shape with
// per-point widths, per-curve "strandId", root UVs, "Cd" and the strands'
// channels. The file appears at its path when the writer is closed (or
// destroyed); a writer is used by one thread at a time.
class AlembicCurvesWriter {
public:
    struct Options {
        float scale = 1.0f;            // positions and widths times this; above 0 and finite
        uint64_t pointsPerStrand = 0;  // 0: as given; 2 or more: resampled; 1 is refused
        bool vertexUVs = false;        // root UVs on every point instead of per curve
        bool fixRootWidths = false;    // give bad root widths a good one
        bool pointAttributes = false;  // point channels as per-point parameters
    };

    // One named group of a frame; found again by name in later frames.
    struct Group {
        std::string name;
        const StrandSet* strands = nullptr;  // null: no strands this frame
        uint64_t pointsPerStrand = 0;        // 2 or more overrides the writer's option
    };

    struct Impl;
    struct CurvesTarget;
    struct ScalesTarget;

    AlembicCurvesWriter(const std::string& path, const std::string& name, double startSeconds, double secondsPerFrame);
    AlembicCurvesWriter(const std::string& path, const std::string& name, double startSeconds, double secondsPerFrame,
                        const Options& options);
    // Closes and publishes the file; failures are dropped.
    ~AlembicCurvesWriter();
    AlembicCurvesWriter(const AlembicCurvesWriter&) = delete;
    AlembicCurvesWriter& operator=(const AlembicCurvesWriter&) = delete;

    void writeFrame(const StrandSet& strands, const ScalpMesh* scalp = nullptr, const ScaleMesh* scales = nullptr);
    void writeGroups(const std::vector<Group>& groups, const ScalpMesh* scalp = nullptr);
    uint64_t frameCount() const;
    // Full path of every curves object, in creation order.
    std::vector<std::string> objectPaths() const;
    void close();
    // Drops the archive without publishing it: the target stays as it was
    // and the temporary file is removed. Nothing to do once closed.
    void abandon();

private:
    std::unique_ptr<Impl> impl_;
};

// A group name as an object name: bytes other than letters, digits, "_" and
// "-" become "_"; an empty name gives "group".
std::string groupObjectName(const std::string& name);

// One stored sample of a curves object, in the object's own space.
struct AlembicCurvesFrame {
    double seconds = 0.0;
    StrandSet strands;
    std::vector<Vec2f> uvs;
};

// Every sample of the first curves object named name + "Shape" (any curves
// object for an empty name), depth first.
std::vector<AlembicCurvesFrame> readAlembicCurves(const std::string& path, const std::string& name);

// The same samples one at a time, for reports on files of any length:
// frameCount once with their number, then frame for each in sample order. A
// frame is gone when its call returns (the call may move it away), so the
// memory held is that of one.
// A failure reaches the caller as readAlembicCurves reports it, after the
// frames before it.
void readAlembicCurvesFrames(const std::string& path, const std::string& name,
                             const std::function<void(uint64_t)>& frameCount,
                             const std::function<void(AlembicCurvesFrame&)>& frame);

// An archive opened once and asked for its curves at any time. Queries keep
// no state, so threads may share one reader.
class AlembicCurvesReader {
public:
    struct Impl;

    // objectName empty: every curves object; else those at or below the
    // objects of exactly that name.
    AlembicCurvesReader(const std::string& path, const std::string& objectName);
    ~AlembicCurvesReader();
    AlembicCurvesReader(const AlembicCurvesReader&) = delete;
    AlembicCurvesReader& operator=(const AlembicCurvesReader&) = delete;

    // All curves at the time in world space, blended between samples with
    // the same counts; per-point float parameters become point channels.
    StrandSet curvesAt(double seconds) const;
    // The span of every curves object with more than one sample; false (and
    // nothing written) when there is none.
    bool timeRange(double* first, double* last) const;
    // Whether an object of the reader's name stands in the archive (always
    // so for an empty name): a name that matches none gives no curves at any
    // time, which a caller cannot tell from a time that has none.
    bool holdsNamedObject() const;
    const std::string& path() const;
    // The stamp of the file's version the reads now see; every read opens
    // the file again when another program has rewritten or replaced it.
    uint64_t stamp() const;
    // Every read gives one version of the file (the one it holds now, or the
    // one the last read gave) for as long as the token lives, whatever
    // another program publishes meanwhile.
    std::shared_ptr<const void> holdVersion(HeldVersion which = HeldVersion::Current) const;

private:
    std::unique_ptr<Impl> impl_;
};

StrandSet readAlembicCurvesAt(const std::string& path, double seconds, const std::string& objectName);

}  // namespace quorvane
