/*
 * Works out how far a scalp lags behind its own motion, as if each vertex hung on a damped spring.
 * jiggleHistoryFrames picks the earlier positions, newest first, and jiggleSpringWeights gives one
 * weight per age. Because the spring is linear, the lag is then a weighted sum over those frames:
 * of position differences in jiggleVertexOffset and of rotations in jiggleTriangleTurn.
 * jiggleScalpMotion runs these steps in that order. Throughout, weights[k] belongs to frames[k -
 * 1], the frame k steps back, and no state is kept between calls.
 */
#include <quorvane/motion/jiggle_motion.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/graph/scalp_history_query.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct State {
    double x;
    double v;
};

// One Runge-Kutta step of x'' = -w^2 x - 2 z w x'.
State rungeKutta(State s, double h, double w, double z) {
    // The returned State holds derivatives: its x is the velocity and its v the acceleration.
    auto f = [&](const State& q) { return State{q.v, -w * w * q.x - 2.0 * z * w * q.v}; };
    const State k1 = f(s);
    const State k2 = f(State{s.x + 0.5 * h * k1.x, s.v + 0.5 * h * k1.v});
    const State k3 = f(State{s.x + 0.5 * h * k2.x, s.v + 0.5 * h * k2.v});
    const State k4 = f(State{s.x + h * k3.x, s.v + h * k3.v});
    return State{s.x + h / 6.0 * (k1.x + 2.0 * k2.x + 2.0 * k3.x + k4.x),
                 s.v + h / 6.0 * (k1.v + 2.0 * k2.v + 2.0 * k3.v + k4.v)};
}

State integrateFrame(State s, double step, double w, double z) {
    // At 24 frames per second and 2 Hz, w is 12.57 and h is 0.00065, so w * h is about 0.008 per
    // substep.
    const double h = step / 64.0;
    for (int i = 0; i < 64; ++i) s = rungeKutta(s, h, w, z);
    return s;
}

// Exact comparison: a change in the last bit counts as motion, and a NaN never matches.
bool samePoint(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool cornersValid(const ScalpMesh& scalp, int32_t c) {
    return c >= 0 && static_cast<std::size_t>(c) < scalp.points.size();
}

}  // namespace

// The result points into history and scalp, so both must outlive it. Entry k - 1 is the frame k
// steps back, and every entry has as many points as the scalp, which lets the later sums index it
// unchecked.
std::vector<const std::vector<Vec3f>*> jiggleHistoryFrames(const ParamSet& params, const ScalpHistory& history,
                                                           const ScalpMesh& scalp, double frame, double rate) {
    const int64_t count = std::clamp<int64_t>(params.getInt("history", 12), 1, 48);
    const double loopStart = static_cast<double>(params.getInt("loopStart", 1));
    const double loopEnd = static_cast<double>(params.getInt("loopEnd", 49));
    const bool looping = params.getBool("loop", false) && loopStart < loopEnd;
    const std::size_t regular = history.regularFrameCount();
    std::vector<const std::vector<Vec3f>*> out;
    for (int64_t k = 1; k <= count; ++k) {
        const std::vector<Vec3f>* candidate =
            static_cast<std::size_t>(k) <= regular ? &history.frames[static_cast<std::size_t>(k - 1)] : nullptr;
        if (looping) {
            // At frame 3 with a loop from 1 to 49, k = 1 gives frame 2 and d = 1, a regular frame.
            // k = 3 asks for frame 0, which wraps to 48; d = -45 is outside the regular range, so
            // that frame is looked up by time.
            const double u = loopedFrame(frame - static_cast<double>(k), frame, loopStart, loopEnd);
            const double d = frame - u;
            const double v = std::round(d);
            candidate = nullptr;
            if (std::fabs(d - v) < 0.001 && v >= 0.0 && v <= static_cast<double>(regular)) {
                // A wrap can land on the current frame itself: at frame 2 in a loop from 1 to 3, k
                // = 2 does. Its positions are the scalp's own, not part of the history.
                candidate = v == 0.0 ? &scalp.points : &history.frames[static_cast<std::size_t>(v) - 1];
            } else {
                if (history.times.empty()) break;
                const double seconds = frameToSeconds(u, rate);
                for (std::size_t i = 0; i < history.times.size(); ++i) {
                    if (std::fabs(history.times[i] - seconds) < 1e-4) {
                        // The extra frames are stored behind the regular ones, and times[i]
                        // belongs to extra frame i.
                        candidate = &history.frames[regular + i];
                        break;
                    }
                }
            }
        }
        // A gap ends the list instead of being skipped, because the weights assume entries exactly
        // one frame apart.
        if (!candidate || candidate->size() != scalp.points.size()) break;
        out.push_back(candidate);
    }
    return out;
}

