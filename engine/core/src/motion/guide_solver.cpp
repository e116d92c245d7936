/*
 * Owns the state of a guide simulation and moves it forward by whole frames. start sizes the
 * arrays from the first inputs and stores their frames and colliders as the previous ones; each
 * step then blends from those to the new inputs over all its substeps. Within a substep, batches
 * of guides are integrated, solved as rods and finished against the colliders, and only then do
 * repulsion and volume couple the guides. Per-point arrays are flat and shared by the batches,
 * each of which works on its own guides' ranges through pointOffsets_. guides returns a copy of
 * the result.
 */
#include "guide_solver.h"

#include "solver_terms.h"

#include <quorvane/collision/collision_surface.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/collision/rest_pose_collision.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/surface_frame.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

Vec3f normalizedOr(const Vec3f& v, float shortest, const Vec3f& fallback) {
    const float l = std::sqrt(dot(v, v));
    return l > shortest ? v / l : fallback;
}

// Covers a missing mesh, an unrooted guide (negative face) and a face index past the mesh's
// triangles.
bool validFace(const ScalpMesh* mesh, const StrandRoot& root) {
    return mesh && root.face >= 0 && static_cast<std::size_t>(root.face) < mesh->triangles.size();
}

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// Negative marks the constraint as off, which differs from 0, fully stiff. A value of 1 gives 0,
// 0.5 gives 0.3 * scale, and the floor of 1e-4 keeps very soft values finite.
float complianceOf(float b, float scale) {
    if (!(b > 0.0f)) return -1.0f;
    return 0.3f * std::pow(1.0f / std::min(std::max(b, 1e-4f), 1.0f) - 1.0f, 2.4f) * scale;
}

// Reads b with a's indices, so the caller must compare the point counts first.
bool samePoints(const ScalpMesh& a, const ScalpMesh& b) {
    for (std::size_t i = 0; i < a.points.size(); ++i)
        if (a.points[i].x != b.points[i].x || a.points[i].y != b.points[i].y || a.points[i].z != b.points[i].z)
            return false;
    return true;
}

// Lazy indexes are built here, on the calling thread, so that no batch
// waits inside a once-only build that runs a parallel loop.
void warm(const CollisionSurface& surface) {
    if (surface.restPose && surface.restPose->frame) surface.restPose->frame->buildIndex();
    // The result is dropped; the query is made only so that the mesh's index exists before the
    // batches run.
    if (surface.mesh && !surface.mesh->triangles.empty()) surface.mesh->closestPoint(surface.mesh->points.front());
}

// A collider that changes shape during the step. from and to have the same topology, so their
// points can be blended by index, and final is the surface of to, built once for the last substep.
struct MovingCollider {
    std::size_t index;  // into the working list
    std::shared_ptr<const ScalpMesh> from, to;
    CollisionSurface final;
};

}  // namespace

