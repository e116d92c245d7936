#pragma once

// Builders of the host-side inputs of look stages: per-strand root frames,
// the cutting mesh, the Jiggle lags, clump tables and collider grids. Every
// record is immutable once built and shared by its plan's copies.

#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class MeshDistanceField;
class ScalpMesh;
class StrandSet;
struct JiggleScalpMotion;
struct TangleState;

namespace gpu {

// Per strand: the scalp normal at the root, 1, the triangle's u tangent, 0;
// eight zeros without a valid root.
std::shared_ptr<const RootInputs> rootInputs(const StrandSet& strands, const ScalpMesh* scalp);
void fillRootRows(const StrandSet& strands, const ScalpMesh* scalp, float* rows,
                  const std::vector<uint32_t>* strandList = nullptr);
Vec3f triangleUTangent(const ScalpMesh& scalp, std::size_t triangle);

std::shared_ptr<const MeshCutInputs> meshCutInputs(const ScalpMesh* mesh);

// Per point the reference's segment lengths (its whole length at a strand's
// first point, -1 without a reference), per strand its first segment. The
// reference is found by strand id among the reference strands, else among
// the reference curves.
// What restoreInputs takes while it makes them and holds after, for the
// same arguments.
uint64_t restoreInputsBytes(const StrandSet& strands, const StrandSet* referenceStrands,
                            const GuideSet* referenceCurves, const std::vector<uint32_t>* strandList = nullptr);
std::shared_ptr<const RestoreInputs> restoreInputs(const StrandSet& strands, const StrandSet* referenceStrands,
                                                   const GuideSet* referenceCurves, float* maxLength = nullptr,
                                                   bool* hasReference = nullptr,
                                                   const std::vector<uint32_t>* strandList = nullptr);

// Per strand: partner or -1, the pairing value's bits, weight 1 (one-sided)
// or 0.5 (mutual: both carry the value of the strand with the smaller id), 0.
std::shared_ptr<const TangleInputs> tangleInputs(const StrandSet& strands, const TangleState& state);

std::shared_ptr<const JiggleInputs> jiggleInputs(const StrandSet& strands, const ScalpMesh& scalp,
                                                 const JiggleScalpMotion& motion,
                                                 const std::vector<uint32_t>* strandList = nullptr);

// Three numbers in [0, 1) and a 0 per clump id, from the id and the seed.
std::vector<float> clumpVariation(const std::vector<uint64_t>& ids, uint64_t seed);
std::shared_ptr<const ClumpInputs> clumpInputs(std::shared_ptr<const std::vector<int32_t>> clumpOfStrand,
                                               std::shared_ptr<const std::vector<float>> centreCurves,
                                               std::shared_ptr<const std::vector<float>> normals,
                                               const std::vector<uint64_t>& ids, uint64_t seed);
std::shared_ptr<const ClumpInputs> clumpInputs(std::shared_ptr<const std::vector<int32_t>> clumpOfStrand,
                                               std::vector<float> centreCurves, std::vector<float> normals,
                                               const std::vector<uint64_t>& ids, uint64_t seed);
// Null when the strands have no channel of that name.
std::shared_ptr<const CurlInputs> curlInputs(const StrandSet& strands, const ScalpMesh* scalp,
                                             const std::string& channel, uint64_t seed);

// Axes from the guides, else clumps from the channel; null with a strand
// list but no guides or unassigned strands, and null with the reason when
// neither guides nor the channel exist.
std::shared_ptr<const TwistInputs> twistInputs(const StrandSet& strands, const GuideSet* guides,
                                               const std::string& channel, bool strandsUnassigned, std::string& reason,
                                               const std::vector<uint32_t>* strandList = nullptr);

// Null with the reason when the kernel cannot take the surfaces.
std::shared_ptr<const CollideInputs> collideInputs(const std::vector<std::shared_ptr<const ScalpMesh>>& surfaces,
                                                   uint32_t surfaceMask,
                                                   const std::vector<std::shared_ptr<const MeshDistanceField>>& fields,
                                                   float offset, std::string& reason,
                                                   const std::vector<std::shared_ptr<const void>>& exactColliders,
                                                   float maxDepth, float reach, bool deformedOnHost);
// A copy for one run whose host (when there is one) holds the run's roots.
std::shared_ptr<const CollideInputs> bindCollideRoots(const std::shared_ptr<const CollideInputs>& inputs,
                                                      const StrandSet& strands,
                                                      const std::vector<uint32_t>* strandList = nullptr);

}  // namespace gpu
}  // namespace quorvane
