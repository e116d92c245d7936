#pragma once

// The steps of the Interpolate node's run, each in the file of its concern:
// the guides' rows and tubes, the regions, the strands' binding, the guide
// attributes carried onto the strands, and the look-engine stage. Only the
// node's own files include this.

#include <quorvane/growth/guide_binding.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class ParamSet;
class ScalpMesh;
class StrandSet;
class Texture;
struct EvalContext;
struct Guide;
struct IncrementalInputs;
struct ClearanceSettings;
struct PartLines;
struct Ramp;
struct TubeTable;

// Whether every preview keeps strand i (a set without "_preview" keeps all).
inline bool previewKept(const std::vector<float>* preview, std::size_t i) { return !preview || (*preview)[i] >= 0.5f; }

// ---- Guide rows and tubes (interpolate_guide_rows.cpp)

// The rows of one evaluation, one per usable guide.
struct GuideRows {
    uint64_t n = 0;
    std::vector<Vec3f> restRoots;
    std::vector<Vec3f> rootNormals;
    std::vector<float> offsets;  // rows x 3 planes of s floats, s = n rounded up to 4
    std::vector<float> lengths;
    std::size_t stride() const { return static_cast<std::size_t>((n + 3) / 4 * 4); }
};

// The points of every guide row: the last rows' for the same input strands,
// else the largest point count among the strands every preview keeps, at
// least 32.
std::size_t guideRowPoints(const StrandSet& strands, const GuideRows* lastRows);

// Per usable guide, 1 when it differs from the last run's guide of the same
// place (same ids in the same order).
std::vector<uint8_t> changedGuides(const std::vector<const Guide*>& usable, const std::vector<const Guide*>& last);

// The tube table of fillTubes: one entry per row, then one per guide of the
// second list (related, which may be null).
std::unique_ptr<TubeTable> makeTubeTable(const std::vector<const Guide*>& usable, const std::vector<Guide>* related);

// Each usable guide resampled to budget points, relative to its root; with
// tubes, every guide's tube swept along its points. Rows of lastRows whose
// guide did not change serve as they are; lastRows itself when nothing
// changed and there are no tubes.
std::shared_ptr<const GuideRows> buildGuideRows(const std::vector<const Guide*>& usable,
                                                const std::vector<Guide>* related, std::size_t budget,
                                                const std::vector<uint8_t>& changedGuide,
                                                const std::shared_ptr<const GuideRows>& lastRows,
                                                const std::shared_ptr<const ScalpMesh>& scalp, TubeTable* tubes);

// ---- Regions (interpolate_regions.cpp)

// The colour source a regionMap names: an image at the scalp's UVs or a
// colour set of the scalp. Throws GraphError naming the map and the reason.
struct RegionMap {
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const Texture> texture;
    std::string colorSet;

    RegionMap(const EvalContext& context, const std::string& name, std::shared_ptr<const ScalpMesh> scalpIn);

    // False, leaving out untouched, for a root off the scalp.
    bool colorAt(const StrandRoot& root, Vec3f& out) const;

    std::vector<Vec3f> colorsAt(const std::vector<StrandRoot>& roots) const;
};

// The regions of one run from the colours at the guide and strand roots. A
// run over the last run's strands, map and stamp passes that run's split and
// strand colours, which it then reuses: false when the guides moved out of
// their regions (an incremental run cannot go on then).
bool splitRegions(const RegionMap& map, const std::vector<const Guide*>& usable, const StrandSet& strands,
                  const std::shared_ptr<const RegionSplit>& lastSplit,
                  const std::shared_ptr<const std::vector<Vec3f>>& lastColors,
                  std::shared_ptr<const std::vector<Vec3f>>& strandColors, std::shared_ptr<const RegionSplit>& split);

// The split's region of each of the n strands (-1: none) in a strand channel.
void writeRegionChannel(StrandSet& output, const RegionSplit& split, const std::string& name, std::size_t n);

// ---- The strands' binding (interpolate_strand_binding.cpp)

// The node's two latest bindings by binding key, shared by its evaluations
// and by hosts rebinding moved guides.
class BindingCache {
public:
    // The binding of bindingKey; else null, start receiving a binding of the
    // same guide key (the same strands' side) to build from, if any.
    std::shared_ptr<const Binding> find(uint64_t bindingKey, uint64_t guideKey, std::shared_ptr<const Binding>& start);
    void store(uint64_t bindingKey, std::shared_ptr<const Binding> binding);
    // Takes the previous node's bindings when holding none.
    void adopt(BindingCache& previous);

private:
    std::mutex mutex_;
    std::list<std::pair<uint64_t, std::shared_ptr<const Binding>>> bindings_;
};

// The per-guide weights of a mapped guideWeight read at the usable guides'
// roots; null when it is not mapped or weighs every guide alike.
std::shared_ptr<const std::vector<float>> mappedGuideWeights(const ParamSet& params, const ScalpMesh* scalp,
                                                             bool scalpUsable, const GuideSet& guideSet,
                                                             const std::vector<const Guide*>& usable);