// Begins a new run: everything from an earlier one is dropped, and a frame rate that is not
// positive becomes 24. Missing guides count as an empty set. The root corners must be found before
// buildGuideFrames, and the rest frames before the orientations and the rest gravity that are
// derived from them.
void GuideSolver::start(const SimSettings& settings, double fps, int32_t startFrame, const SimInputs& inputs) {
    *this = GuideSolver();
    settings_ = settings;
    framesPerSecond_ = fps > 0.0 ? fps : 24.0;
    frame_ = startFrame;
    started_ = true;
    const GuideSet* set = inputs.guides.get();
    const std::size_t n = set ? set->guides.size() : 0;
    const ScalpMesh* scalp = inputs.scalp.get();
    guideIds_.resize(n);
    roots_.resize(n);
    pointOffsets_.assign(n + 1, 0);
    rootCorner_.assign(n, -1);
    guideLengths_.assign(n, 0.0f);
    for (std::size_t g = 0; g < n; ++g) {
        const Guide& guide = set->guides[g];
        guideIds_[g] = guide.id;
        roots_[g] = guide.root;
        // Running sums: guides of 5, 1 and 0 points give offsets 0, 5, 6, 6, and guide g owns the
        // points from offset g up to offset g + 1.
        pointOffsets_[g + 1] = pointOffsets_[g] + guide.points.size();
        // Chosen once and reused for the frames of later inputs, so a deforming scalp whose
        // longest edge changes does not make the root frame jump.
        if (validFace(scalp, guide.root)) rootCorner_[g] = longestEdgeCorner(*scalp, guide.root);
    }
    const std::size_t points = static_cast<std::size_t>(pointOffsets_.back());
    guideOfPoint_.assign(points, 0);
    profilePull_.assign(points, 0.0f);
    profile_.assign(points, 0.0f);
    positions_.assign(points, Vec3f(0.0f, 0.0f, 0.0f));
    velocities_.assign(points, Vec3f(0.0f, 0.0f, 0.0f));
    orientations_.assign(points, kIdentityQuat);
    // Left empty otherwise, which switches off the wetness stage in integrateGuide and the
    // attribute in guides.
    if (settings_.water || settings_.rain > 0.0f) wetness_.assign(points, 0.0f);
    // Duration of one solver iteration, since the root pull is applied per iteration: 4 substeps
    // at 24 fps with 10 iterations give 1/960 s.
    const float iterDt =
        static_cast<float>(1.0 / (static_cast<double>(std::max(settings_.substeps, 1)) * framesPerSecond_ *
                                  static_cast<double>(std::max(settings_.iterations, 1))));
    for (std::size_t g = 0; g < n; ++g) {
        const std::vector<Vec3f>& p = set->guides[g].points;
        const std::size_t m = p.size();
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t i = static_cast<std::size_t>(pointOffsets_[g]) + j;
            guideOfPoint_[i] = static_cast<uint32_t>(g);
            positions_[i] = p[j];
            if (j >= 1) {
                const Vec3f d = p[j] - p[j - 1];
                guideLengths_[g] += std::sqrt(dot(d, d));
            }
            // Runs from 0 at the root to 1 at the tip; a single point counts as root, which also
            // avoids a division by 0.
            const float v = m > 1 ? static_cast<float>(j) / static_cast<float>(m - 1) : 0.0f;
            profile_[i] = settings_.rootStiffnessProfile.evaluate(v);
            profilePull_[i] = stepFactor(clamp01(profile_[i]), iterDt, 1.0f / 24.0f);
        }
        maxGuideLength_ = std::max(maxGuideLength_, guideLengths_[g]);
    }
    if (set) previousFrames_ = buildGuideFrames(*set, scalp, rootCorner_, points);
    for (std::size_t g = 0; g < n; ++g) {
        const std::size_t e = static_cast<std::size_t>(pointOffsets_[g]);
        const std::size_t m = static_cast<std::size_t>(pointOffsets_[g + 1]) - e;
        if (m < 2) continue;
        // Chains the rest turns outward from the root, so each orientation builds on the one
        // before it. Entry 0 of a guide keeps the identity, as orientations belong to the segment
        // ending at a point.
        Quat q = previousFrames_.roots[g].rotation;
        for (std::size_t k = 1; k < m; ++k)
            orientations_[e + k] = q = quatNormalize(quatMultiply(q, previousFrames_.restDarboux[e + k]));
    }
    if (settings_.groomedUnderGravity) {
        // A direction too short to normalize means no gravity, the same rule as in advance. The
        // vector is stored in each root's starting frame so that it turns with the head later.
        const Vec3f dir = settings_.gravityDirection;
        const Vec3f gravity = std::sqrt(dot(dir, dir)) > 1e-8f ? normalizedOr(dir, 0.0f, dir) * settings_.gravity
                                                               : Vec3f(0.0f, 0.0f, 0.0f);
        restGravity_.resize(n);
        for (std::size_t g = 0; g < n; ++g)
            restGravity_[g] = quatRotate(quatConjugate(previousFrames_.roots[g].rotation), gravity);
    }
    buildRestScalp(inputs.scalp);
    // The first step blends the colliders from these.
    previousColliders_ = inputs.colliders;
}