// w[k] is the present lag caused by an anchor that stood at 1 k frames ago and at 0 in every other
// frame. w[0] stays 0, as does the whole result for n <= 0. The step must not be zero, since
// slopes are divided by it.
std::vector<double> jiggleSpringWeights(int32_t n, double step, double frequency, double damping) {
    const std::size_t count = static_cast<std::size_t>(std::max(n, 0));
    std::vector<double> w(count + 1, 0.0);
    const double omega = kTwoPi * frequency;
    // One frame's result from a unit offset and from a unit velocity. Any state x, v ends the
    // frame at x * a + v * b, so the integration runs twice in all and not for every k and frame.
    const State a = integrateFrame(State{1.0, 0.0}, step, omega, damping);
    const State b = integrateFrame(State{0.0, 1.0}, step, omega, damping);
    std::vector<double> y(count + 1);
    for (std::size_t k = 1; k <= count; ++k) {
        std::fill(y.begin(), y.end(), 0.0);
        // y runs from oldest to newest, with the present at index count.
        y[count - k] = 1.0;
        double x = 0.0, v = 0.0;
        // Starting with the first segment's slope means the mass begins by moving along with the
        // anchor, so j = 0 adds no kick.
        double m = (y[1] - y[0]) / step;
        for (std::size_t j = 0; j < count; ++j) {
            const double s = (y[j + 1] - y[j]) / step;
            // x and v are relative to the anchor, so when its slope rises the relative velocity
            // drops by the same amount. With n = 2, k = 1 and a step of 1/24, y is 0, 1, 0: the
            // slope goes from 24 to -24, v becomes 48 and w[1] is 48 * b.x.
            v = v - (s - m);
            const double nx = a.x * x + b.x * v;
            const double nv = a.v * x + b.v * v;
            x = nx;
            v = nv;
            m = s;
        }
        w[k] = x;
    }
    return w;
}

Vec3f jiggleVertexOffset(const std::vector<const std::vector<Vec3f>*>& frames, const ScalpMesh& scalp,
                         const std::vector<double>& weights, std::size_t a) {
    const Vec3f p = scalp.points[a];
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (std::size_t k = 1; k <= frames.size() && k < weights.size(); ++k) {
        // Index a must be valid in every frame; jiggleHistoryFrames sees to that by matching point
        // counts.
        const Vec3f q = (*frames[k - 1])[a];
        if (samePoint(q, p)) continue;
        sx += weights[k] * (static_cast<double>(q.x) - p.x);
        sy += weights[k] * (static_cast<double>(q.y) - p.y);
        sz += weights[k] * (static_cast<double>(q.z) - p.z);
    }
    return Vec3f(static_cast<float>(sx), static_cast<float>(sy), static_cast<float>(sz));
}

// Writes an orthonormal right-handed frame as the columns of a row-major matrix: first edge,
// normal x edge, normal. Edges (2, 0, 0) and (0, 3, 0) give the identity. On failure out is left
// untouched.
bool triangleFrame(const Vec3f& p0, const Vec3f& p1, const Vec3f& p2, Matrix3d& out) {
    const double e1[3] = {static_cast<double>(p1.x) - p0.x, static_cast<double>(p1.y) - p0.y,
                          static_cast<double>(p1.z) - p0.z};
    const double e2[3] = {static_cast<double>(p2.x) - p0.x, static_cast<double>(p2.y) - p0.y,
                          static_cast<double>(p2.z) - p0.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double el = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    // nl is twice the triangle's area. The negated tests also turn away NaN.
    if (!(nl >= 1e-12) || !(el >= 1e-12)) return false;
    const double t[3] = {e1[0] / el, e1[1] / el, e1[2] / el};
    const double nn[3] = {n[0] / nl, n[1] / nl, n[2] / nl};
    const double b[3] = {nn[1] * t[2] - nn[2] * t[1], nn[2] * t[0] - nn[0] * t[2], nn[0] * t[1] - nn[1] * t[0]};
    for (int i = 0; i < 3; ++i) {
        out[3 * i + 0] = t[i];
        out[3 * i + 1] = b[i];
        out[3 * i + 2] = nn[i];
    }
    return true;
}

// Sums weights[k] * (Rk * transpose(R) - I), where R is the present frame of the triangle and Rk
// the one k steps back. The result is a weighted deviation from the identity, not a rotation.
// Returns false, with out untouched, if no earlier frame contributes.
bool jiggleTriangleTurn(const std::vector<const std::vector<Vec3f>*>& frames, const ScalpMesh& scalp,
                        const std::vector<double>& weights, int32_t c0, int32_t c1, int32_t c2, Matrix3d& out) {
    if (!cornersValid(scalp, c0) || !cornersValid(scalp, c1) || !cornersValid(scalp, c2)) return false;
    const Vec3f& p0 = scalp.points[c0];
    const Vec3f& p1 = scalp.points[c1];
    const Vec3f& p2 = scalp.points[c2];
    Matrix3d r;
    if (!triangleFrame(p0, p1, p2, r)) return false;
    Matrix3d sum{};
    bool added = false;
    for (std::size_t k = 1; k <= frames.size() && k < weights.size(); ++k) {
        const std::vector<Vec3f>& f = *frames[k - 1];
        if (samePoint(f[c0], p0) && samePoint(f[c1], p1) && samePoint(f[c2], p2)) continue;
        Matrix3d rk;
        // A frame in which the triangle is degenerate is left out alone; the other frames still
        // count.
        if (!triangleFrame(f[c0], f[c1], f[c2], rk)) continue;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double m = rk[3 * i] * r[3 * j] + rk[3 * i + 1] * r[3 * j + 1] + rk[3 * i + 2] * r[3 * j + 2];
                sum[3 * i + j] += weights[k] * (m - (i == j ? 1.0 : 0.0));
            }
        }
        added = true;
    }
    if (!added) return false;
    out = sum;
    return true;
}

