#pragma once

// The stages of growing guides from prepared reference views: the hair
// shell and scalp coverage, roots and symmetry, and the growth of one guide
// through the views' orientation evidence.

#include <quorvane/photos/reference_views.h>
#include <quorvane/photos/symmetry_map.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// Voxels where hair may be: x fastest, then y, then z; 1 occupied.
struct HairShell {
    Vec3f origin;
    float cellSize = 0.0f;
    int32_t nx = 0;
    int32_t ny = 0;
    int32_t nz = 0;
    std::vector<uint8_t> cells;

    bool contains(const Vec3f& point) const;
    // The mean of the cell bytes, 0 without cells.
    float fill() const;
};

// What every stage reads; the driver owns it for the run.
struct ReferenceGrowthContext {
    const ScalpMesh* scalp = nullptr;
    const std::vector<PreparedView>* views = nullptr;
    const ReferenceGuideSettings* settings = nullptr;
    SymmetryMap symmetry;
    float head = 0.0f;
    float maxLength = 0.0f;
    float step = 0.0f;
    float offset = 0.0f;
    bool inflate = false;
    // Null until built; growth keeps inside it when there is one.
    const HairShell* shell = nullptr;
    // Per occluder of the settings: +1 outward normals, -1 inward, 0 none.
    std::vector<int32_t> occluderSigns;
    float surfacePrior = 0.0f;
    float gravityPrior = 0.0f;
};

// Throws std::invalid_argument for a shell_resolution above kMaxShellResolution.
HairShell buildHairShell(const ReferenceGrowthContext& context);
// True when no view carves the point at that distance from the scalp.
bool viewsAdmit(const ReferenceGrowthContext& context, const Vec3f& point, float scalpDistance);
// The share of the skin about point i the views show covered by hair,
// weighted toward views facing it; -1 when no view tells.
float vertexCoverage(const ReferenceGrowthContext& context, std::size_t point);
// One value per scalp point, in parallel.
std::vector<float> referenceScalpCoverage(const ScalpMesh& scalp, const std::vector<PreparedView>& views);
// The shell alone: views prepared, X or Topology symmetry from the settings.
HairShell referenceHairShell(const ScalpMesh& scalp, const std::vector<ReferenceView>& views,
                             const ReferenceGuideSettings& settings, float maxLength);

// Roots and symmetry.
struct ReferenceRoot {
    StrandRoot root;
    Vec3f position;
    Vec3f normal;
};
enum class RootStatus : uint8_t { Growable = 0, Unseen = 1, Bald = 2 };

// "none"/"off", "x"/"worldX"/"world", "topology", "auto"; throws
// std::invalid_argument "symmetry is none, x, topology or auto, not '…'".
ReferenceSymmetry parseReferenceSymmetry(const std::string& text);
const char* referenceSymmetryName(ReferenceSymmetry mode);
// At least 90 % of the scalp's points have a mirror partner.
bool scalpLooksSymmetric(const ScalpMesh& scalp);
// Auto resolved; Topology without partners falls back to None. Fills the map.
ReferenceSymmetry resolveReferenceSymmetry(const ScalpMesh& scalp, ReferenceSymmetry mode, float center,
                                           SymmetryMap& map);
// At most count roots spread over the scalp by area, Poisson-disk thinned.
std::vector<ReferenceRoot> sampleScalpRoots(const ScalpMesh& scalp, int32_t count, uint64_t seed);
// The explicit roots on valid triangles.
std::vector<ReferenceRoot> explicitScalpRoots(const ScalpMesh& scalp, const std::vector<StrandRoot>& roots);
// Keeps one side and the middle of sampled roots; middle flags per kept root
// (all set for explicit roots, all clear without symmetry).
void thinToOneSide(const SymmetryMap& map, bool explicitRoots, float spacing, std::vector<ReferenceRoot>& roots,
                   std::vector<uint8_t>& middle);
std::vector<RootStatus> classifyRoots(const ReferenceGrowthContext& context, const std::vector<ReferenceRoot>& roots);

// A finished guide; the first point is the root's position.
struct ReferenceGuide {
    std::vector<Vec3f> points;
    StrandRoot root;
    // -1, or the index of the guide this one mirrors.
    int32_t mirror_of = -1;
    float confidence = 0.0f;
    std::string stop = "length";
};

// The guide's mirror landed on the scalp, mirror_of the given index; false
// when its first point finds no scalp point.
bool mirroredGuide(const ReferenceGrowthContext& context, const ReferenceGuide& guide, int32_t sourceIndex,
                   ReferenceGuide& mirrored);

// Growth through the views.
struct ViewSample {
    double M[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double w = 0.0;
    int32_t seen = 0;
    int32_t inHair = 0;
    int32_t outside = 0;
};

struct GrownGuide {
    std::vector<Vec3f> points;
    float confidentLength = 0.0f;
    float confidence = 0.0f;
    std::string stop = "length";
    Vec3f start;
};

ViewSample sampleViews(const ReferenceGrowthContext& context, const Vec3f& point);
bool hairSeenAt(const ReferenceGrowthContext& context, const Vec3f& point);
// -1 not visible, 0 outside the mask (grownMask when the flag is set), 1 in
// hair with the field's sample (1, 0, 0 without one) and, when the field
// gave one, the unit normal of the plane holding the hair.
int sampleView(const PreparedView& view, const Vec3f& point, bool grownMask, float& dx, float& dy, float& strength,
               Vec3f* planeNormal);
GrownGuide growGuide(const ReferenceGrowthContext& context, const ReferenceRoot& root, int sign);
Vec3f limitTurn(const Vec3f& from, const Vec3f& to, float maxAngle);
// Of a symmetric row-major 3 × 3 matrix, by cyclic Jacobi rotations.
Vec3f smallestEigenvector(const double matrix[9]);
// Positive along the views' hint directions, negative against them.
float hintAgreement(const std::vector<PreparedView>& views, const std::vector<Vec3f>& points);

}  // namespace quorvane