// Finds each guide's root frame on the scalp's rest pose, or on the scalp as given when it has no
// rest points. Guides without a corner, a valid face or a valid surface frame keep the flag 0 and
// do not use the rest collider.
void GuideSolver::buildRestScalp(const std::shared_ptr<const ScalpMesh>& scalp) {
    restScalp_.reset();
    restScalpKey_ = 0;
    restRootFrames_.assign(guideIds_.size(), RootFrame());
    restRootValid_.assign(guideIds_.size(), 0);
    if (!scalp || scalp->triangles.empty()) return;
    // advance compares this key with the incoming scalp's hash to see whether the rest pose has
    // changed.
    restScalpKey_ = scalp->hasRest() ? scalp->restPointsHash : 0;
    restScalp_ = scalp->hasRest() ? std::make_shared<const ScalpMesh>(scalp->withPoints(scalp->restPoints)) : scalp;
    for (std::size_t g = 0; g < guideIds_.size(); ++g) {
        if (rootCorner_[g] < 0 || !validFace(restScalp_.get(), roots_[g])) continue;
        const SurfaceFrame f = surfaceFrameAt(*restScalp_, roots_[g], rootCorner_[g]);
        if (!f.valid) continue;
        restRootFrames_[g] = RootFrame{f.origin, quatFromAxes(f.tangent, f.normal, f.binormal)};
        restRootValid_[g] = 1;
    }
}

// A null set matches only a run without guides. Ids, their order and the point counts must agree,
// because the state is addressed by index.
bool GuideSolver::matches(const GuideSet* set) const {
    const std::size_t n = set ? set->guides.size() : 0;
    if (n != guideIds_.size()) return false;
    for (std::size_t g = 0; g < n; ++g)
        if (set->guides[g].id != guideIds_[g] ||
            set->guides[g].points.size() != pointOffsets_[g + 1] - pointOffsets_[g])
            return false;
    return true;
}

// Checks the inputs before any state changes, so a rejected call leaves the simulation as it was.
// A frame count below 1 is raised to 1.
void GuideSolver::step(const SimInputs& inputs, int32_t frames, const std::function<void(int32_t)>& onFrame) {
    if (!started_) throw std::invalid_argument("GuideSolver::step: not started");
    if ((!inputs.guides && !guideIds_.empty()) || (inputs.guides && !matches(inputs.guides.get())))
        throw std::invalid_argument("GuideSolver::step: other guides than the ones simulated");
    advance(inputs, std::max(frames, 1), onFrame);
}