void jiggleScalpMotion(const ParamSet& params, const JiggleMotionInputs& inputs, const std::vector<uint8_t>& mask,
                       JiggleScalpMotion& out) {
    out = JiggleScalpMotion();
    // out has already been reset, so a return here leaves it empty and not with an earlier call's
    // values. The negated test also stops a NaN step.
    if (!inputs.scalp || !inputs.history || !(inputs.history->frameSeconds > 0.0)) return;
    const ScalpMesh& scalp = *inputs.scalp;
    const auto frames = jiggleHistoryFrames(params, *inputs.history, scalp, inputs.frame, inputs.framesPerSecond);
    out.frameCount = static_cast<int64_t>(frames.size());
    // The weights are built for the number of frames found, not the number asked for: the spring
    // starts at the oldest frame, so the last two weights depend on where the history ends.
    const std::vector<double> weights =
        jiggleSpringWeights(static_cast<int32_t>(frames.size()), inputs.history->frameSeconds,
                            params.getNumber("frequency", 0.0), params.getNumber("damping", 0.0));
    const std::size_t triangleCount = scalp.triangles.size();
    std::vector<uint32_t> triangles;
    std::vector<uint8_t> vertexMarks(scalp.points.size(), 0);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        // An empty mask selects every triangle; a mask that is too short leaves the triangles
        // beyond its end unselected.
        if (!mask.empty() && (t >= mask.size() || mask[t] == 0)) continue;
        triangles.push_back(static_cast<uint32_t>(t));
        for (int32_t c : scalp.triangles[t])
            if (cornersValid(scalp, c)) vertexMarks[static_cast<std::size_t>(c)] = 1;
    }
    out.vertexOffsets.assign(scalp.points.size(), Vec3f(0.0f, 0.0f, 0.0f));
    // Each index writes only its own element, so the ranges need no locking. The same holds for
    // the turns below, where triangles lists each t once.
    parallelRange(
        0, scalp.points.size(),
        [&](std::size_t a) {
            if (vertexMarks[a]) out.vertexOffsets[a] = jiggleVertexOffset(frames, scalp, weights, a);
        },
        1024);
    out.triangleTurns.assign(triangleCount, Matrix3d{});
    out.triangleHasTurn.assign(triangleCount, 0);
    parallelRange(
        0, triangles.size(),
        [&](std::size_t i) {
            const uint32_t t = triangles[i];
            const auto& tri = scalp.triangles[t];
            out.triangleHasTurn[t] =
                jiggleTriangleTurn(frames, scalp, weights, tri[0], tri[1], tri[2], out.triangleTurns[t]) ? 1 : 0;
        },
        256);
}

// Runs the same selection as jiggleScalpMotion, so it reports where the usable history stops and
// not the "history" parameter.
int64_t jiggleHistoryDepth(const ParamSet& params, const JiggleMotionInputs& inputs) {
    if (!inputs.scalp || !inputs.history) return 0;
    return static_cast<int64_t>(
        jiggleHistoryFrames(params, *inputs.history, *inputs.scalp, inputs.frame, inputs.framesPerSecond).size());
}

}  // namespace quorvane
