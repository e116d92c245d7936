/*
 * Saves a range of simulated guide frames to an Alembic curves file and reads such a file back as
 * guides. Writing turns each frame's guides into strands, one strand a guide in the same order,
 * with wetness as a point channel; reading reverses that on demand, one requested time after
 * another. Both directions share the channel name, so wetness survives the round trip.
 */
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide.h>
#include <quorvane/groom/bake_object_missing.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quorvane {

namespace {

const char* const kWetness = "wetness";

// Strand i is guide i, which is what lets the second loop place each guide's wetness by
// strandBegin(i). The channel is added only after all strands, when the total point count is
// known.
StrandSet bakeStrands(const GuideSet& guides) {
    StrandSet strands;
    bool wet = false;
    for (const Guide& guide : guides.guides) {
        strands.addStrand(guide.id, guide.points, {}, guide.root);
        wet = wet || guide.pointAttributes.count(kWetness) != 0;
    }
    if (!wet) return strands;
    std::vector<float>& channel = strands.addPointChannel(kWetness, 0.0f);
    for (std::size_t i = 0; i < guides.guides.size(); ++i) {
        const Guide& guide = guides.guides[i];
        auto found = guide.pointAttributes.find(kWetness);
        // A guide without wetness, or with a count other than its points, stays at the channel's
        // 0. The size check also keeps the copy inside the strand's own span.
        if (found == guide.pointAttributes.end() || found->second.size() != guide.points.size()) continue;
        std::copy(found->second.begin(), found->second.end(), channel.begin() + strands.strandBegin(i));
    }
    return strands;
}

}  // namespace

int32_t writeSimulationCache(const SimulatedFrames& frames, double framesPerSecond, const std::string& node,
                             const std::string& path, int32_t first, int32_t last, const BakeProgress& progress) {
    if (last < first) {
        throw std::runtime_error("bake " + node + ": no frames (" + std::to_string(first) + " to " +
                                 std::to_string(last) + ")");
    }
    // Every frame is checked before the file is made, so a refused bake
    // leaves nothing behind.
    std::vector<std::shared_ptr<const GuideSet>> simulated;
    // The counter is 64-bit so that a last frame of INT32_MAX still ends the loop instead of
    // overflowing.
    for (int64_t f = first; f <= last; ++f) {
        std::shared_ptr<const GuideSet> guides = frames ? frames(static_cast<int32_t>(f)) : nullptr;
        if (!guides) {
            throw std::runtime_error("bake " + node + ": frame " + std::to_string(f) +
                                     " is not simulated (Simulate Range to " + std::to_string(last) + " first)");
        }
        // Holding the pointers keeps every frame alive until it is written, without asking for it
        // twice.
        simulated.push_back(std::move(guides));
    }

    const double frameSeconds = frameToSeconds(1.0, framesPerSecond);
    // The writer gets a start and a constant step, so sample i stands for frame first + i.
    const double start = frameToSeconds(static_cast<double>(first), framesPerSecond);
    AlembicCurvesWriter::Options options;
    options.pointAttributes = true;
    AlembicCurvesWriter writer(path, node, start, frameSeconds, options);
    const int32_t total = static_cast<int32_t>(simulated.size());
    for (int32_t i = 0; i < total; ++i) {
        writer.writeFrame(bakeStrands(*simulated[static_cast<std::size_t>(i)]));
        if (progress) progress(i + 1, total);
    }
    writer.close();
    return total;
}

std::shared_ptr<const BakedSimulation> readSimulationCache(const std::string& file, const std::string& object,
                                                           uint64_t stamp) {
    auto reader = std::make_shared<const AlembicCurvesReader>(file, object);
    // Checked before any bake is built, so a missing object is reported here and not at the first
    // frameAt.
    if (!reader->holdsNamedObject()) throw BakeObjectMissing(file, object);
    auto bake = std::make_shared<BakedSimulation>();
    bake->file = file;
    bake->stamp = stamp;
    double first = 0.0;
    double last = 0.0;
    if (reader->timeRange(&first, &last)) {
        bake->first = first;
        bake->last = last;
    } else {
        // With no time range to report, the bounds are made wide enough that the bake covers
        // practically any time.
        bake->first = -1e9;
        bake->last = 1e9;
    }
    bake->holdVersion = [reader](HeldVersion which) { return reader->holdVersion(which); };
    // The lambda shares ownership of the reader, which therefore lives as long as the bake's
    // functions do.
    bake->frameAt = [reader](double seconds) {
        StrandSet curves = reader->curvesAt(seconds);
        const std::vector<float>* wetness = curves.pointChannel(kWetness);
        auto guides = std::make_shared<GuideSet>();
        guides->guides.reserve(curves.strandCount());
        for (std::size_t i = 0; i < curves.strandCount(); ++i) {
            const Vec3f* points = curves.strandPoints(i);
            const std::size_t count = curves.strandPointCount(i);
            Guide& guide = guides->addGuide(curves.ids()[i], std::vector<Vec3f>(points, points + count));
            // The channel spans all strands, so once it exists every guide gets wetness, zeros
            // included.
            if (wetness) {
                auto begin = wetness->begin() + static_cast<std::ptrdiff_t>(curves.strandBegin(i));
                guide.pointAttributes[kWetness].assign(begin, begin + static_cast<std::ptrdiff_t>(count));
            }
        }
        return std::shared_ptr<const GuideSet>(std::move(guides));
    };
    return bake;
}

}  // namespace quorvane