// A full run's per-strand root data: each strand's root at rest, its mode (0
// no points, 1 left out by the preview, 2 any other) and its root normal for
// the stage, and the key of everything the binding reads but the guides'
// positions and weights.
struct StrandRootData {
    std::shared_ptr<const std::vector<Vec3f>> positions;
    std::shared_ptr<const std::vector<uint8_t>> modes;
    std::shared_ptr<std::vector<Vec3f>> normals;
    uint64_t guideKey = 0;
};

// strandColors and regionStamp are those of the region map, strandColors
// null without one.
StrandRootData strandRootData(const StrandSet& strands, const ScalpMesh* scalp, bool scalpUsable,
                              const BindSettings& settings, const PartLines* parts, std::size_t guideCount,
                              const std::vector<Vec3f>* strandColors, uint64_t regionStamp);

// Binds the strands to the guides' rows afresh, from start when given;
// builtFronts receives the fronts of surface following.
std::shared_ptr<const Binding> bindStrandsToGuides(
    const BindSettings& settings, uint64_t guideKey, const std::shared_ptr<const Binding>& start,
    const StrandRootData& rootData, const StrandSet& strands, const ScalpMesh* scalp,
    const std::vector<const Guide*>& usable, const GuideRows& rows, const PartLines* parts,
    const std::shared_ptr<const RegionMap>& regionMap, const std::shared_ptr<const std::vector<Vec3f>>& strandColors,
    const std::shared_ptr<const RegionSplit>& split, const std::shared_ptr<const SurfaceFronts>& previousFronts,
    std::shared_ptr<const SurfaceFronts>& builtFronts);

// Binds the state's strands again to guides at new positions, roots and
// weights with these settings, through the cache; false, the state
// unchanged, when the moved guides would take strands out of their regions.
bool rebindToMovedGuides(BindingCache& cache, const BindSettings& settings, const PartLines* parts,
                         const std::vector<Vec3f>& positions, const std::vector<StrandRoot>& roots,
                         const std::vector<float>& weights, InterpolateState& state);

// The strands whose binding rows differ between two bindings of the same
// strands, or that blend a changed guide, ascending.
std::vector<uint32_t> strandsWithChangedBinding(const Binding& a, const Binding& b,
                                                const std::vector<uint8_t>& changedGuide);

// ---- Guide attributes (interpolate_guide_attributes.cpp)

// Guide attributes carried as strand and point channels (names in the order
// first met, guides in order, each guide's names ascending).
struct GuideAttributes {
    std::vector<std::string> strandNames;
    std::vector<std::string> pointNames;
    std::vector<std::vector<float>> strandValues;  // per name, per usable guide
    std::vector<std::vector<float>> pointSamples;  // per name, usable guides x budget
};

GuideAttributes gatherAttributes(const GuideSet& set, const std::vector<const Guide*>& usable, std::size_t budget);

// Adds the carried channels to the output, the influence channel with
// influence, keeping the values of those it already holds; an incremental run
// (incremental given) first takes the previous output's channels: false when
// one of them does not serve. The previous output's positions are the
// caller's to take.
bool prepareCarriedChannels(StrandSet& output, const GuideAttributes& attributes, bool influence,
                            const std::string& influenceName, const std::shared_ptr<const StrandSet>& previousOut,
                            const IncrementalInputs* incremental);

// Writes the carried channels and the influence of every bound strand, or
// rewrites the changed ones when given, with the binding's weights.
void carryGuideAttributes(StrandSet& output, const GuideAttributes& attributes, const Binding& binding,
                          const std::vector<uint32_t>* changed, std::size_t strandCount, bool influence,
                          const std::string& influenceName, float limitDistance, const Ramp& falloff,
                          const TubeTable* tubes, std::size_t budget);

// ---- The look-engine stage (interpolate_stage.cpp)

// The clearance record the stage reads, and in walk the cursors of a
// deformed scalp; throws GraphError naming why there is none.
std::shared_ptr<const InterpolateClearance> stageClearance(const ClearanceSettings& settings,
                                                           const std::shared_ptr<const ScalpMesh>& scalp,
                                                           const StrandSet& strands,
                                                           std::shared_ptr<const std::vector<int32_t>>& walk);

// The strands' shapes from their guides' rows: every strand, or the changed
// ones when given. fullNormals are a full run's root normals.
void runInterpolateStage(const ParamSet& params, const std::shared_ptr<const StrandSet>& strands,
                         const std::shared_ptr<const ScalpMesh>& scalp, std::shared_ptr<const InterpolateState> state,
                         const GuideRows& rows, const std::shared_ptr<std::vector<Vec3f>>& fullNormals,
                         const std::shared_ptr<const InterpolateClearance>& clearance,
                         std::shared_ptr<const std::vector<int32_t>> walk, const TubeTable* tubes,
                         const std::vector<uint32_t>* changed, StrandSet& output);

}  // namespace quorvane