void GuideSolver::advance(const SimInputs& inputs, int32_t frames, const std::function<void(int32_t)>& onFrame) {
    const std::size_t n = guideIds_.size();
    // Time still passes without guides: the frame counter advances and the callback is called for
    // each frame.
    if (n == 0) {
        for (int32_t k = 1; k <= frames; ++k) {
            ++frame_;
            if (onFrame) onFrame(k);
        }
        return;
    }
    const std::size_t points = positions_.size();
    const ScalpMesh* scalp = inputs.scalp.get();
    currentFrames_ = buildGuideFrames(*inputs.guides, scalp, rootCorner_, points);
    // Rebuilds the rest collider's source only when the rest points differ, not for each new pose
    // of the scalp.
    if (scalp && scalp->hasRest() && scalp->restPointsHash != restScalpKey_) buildRestScalp(inputs.scalp);

    const SimSettings& s = settings_;
    // Hand-made settings may ask for no substeps; one still ends the frame.
    const int32_t substeps = std::max(s.substeps, 1);
    const float dt = static_cast<float>(1.0 / (static_cast<double>(substeps) * framesPerSecond_));
    const int64_t total = static_cast<int64_t>(frames) * substeps;
    // Compliance acts through dt squared, so it is scaled to a reference step of 1/96 s. At 24
    // fps, 4 substeps give c = 1 and 8 give c = 4.
    const float c = ((1.0f / 96.0f) / dt) * ((1.0f / 96.0f) / dt);
    const float iterDt = static_cast<float>(
        1.0 / (static_cast<double>(substeps) * framesPerSecond_ * static_cast<double>(std::max(s.iterations, 1))));

    IntegrateConstants k;
    k.dt = dt;
    k.gravity = std::sqrt(dot(s.gravityDirection, s.gravityDirection)) > 1e-8f
                    ? normalizedOr(s.gravityDirection, 0.0f, s.gravityDirection) * s.gravity
                    : Vec3f(0.0f, 0.0f, 0.0f);
    // Exponential decay makes the loss per second independent of the substep count: the factors of
    // two half steps multiply to that of one full step.
    k.dragFactor = std::exp(-10.0f * s.drag * dt);
    k.dampFactor = std::exp(-20.0f * s.damping * dt);
    k.carry = 1.0f - s.inertia;
    const float stretchFactor = stepFactor(s.stretchStiffness, dt, 1.0f / 96.0f);
    // Stiffness 1 gives compliance 0, and 0.5 gives c / 3.
    k.stretchCompliance = (1.0f - clamp01(s.stretchStiffness)) * 2.0f / 3.0f * c;
    k.bend = s.bend;
    k.bendCompliance = complianceOf(s.bend, c);
    k.twistCompliance = complianceOf(s.twist, c);
    k.complianceScale = c;
    const float frictionFactor = stepFactor(s.friction, dt, 1.0f / 96.0f);
    const float repulsionFactor = stepFactor(s.repulsion, dt, 1.0f / 96.0f);
    const float volumeFactor = stepFactor(s.volume, dt, 1.0f / 96.0f);
    k.windDirection = normalizedOr(s.windDirection, 1e-6f, Vec3f(1.0f, 0.0f, 0.0f));
    k.windOn = s.windSpeed != 0.0f;
    k.windSpeed = s.windSpeed;
    k.windGust = s.windGust;
    k.windFrequency = s.windFrequency;
    k.currentDirection = normalizedOr(s.currentDirection, 1e-6f, Vec3f(1.0f, 0.0f, 0.0f));
    k.water = s.water;
    k.waterLevel = s.waterLevel;
    // Null makes integrateGuide fall back to the flat water level.
    k.waterSurface =
        s.water && inputs.waterSurface && !inputs.waterSurface->triangles.empty() ? inputs.waterSurface.get() : nullptr;
    k.currentSpeed = s.currentSpeed;
    k.waterDragFactor = std::exp(-60.0f * s.waterDrag * dt);
    // Opposes gravity: with a buoyancy of 1 a fully submerged point feels both cancel.
    k.buoyancy = k.gravity * -s.buoyancy;
    k.wetRate = 1.0f - std::exp(-4.0f * dt);
    k.rainRate = 1.0f - std::exp(-3.0f * s.rain * dt);
    // About 37 percent of the wetness is left after dryTime seconds out of the water.
    k.dryRate = 1.0f - std::exp(-dt / s.dryTime);
    k.wetWeight = s.wetWeight;
    // Each noise gets its own stream of the one user seed, so gusts and directions of wind and
    // current are seeded separately yet repeat from run to run.
    k.windGustSeed = solverSeed(s.seed, kWindGustStream);
    k.windDirectionSeed = solverSeed(s.seed, kWindDirectionStream);
    k.currentGustSeed = solverSeed(s.seed, kCurrentGustStream);
    k.currentDirectionSeed = solverSeed(s.seed, kCurrentDirectionStream);

    // The per-point table.
    partialStrength_ = false;
    const SimMaps* maps = inputs.maps.get();
    // A map whose size does not match the point count is ignored and the plain setting is used in
    // its place.
    auto mapOf = [&](std::size_t slot) -> const std::vector<float>* {
        if (!maps || maps->values[slot].size() != points) return nullptr;
        return &maps->values[slot];
    };
    bool anyMap = false;
    for (std::size_t slot = 0; slot < 8; ++slot) anyMap = anyMap || (maps && !maps->values[slot].empty());
    // The table is needed as soon as some map holds values or a setting without a counterpart in
    // IntegrateConstants differs from 1. Otherwise the constants alone serve all points.
    perPointParams_ = anyMap || !(s.rootStiffness == 1.0f) || !(s.mass == 1.0f) || !(s.strength == 1.0f);
    PointParams table;
    if (perPointParams_) {
        for (auto* a : {&stretchFactor_, &stretchCompliance_, &bendValue_, &bendCompliance_, &twistCompliance_,
                        &dampFactor_, &dragFactor_, &rootFactor_, &invMass_, &rawInvMass_, &strength_})
            a->assign(points, 0.0f);
        const auto* mStretch = mapOf(0);
        const auto* mBend = mapOf(1);
        const auto* mTwist = mapOf(2);
        const auto* mDamp = mapOf(3);
        const auto* mDrag = mapOf(4);
        const auto* mRoot = mapOf(5);
        const auto* mMass = mapOf(6);
        const auto* mStrength = mapOf(7);
        parallelRange(
            0, points,
            [&](std::size_t i) {
                // A map value replaces the setting; the two are not multiplied.
                const float st = mStretch ? clamp01((*mStretch)[i]) : s.stretchStiffness;
                stretchFactor_[i] = stepFactor(st, dt, 1.0f / 96.0f);
                stretchCompliance_[i] = (1.0f - clamp01(st)) * 2.0f / 3.0f * c;
                bendValue_[i] = mBend ? clamp01((*mBend)[i]) : s.bend;
                bendCompliance_[i] = complianceOf(bendValue_[i], c);
                twistCompliance_[i] = complianceOf(mTwist ? clamp01((*mTwist)[i]) : s.twist, c);
                dampFactor_[i] = std::exp(-20.0f * (mDamp ? std::max((*mDamp)[i], 0.0f) : s.damping) * dt);
                const float mass = mMass ? (*mMass)[i] : s.mass;
                const float drag = mDrag ? std::max((*mDrag)[i], 0.0f) : s.drag;
                // Mass divides the drag exponent, so a point of mass 2 is slowed as if it had half
                // the drag. The floor guards against a mass of 0.
                dragFactor_[i] = std::exp(-10.0f * drag * dt / std::max(mass, 0.001f));
                const float m = std::max(mRoot ? (*mRoot)[i] : s.rootStiffness, 0.0f);
                // A multiplier of 1 can reuse the pull computed in start.
                rootFactor_[i] =
                    m == 1.0f ? profilePull_[i] : stepFactor(clamp01(m * profile_[i]), iterDt, 1.0f / 24.0f);
                strength_[i] = clamp01(mStrength ? (*mStrength)[i] : s.strength);
                rawInvMass_[i] = 1.0f / std::max(mass, 0.001f);
                // Strength 0 pins the point to its animated pose through a zero inverse mass.
                // rawInvMass_ keeps the real mass for the turning of its segment.
                invMass_[i] = strength_[i] > 0.0f ? rawInvMass_[i] : 0.0f;
            },
            4096);
        // Done after the parallel loop because a shared flag written from several threads would be
        // a data race.
        for (float v : strength_) partialStrength_ = partialStrength_ || (v > 0.0f && v < 1.0f);
        // Points into the member arrays, so they must not be resized before the last substep is
        // done.
        table =
            PointParams{stretchCompliance_.data(), bendValue_.data(),  bendCompliance_.data(), twistCompliance_.data(),
                        dampFactor_.data(),        dragFactor_.data(), invMass_.data(),        rawInvMass_.data()};
    }
    if (partialStrength_) {
        animatedTargets_.resize(points);
        outputPositions_.resize(points);
    } else {
        // An empty outputPositions_ tells guides to return the simulated positions directly.
        animatedTargets_.clear();
        outputPositions_.clear();
    }

    // Colliders.
    const float o = s.collisionOffset;
    // The surfaces are shared by all guides, so their band follows the longest one; the bands set
    // per guide below cannot exceed it. A longest guide of 10 with an offset of 0.1 gives a band
    // of 5.
    const float band = std::max(maxGuideLength_ * 0.5f, 2.0f * o);
    const float reach = std::max(o, band) * 1.001f + 1e-6f;
    CollisionSurface scalpCollider, restCollider;
    bool hasScalp = false, hasRest = false;
    if (s.collideScalp && scalp && !scalp->triangles.empty()) {
        if (restScalp_) {
            restCollider = makeCollisionSurface(restScalp_, o, band, reach, {});
            hasRest = restCollider.mesh != nullptr;
        }
        scalpCollider = makeCollisionSurface(inputs.scalp, o, band, reach, {});
        hasScalp = scalpCollider.mesh != nullptr;
    }
    std::vector<CollisionSurface> working;
    std::vector<float> colliderFriction;
    std::vector<MovingCollider> moving;
    for (std::size_t i = 0; i < inputs.colliders.size(); ++i) {
        std::shared_ptr<const ScalpMesh> mesh = inputs.colliders[i];
        if (!mesh) continue;
        // Colliders are paired by their place in the list, so reordering the inputs breaks the
        // link to the previous pose.
        const std::shared_ptr<const ScalpMesh> before = i < previousColliders_.size() ? previousColliders_[i] : nullptr;
        // Only a mesh of equal topology can be blended point by point. Any other change takes
        // effect at once, from the first substep.
        const bool moves = before && before != mesh && before->points.size() == mesh->points.size() &&
                           before->topologyHash == mesh->topologyHash && !samePoints(*before, *mesh);
        if (moves && !mesh->hasRest()) {
            // The input mesh is const and may be shared, so the rest points are set on a copy.
            auto rested = std::make_shared<ScalpMesh>(*mesh);
            rested->setRestPoints(mesh->points);
            mesh = rested;
        }
        CollisionSurface surface = makeCollisionSurface(mesh, o, band, reach, {});
        if (!surface.mesh) continue;
        // A missing or negative entry means the general friction setting.
        const float f = i < inputs.colliderFriction.size() && inputs.colliderFriction[i] >= 0.0f
                            ? stepFactor(inputs.colliderFriction[i], dt, 1.0f / 96.0f)
                            : frictionFactor;
        // Must come before the push below, as the size of working is then the index this surface
        // is about to get.
        if (moves) moving.push_back(MovingCollider{working.size(), before, mesh, surface});
        working.push_back(surface);
        colliderFriction.push_back(f);
    }
    warm(scalpCollider);
    warm(restCollider);
    for (const CollisionSurface& surface : working) warm(surface);
    // integrateGuide queries this mesh from several threads, so it gets the same early index
    // build.
    if (k.waterSurface) k.waterSurface->closestPoint(k.waterSurface->points.front());

    // Batches of up to four guides of one point count.
    std::vector<std::pair<std::size_t, std::size_t>> batches;  // first guide, count
    // Only neighbours are grouped, since the order of guides is kept. Point counts 5, 5, 5, 5, 5,
    // 3 give batches of 4, 1 and 1. Guides with fewer than two points stay alone, as they have no
    // segment to solve.
    for (std::size_t g = 0; g < n;) {
        const uint64_t m = pointOffsets_[g + 1] - pointOffsets_[g];
        std::size_t count = 1;
        if (m >= 2)
            while (count < 4 && g + count < n && pointOffsets_[g + count + 1] - pointOffsets_[g + count] == m) ++count;
        batches.emplace_back(g, count);
        g += count;
    }
    const bool restMode = hasRest && restRootValid_.size() == n;
    // Holds pointers to the live arrays, so each substep's repulsion and volume see the positions
    // just finished.
    const SpreadPoints spread{&positions_, &velocities_, &pointOffsets_, &guideOfPoint_,
                              perPointParams_ ? &invMass_ : nullptr};
    // frame_ grows inside the loop, so the time below is counted from this fixed start.
    const int32_t startFrame = frame_;
    for (int64_t step = 1; step <= total; ++step) {
        // The fractions span the whole request, not one frame: with 2 frames of 4 substeps, step 3
        // goes from 0.25 to 0.375 of the way to the new inputs.
        const float t0 = static_cast<float>(static_cast<double>(step - 1) / static_cast<double>(total));
        const float t1 = static_cast<float>(static_cast<double>(step) / static_cast<double>(total));
        const double time =
            frameToSeconds(static_cast<double>(startFrame) + static_cast<double>(step) / substeps, framesPerSecond_);
        const bool frameEnd = step % substeps == 0;
        // Colliders move before the batches start, which then only read working.
        if (!moving.empty()) {
            const float x = step == total ? 1.0f : t1;
            for (MovingCollider& mc : moving) {
                // The last substep uses the surface built from the input itself, so no blend
                // rounding remains at the end.
                if (x >= 1.0f) {
                    working[mc.index] = mc.final;
                    continue;
                }
                std::vector<Vec3f> pts(mc.to->points.size());
                parallelRange(
                    0, pts.size(),
                    [&](std::size_t i) { pts[i] = mc.from->points[i] + (mc.to->points[i] - mc.from->points[i]) * x; },
                    8192);
                auto mesh = std::make_shared<const ScalpMesh>(mc.to->withPoints(std::move(pts)));
                CollisionSurface surface = makeCollisionSurface(mesh, o, band, reach, {});
                // If no surface can be built for this pose, the one from the substep before stays
                // in use.
                if (surface.mesh) {
                    warm(surface);
                    working[mc.index] = surface;
                }
            }
        }
        auto runBatch = [&](std::size_t b) {
            // Kept per thread so that the lane vectors reuse their memory from batch to batch. The
            // rods point into these lanes, which is why a lane must stay untouched until its guide
            // is finished.
            thread_local std::vector<IntegratedLane> lanes(4);
            RodLane rods[4];
            std::size_t active[4];
            std::size_t used = 0;
            const auto [firstGuide, count] = batches[b];
            for (std::size_t q = 0; q < count; ++q) {
                const std::size_t g = firstGuide + q;
                const std::size_t e = static_cast<std::size_t>(pointOffsets_[g]);
                IntegrateGuide ig;
                ig.first = e;
                ig.count = static_cast<std::size_t>(pointOffsets_[g + 1]) - e;
                ig.guideLength = guideLengths_[g];
                ig.previousRoot = previousFrames_.roots[g];
                ig.currentRoot = currentFrames_.roots[g];
                ig.previousLocal = previousFrames_.localPoints.data() + e;
                ig.currentLocal = currentFrames_.localPoints.data() + e;
                ig.restLengths = currentFrames_.restLengths.data() + e;
                ig.lengthWeights = currentFrames_.lengthWeights.data() + e;
                ig.restGravity = restGravity_.empty() ? nullptr : &restGravity_[g];
                ig.positions = positions_.data() + e;
                ig.velocities = velocities_.data() + e;
                ig.orientations = orientations_.data() + e;
                ig.wetness = wetness_.empty() ? nullptr : wetness_.data() + e;
                ig.animatedTargets = partialStrength_ ? animatedTargets_.data() + e : nullptr;
                IntegratedLane& lane = lanes[used];
                // A guide with fewer than two points is already done here. It takes no lane, so
                // the next guide reuses the slot, and active records which guide each lane holds.
                if (!integrateGuide(ig, k, table, t0, t1, time, frameEnd, lane)) continue;
                RodLane& rod = rods[used];
                rod.positions = lane.predicted.data();
                rod.targets = lane.targets.data();
                rod.orientations = orientations_.data() + e;
                rod.rootRotation = lane.rootFrame.rotation;
                rod.restDarboux = currentFrames_.restDarboux.data() + e;
                rod.segments = lane.segments.data();
                rod.rootFactors = (perPointParams_ ? rootFactor_.data() : profilePull_.data()) + e;
                rod.count = ig.count;
                active[used++] = g;
            }
            solveRods(rods, used, s.iterations);
            for (std::size_t q = 0; q < used; ++q) {
                const std::size_t g = active[q];
                const std::size_t e = static_cast<std::size_t>(pointOffsets_[g]);
                IntegratedLane& lane = lanes[q];
                const std::size_t m = lane.predicted.size();
                thread_local std::vector<Vec3f> start;
                // Copied after integrateGuide, so it includes the carried motion, and before the
                // finish, whose position pointer refers to the same storage.
                start.assign(positions_.begin() + static_cast<std::ptrdiff_t>(e),
                             positions_.begin() + static_cast<std::ptrdiff_t>(e + m));
                FinishGuide fg;
                fg.count = m;
                fg.predicted = lane.predicted.data();
                fg.start = start.data();
                fg.restLengths = currentFrames_.restLengths.data() + e;
                fg.orientations = orientations_.data() + e;
                fg.stretch = perPointParams_ ? stretchFactor_.data() + e : nullptr;
                fg.invMass = perPointParams_ ? invMass_.data() + e : nullptr;
                fg.stretchFactor = stretchFactor;
                fg.corrections = &lane.corrections;
                fg.positions = positions_.data() + e;
                fg.velocities = velocities_.data() + e;
                FinishCollision fc;
                fc.rootFrame = lane.rootFrame;
                fc.frictionFactor = frictionFactor;
                fc.offset = o;
                fc.band = std::max(guideLengths_[g] * 0.5f, 2.0f * o);
                fc.reach = std::max(fc.band, o) * 1.001f + 1e-6f;
                fc.dt = dt;
                // A guide with a valid rest frame collides with the scalp in its rest pose,
                // through its root frame; the others use the posed scalp if there is one.
                if (restMode && restRootValid_[g]) {
                    fc.restScalp = &restCollider;
                    fc.restRoot = restRootFrames_[g];
                } else if (hasScalp) {
                    fc.scalp = &scalpCollider;
                    fc.scalpCursor = scalpCollider.cursorAt(roots_[g], positions_[e]);
                }
                for (std::size_t ci = 0; ci < working.size(); ++ci)
                    fc.colliders.push_back(FinishCollider{&working[ci], colliderFriction[ci]});
                finishGuide(fg, fc);
                // Single points have no lane and got their target inside integrateGuide.
                if (frameEnd && partialStrength_)
                    for (std::size_t j = 0; j < m; ++j) animatedTargets_[e + j] = lane.targets[j];
            }
        };
        // For this few batches the work stays on the calling thread.
        if (batches.size() <= 4) {
            for (std::size_t b = 0; b < batches.size(); ++b) runBatch(b);
        } else {
            parallelRange(0, batches.size(), runBatch, 4);
        }
        // Both passes relate points of different guides, so they must wait until each batch has
        // written its positions.
        applyRepulsion(spread, s.repulsionRadius, repulsionFactor, dt);
        applyVolume(spread, volume_, s.volumeCellSize, volumeFactor, dt);
        if (frameEnd && partialStrength_) {
            parallelRange(
                0, points,
                [&](std::size_t i) {
                    // Blends the output only; positions_ stays as simulated, so the next substep
                    // does not start from the blended shape. Strength 0.25 lies a quarter of the
                    // way from the animated to the simulated point.
                    outputPositions_[i] =
                        strength_[i] >= 1.0f
                            ? positions_[i]
                            : animatedTargets_[i] + (positions_[i] - animatedTargets_[i]) * strength_[i];
                },
                4096);
        }
        // The counter and the blended output are updated before the callback, so a call to guides
        // from inside it returns this frame's shape.
        if (frameEnd) {
            ++frame_;
            if (onFrame) onFrame(static_cast<int32_t>(step / substeps));
        }
    }
    // The new inputs become the start of the next step's blend, for the frames as for the
    // colliders.
    previousFrames_ = std::move(currentFrames_);
    currentFrames_ = GuideFrames();
    previousColliders_ = inputs.colliders;
    // Kept for guides and for the scalp cursor of the next step, which still starts from the old
    // roots.
    for (std::size_t g = 0; g < n; ++g) roots_[g] = inputs.guides->guides[g].root;
}

// Builds a new set on each call, so the caller's result does not change when the simulation goes
// on. The parallel loop writes to separate guides, which are allocated beforehand.
std::shared_ptr<GuideSet> GuideSolver::guides() const {
    auto out = std::make_shared<GuideSet>();
    const std::size_t n = guideIds_.size();
    out->guides.resize(n);
    const std::vector<Vec3f>& source = outputPositions_.empty() ? positions_ : outputPositions_;
    parallelRange(
        0, n,
        [&](std::size_t g) {
            Guide& guide = out->guides[g];
            guide.id = guideIds_[g];
            guide.root = roots_[g];
            const auto b = static_cast<std::ptrdiff_t>(pointOffsets_[g]);
            const auto e = static_cast<std::ptrdiff_t>(pointOffsets_[g + 1]);
            guide.points.assign(source.begin() + b, source.begin() + e);
            if (!wetness_.empty())
                guide.pointAttributes["wetness"] = std::vector<float>(wetness_.begin() + b, wetness_.begin() + e);
        },
        256);
    return out;
}

}  // namespace quorvane
