#pragma once

// Strands over frames as Alembic curves for real-time engines: Unreal
// Engine's groom layout (UnrealGroomWriter) or the layout used for Unity
// (AlembicCurvesWriter), with feather barbs thinned, shafts dropped, strands
// grouped by a channel and large groups split, and a report of the objects
// written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

class AlembicCurvesWriter;
class ScalpMesh;
class StrandSet;
class UnrealGroomWriter;

// One written object, as the first frame made it.
struct GameCurvesObject {
    std::string object;  // the object's name in the archive; empty in the Unreal layout
    std::string group;
    int32_t groupId = 0;
    bool feathers = false;
    uint64_t strands = 0;
    uint64_t pointsPerStrand = 0;  // the fixed count written; 0 when strands keep their own
    uint64_t minPoints = 0;
    uint64_t maxPoints = 0;
};

class GameCurvesWriter {
public:
    struct Options {
        int32_t mode = 0;             // 0 Unreal, otherwise Unity
        std::string groups;           // the strand channel that groups strands; empty: one group
        std::optional<bool> shafts;   // unset: dropped when the strands carry feather layer geometry
        bool featherGuides = false;   // Unreal: feather groups get their shafts as guides
        bool iridescenceAo = false;   // Unreal: iridescence written as ambient occlusion
        std::string upAxis = "Y";     // "Y" or "Z"
        double centimetersPerUnit = 1.0;
        float barbDensity = 1.0f;     // share of feather barbs kept
        float barbWidthScale = 1.0f;  // width factor of the kept barbs
        float scale = 1.0f;           // Unity
        uint64_t pointsPerStrand = 0; // Unity: 0 keeps each strand's points
        uint64_t barbPoints = 0;      // Unity: feather groups' points per strand; 0 uses pointsPerStrand
        uint64_t maxStrandsPerGroup = 64000;  // Unity: larger groups are split; 0 no limit

        // The first problem as a message; empty when the options are valid.
        std::string check() const;
    };

    // Throws std::invalid_argument with the check's message; the engine
    // writers' own errors pass through.
    static std::unique_ptr<GameCurvesWriter> open(const std::string& path, const std::string& objectName,
                                                  double startSeconds, double secondsPerFrame,
                                                  const Options& options);
    // Destroyed without close, the archive is abandoned: an existing target
    // stays as it was.
    ~GameCurvesWriter();
    GameCurvesWriter(const GameCurvesWriter&) = delete;
    GameCurvesWriter& operator=(const GameCurvesWriter&) = delete;

    void writeFrame(const StrandSet& strands, const StrandSet* guides, const ScalpMesh* scalp);
    void close();
    const std::vector<GameCurvesObject>& objects() const { return objects_; }
    uint64_t frames() const { return frames_; }

private:
    struct Group;
    GameCurvesWriter() = default;
    void writeUnity(const StrandSet& strands, const ScalpMesh* scalp);
    void writeUnreal(const StrandSet& strands, const StrandSet* guides, const ScalpMesh* scalp);
    void report(const std::vector<Group>& groups, const std::vector<std::string>& objectNames);

    Options options_;
    std::string objectName_;
    std::unique_ptr<UnrealGroomWriter> unreal_;
    std::unique_ptr<AlembicCurvesWriter> unity_;
    std::vector<GameCurvesObject> objects_;
    uint64_t frames_ = 0;
    bool closed_ = false;
};

}  // namespace quorvane
