/*
 * Turns frames of strands into an Alembic archive in one of two layouts, and records what the
 * first written frame contained. open checks the options and then creates either unity_ or unreal_
 * from options.mode; later calls branch on which pointer is set. For each frame the barbs are
 * thinned, shafts may be removed, strands may be divided into groups, and the result goes to the
 * underlying writer. close has to be called for the archive to be kept, since a writer destroyed
 * before that abandons its output.
 */
#include <quorvane/game_export/game_curves_writer.h>

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/display/display.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/cards/feather_layer.h>
#include <quorvane/export/strand_export.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/alembic_io/unreal_groom.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace quorvane {

// Owns one group's strands for the length of a frame. The entries handed to the archive writers
// point into these objects, so the vector holding them must be complete before its addresses are
// taken.
struct GameCurvesWriter::Group {
    int32_t id = 0;
    std::string name;
    StrandSet strands;
    bool feathers = false;
};

// Returns the first problem found, or an empty string when there is none. The range tests are
// written as !(x > 0) because a NaN compares false with everything: NaN > 0 is false, so the
// negation refuses it, where x <= 0 would let it through.
std::string GameCurvesWriter::Options::check() const {
    if (!(barbDensity > 0.0f) || barbDensity > 1.0f) return "the barb density must be above 0 and at most 1";
    if (!(barbWidthScale > 0.0f)) return "the barb width scale must be positive";
    if (!(scale > 0.0f)) return "the scale must be positive";
    // 0 stands for each strand's own point count, and 1 is refused because a single point makes no
    // segment.
    if (pointsPerStrand == 1 || pointsPerStrand > 4096) return "points per strand must be 0 or 2 to 4096";
    if (barbPoints == 1 || barbPoints > 4096) return "barb points must be 0 or 2 to 4096";
    if (upAxis != "Y" && upAxis != "Z") return "the up axis must be Y or Z";
    // Infinity passes the > 0 test, so it needs the separate isfinite check.
    if (!(centimetersPerUnit > 0.0) || !std::isfinite(centimetersPerUnit))
        return "the centimeters per unit must be positive";
    return "";
}

std::unique_ptr<GameCurvesWriter> GameCurvesWriter::open(const std::string& path, const std::string& objectName,
                                                         double startSeconds, double secondsPerFrame,
                                                         const Options& options) {
    // The check comes before either archive writer is constructed, so refused options throw
    // without touching the path.
    const std::string problem = options.check();
    if (!problem.empty()) throw std::invalid_argument(problem);
    std::unique_ptr<GameCurvesWriter> writer(new GameCurvesWriter());
    writer->options_ = options;
    writer->objectName_ = objectName;
    if (options.mode != 0) {
        AlembicCurvesWriter::Options alembic;
        alembic.scale = options.scale;
        alembic.pointsPerStrand = options.pointsPerStrand;
        alembic.vertexUVs = true;
        alembic.fixRootWidths = true;
        alembic.pointAttributes = false;
        writer->unity_ =
            std::make_unique<AlembicCurvesWriter>(path, objectName, startSeconds, secondsPerFrame, alembic);
    } else {
        writer->unreal_ =
            std::make_unique<UnrealGroomWriter>(path, objectName, objectName, startSeconds, secondsPerFrame);
        writer->unreal_->setIridescenceAo(options.iridescenceAo);
        writer->unreal_->setSpace(options.upAxis, options.centimetersPerUnit);
    }
    return writer;
}

GameCurvesWriter::~GameCurvesWriter() {
    // A cancelled or failed export must not replace a good archive with a
    // partial one.
    if (closed_) return;
    if (unity_) unity_->abandon();
    if (unreal_) unreal_->abandon();
}

// The count rises after the layout's write has returned. A frame that throws therefore leaves
// frames_ as it was, and the next good frame still counts as the first and fills the report.
void GameCurvesWriter::writeFrame(const StrandSet& strands, const StrandSet* guides, const ScalpMesh* scalp) {
    if (unity_)
        writeUnity(strands, scalp);
    else
        writeUnreal(strands, guides, scalp);
    ++frames_;
}

void GameCurvesWriter::close() {
    closed_ = true;
    if (unity_) unity_->close();
    if (unreal_) unreal_->close();
}

