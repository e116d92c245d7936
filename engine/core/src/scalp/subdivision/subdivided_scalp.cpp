/*
 * Builds the refined mesh of a cage and finds rest positions on that cage for strand roots.
 * `subdivideScalpReusing` gets a SubdivisionPlan for the cage and does as little as the change
 * demands: it returns the previous result, moves its points, or applies the whole plan. Each mesh
 * it builds keeps a pointer to its cage, from which SubdividedScalp later recovers the plan to map
 * roots back.
 */
#include <quorvane/scalp/subdivision.h>

#include <algorithm>

namespace quorvane {

namespace {

Vec3f restOrCurrentAt(const ScalpMesh& mesh, const StrandRoot& root) {
    return mesh.hasRest() ? mesh.restPositionOr(root, Vec3f()) : mesh.positionAt(root);
}

bool pointsIdentical(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Float comparison on purpose: a NaN never matches.
        if (!(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z)) return false;
    }
    return true;
}

}  // namespace

// A single digit is clamped to 3, so "2" gives 2 and "7" gives 3. Other text such as "12" or an
// empty string gives the fallback, which is clamped to 0..3 as well.
int parseSubdivisionLevels(const std::string& text, int fallback) {
    int levels = fallback;
    if (text == "off" || text == "0") {
        levels = 0;
    } else if (text.size() == 1 && text[0] >= '1' && text[0] <= '9') {
        levels = text[0] - '0';
    }
    return std::min(std::max(levels, 0), 3);
}

std::shared_ptr<const ScalpMesh> subdivideScalpReusing(const std::shared_ptr<const ScalpMesh>& cage, int levels,
                                                       const std::shared_ptr<const ScalpMesh>& previousCage,
                                                       const std::shared_ptr<const ScalpMesh>& previousResult) {
    const int n = std::min(std::max(levels, 0), 3);
    // The cage itself comes back when there is nothing to refine, so a null cage gives a null
    // result.
    if (!cage || n == 0 || cage->triangles.empty()) return cage;
    const std::shared_ptr<const SubdivisionPlan> plan = SubdivisionPlan::of(*cage, n);
    if (previousCage && previousResult && previousResult->subdivisionLevel == n &&
        previousResult->points.size() == plan->refinedPointCount && cage->sameExceptPoints(*previousCage)) {
        // Equal points are not enough: the result points to its cage, so a different cage object
        // needs a new result even at the same positions.
        if (pointsIdentical(cage->points, previousCage->points) && previousResult->cage.get() == cage.get()) {
            return previousResult;
        }
        // Only positions differ, so the previous result supplies the rest and the plan computes
        // just the new points.
        auto moved = std::make_shared<ScalpMesh>(previousResult->withPoints(plan->refinePoints(cage->points)));
        moved->setCage(cage);
        return moved;
    }
    auto refined = std::make_shared<ScalpMesh>(plan->apply(*cage));
    refined->setCage(cage);
    return refined;
}

std::shared_ptr<const ScalpMesh> subdivideScalp(const std::shared_ptr<const ScalpMesh>& cage, int levels) {
    return subdivideScalpReusing(cage, levels, nullptr, nullptr);
}

std::shared_ptr<const SubdivisionPlan> SubdivisionPlan::planFor(const ScalpMesh& cage, const ScalpMesh& mesh) {
    if (mesh.subdivisionLevel < 1 || mesh.subdivisionLevel > 3 || cage.subdivisionLevel != 0 ||
        cage.triangles.empty()) {
        return nullptr;
    }
    std::shared_ptr<const SubdivisionPlan> plan = of(cage, mesh.subdivisionLevel);
    // Compares counts, not contents, to reject a mesh that this plan could not have produced.
    if (plan->cageFaceCount != mesh.cageFaceCount || plan->refinedPointCount != mesh.points.size() ||
        plan->refinedTriangles.size() != mesh.triangles.size()) {
        return nullptr;
    }
    return plan;
}

SubdividedScalp::SubdividedScalp(std::shared_ptr<const ScalpMesh> meshIn) : mesh(std::move(meshIn)) {
    if (!mesh || !mesh->cage) return;
    std::shared_ptr<const SubdivisionPlan> found = SubdivisionPlan::planFor(*mesh->cage, *mesh);
    if (!found) return;
    // `cage` and `plan` are set together or both stay null; the methods below use `cage` after
    // checking `plan` alone.
    cage = mesh->cage;
    plan = std::move(found);
}

// Takes a root on the refined mesh. Without a plan the mesh's own rest position is used, or the
// fallback if it has none; with a plan, a cage without rest points answers with its current
// position.
Vec3f SubdividedScalp::cageRestPositionOr(const StrandRoot& root, const Vec3f& fallback) const {
    if (!mesh || !mesh->contains(root)) return fallback;
    if (!plan) return mesh->restPositionOr(root, fallback);
    const StrandRoot onCage = plan->cageRoot(root);
    if (!cage->contains(onCage)) return fallback;
    return restOrCurrentAt(*cage, onCage);
}

// Here the root is already on the cage, so it is not mapped. Without a cage it is read as a root
// on `mesh`.
Vec3f SubdividedScalp::cageRootRestPositionOr(const StrandRoot& root, const Vec3f& fallback) const {
    const ScalpMesh* on = cage ? cage.get() : mesh.get();
    if (!on || !on->contains(root)) return fallback;
    return restOrCurrentAt(*on, root);
}

}  // namespace quorvane