// An explicit shafts option decides whether shafts stay; when it is unset they go if a feather
// layer has geometry. They can be removed before grouping here because this layout takes no guides
// from them.
void GameCurvesWriter::writeUnity(const StrandSet& input, const ScalpMesh* scalp) {
    // Feather layers with geometry draw the shafts themselves.
    const bool dropShafts = options_.shafts ? !*options_.shafts : anyLayerGeometry(input);
    StrandSet strands = thinFeatherBarbs(input, options_.barbDensity, options_.barbWidthScale);
    if (dropShafts) strands = withoutShafts(strands);

    std::vector<Group> groups;
    if (!options_.groups.empty()) {
        // A group above maxStrandsPerGroup becomes several entries that keep the same id; with a
        // limit of 50000, 150000 strands in one group give three.
        auto split = splitStrandGroups(strandGroups(strands, options_.groups, objectName_, layerGroupNames(input.featherLayers())),
                                       std::size_t(options_.maxStrandsPerGroup));
        for (StrandGroup& g : split) groups.push_back({g.id, g.name, std::move(g.strands), g.hasFeatherBarbs});
        std::vector<AlembicCurvesWriter::Group> entries;
        entries.reserve(groups.size());
        // The 0 for a group without feathers leaves it without a point count of its own. The
        // pointers stay valid because groups is not changed again before writeGroups returns.
        for (const Group& g : groups) entries.push_back({g.name, &g.strands, g.feathers ? options_.barbPoints : 0});
        unity_->writeGroups(entries, scalp);
    } else {
        unity_->writeFrame(strands, scalp);
        // The feather flag is read while strands is still intact; the move follows as a separate
        // step so that it cannot empty the set first.
        groups.push_back({0, objectName_, StrandSet(), hasFeatherBarbs(strands)});
        groups.back().strands = std::move(strands);
    }
    // frames_ is still 0 here during the first successful frame, as writeFrame raises it
    // afterwards.
    if (frames_ == 0) report(groups, unity_->objectPaths());
}

// Works like writeUnity up to the grouping, but removes shafts group by group, since a feather
// group's shafts may first have to be copied out as its guides.
void GameCurvesWriter::writeUnreal(const StrandSet& input, const StrandSet* guideInput, const ScalpMesh* scalp) {
    // An empty guide set is treated as no guides at all.
    const StrandSet* guides = guideInput && guideInput->strandCount() > 0 ? guideInput : nullptr;
    const bool dropShafts = options_.shafts ? !*options_.shafts : anyLayerGeometry(input);
    StrandSet strands = thinFeatherBarbs(input, options_.barbDensity, options_.barbWidthScale);

    std::vector<Group> groups;
    if (!options_.groups.empty()) {
        auto grouped = strandGroups(strands, options_.groups, objectName_, layerGroupNames(input.featherLayers()));
        // Sized once up front: groupGuides keeps addresses of these elements, which a growing
        // vector would invalidate.
        std::vector<StrandSet> shaftGuides(grouped.size());
        std::vector<const StrandSet*> groupGuides(grouped.size(), nullptr);
        bool guidesGiven = false;
        for (std::size_t i = 0; i < grouped.size(); ++i) {
            StrandGroup& g = grouped[i];
            // The caller's guides go to the first group without feather barbs, and later ones get
            // none. With groups hair, fuzz and wing and featherGuides on, hair gets the guides,
            // fuzz null and wing its own shafts.
            if (!g.hasFeatherBarbs) {
                if (!guidesGiven) groupGuides[i] = guides;
                guidesGiven = true;
            } else if (options_.featherGuides) {
                // Must run before withoutShafts below, which would leave nothing to copy. A
                // feather group that has no shafts keeps a null guide pointer.
                shaftGuides[i] = shaftStrands(g.strands);
                if (shaftGuides[i].strandCount() > 0) groupGuides[i] = &shaftGuides[i];
            }
            if (dropShafts) g.strands = withoutShafts(g.strands);
            groups.push_back({g.id, g.name, std::move(g.strands), g.hasFeatherBarbs});
        }
        std::vector<UnrealGroomWriter::Group> entries;
        entries.reserve(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i)
            entries.push_back({groups[i].id, groups[i].name, &groups[i].strands, groupGuides[i]});
        unreal_->writeGroups(entries, scalp);
    } else {
        if (dropShafts) strands = withoutShafts(strands);
        unreal_->writeFrame(strands, guides, scalp);
        groups.push_back({0, objectName_, StrandSet(), hasFeatherBarbs(strands)});
        groups.back().strands = std::move(strands);
    }
    // No object names are passed for this layout, so report leaves each entry's object empty.
    if (frames_ == 0) report(groups, {});
}

void GameCurvesWriter::report(const std::vector<Group>& groups, const std::vector<std::string>& objectNames) {
    objects_.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const Group& g = groups[i];
        GameCurvesObject entry;
        entry.object = i < objectNames.size() ? objectNames[i] : std::string();
        entry.group = g.name;
        entry.groupId = g.id;
        entry.feathers = g.feathers;
        entry.strands = g.strands.strandCount();
        const uint64_t n = g.feathers && options_.barbPoints != 0 ? options_.barbPoints : options_.pointsPerStrand;
        if (n >= 2) {
            entry.pointsPerStrand = n;
            entry.minPoints = entry.maxPoints = n;
        } else if (entry.strands > 0) {
            // Starts at the largest value so that the first strand's count replaces it: counts 4,
            // 5 and 6 end as minimum 4 and maximum 6. A group without strands skips this branch,
            // so UINT64_MAX never reaches the report.
            entry.minPoints = UINT64_MAX;
            for (std::size_t s = 0; s < g.strands.strandCount(); ++s) {
                const uint64_t count = g.strands.strandPointCount(s);
                entry.minPoints = std::min(entry.minPoints, count);
                entry.maxPoints = std::max(entry.maxPoints, count);
            }
        }
        objects_.push_back(std::move(entry));
    }
}

}  // namespace quorvane
