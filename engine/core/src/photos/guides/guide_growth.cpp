/*
 * Traces a hair strand from a scalp root through space, one short step at a time, using the line
 * directions seen in several images. Each view turns its image line into a plane through the
 * camera, and sampleViews sums the plane normals into a 3x3 cost matrix. growGuide adds its priors
 * to that matrix and takes the cheapest direction from smallestEigenvector, which limitTurn then
 * bounds. The new point is pushed off the scalp and occluders and kept inside the shell before the
 * next sample is taken there. hintAgreement scores a finished polyline against directed hints,
 * which the unsigned line evidence cannot do.
 */
#include <quorvane/photos/reference_growth.h>

#include "photos/views/view_visibility.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Far beyond any guide's step count; keeps a tiny step from an endless budget.
constexpr int64_t kMostSteps = 1000000;

Vec3f toFloat(const Vec3d& v) { return Vec3f(float(v.x), float(v.y), float(v.z)); }

// Raises the cost t'Mt of a unit direction t by k times the squared dot product of n and t. A
// positive k makes directions along n expensive, a negative k makes them cheap. M is row-major and
// stays symmetric, which smallestEigenvector needs.
void addOuter(double M[9], const Vec3f& n, double k) {
    const double v[3] = {n.x, n.y, n.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[3 * r + c] += k * v[r] * v[c];
}

// Raises the cost of every unit direction by the same k. Paired with addOuter(M, g, -k) it leaves
// k * (1 - dot(g, t)^2): zero along g, k across it, so the pair acts as a pull towards the line g.
void addIdentity(double M[9], double k) {
    M[0] += k;
    M[4] += k;
    M[8] += k;
}

double quadratic(const double M[9], const Vec3f& t) {
    const double v[3] = {t.x, t.y, t.z};
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += v[r] * M[3 * r + c] * v[c];
    return sum;
}

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// A unit vector across n. The helper axis switches to y once n is nearly along x: for n = (1, 0,
// 0) a cross product with x would be zero and could not be normalized.
Vec3f sideAxis(const Vec3f& n) {
    const Vec3f a = std::fabs(n.x) < 0.9f ? Vec3f(1.0f, 0.0f, 0.0f) : Vec3f(0.0f, 1.0f, 0.0f);
    return cross(n, a).normalized();
}

// One view's evidence for one point; the mirrored point's plane normal is
// carried back to the point's side.
void addView(const ReferenceGrowthContext& context, const PreparedView& view, const Vec3f& q, bool mirrored,
             ViewSample& s) {
    ViewPixel at;
    if (!visibleIn(view, q, at)) return;
    ++s.seen;
    // Each visible sample raises seen and then exactly one of outside and inHair, and growGuide
    // weighs those two against each other.
    if (sampleImage(view.grownMask, float(at.u), float(at.v), 0) < 0.5f) {
        ++s.outside;
        return;
    }
    ++s.inHair;
    if (!view.field) return;
    float dx = 1.0f, dy = 0.0f, c = 0.0f;
    // The field may have another resolution than the view, so the pixel is rescaled: u = 800 in a
    // view 2000 wide lands at 200 in a field 500 wide.
    const float fu = float(view.field->width) * float(at.u) / float(view.width);
    const float fv = float(view.field->height) * float(at.v) / float(view.height);
    if (!view.field->sample(fu, fv, dx, dy, c)) return;
    const Vec3f X = toFloat(view.camera.rotation.column(0)), Y = toFloat(view.camera.rotation.column(1));
    const Vec3f d = dx * X - dy * Y;
    const Vec3f r = (q - toFloat(view.camera.position)).normalized();
    // The viewing ray and the image line span a plane, and any strand direction in it projects to
    // that same line. One view therefore rules out only the direction n. The sign of the line does
    // not matter, as addOuter squares it away.
    Vec3f n = cross(r, d).normalized();
    if (mirrored) n = context.symmetry.mirrorDirection(q, n).normalized();
    if (c > 0.0f) {
        const double k = double(c) * double(context.settings ? context.settings->orientation_weight : 1.0f);
        addOuter(s.M, n, k);
        s.w += k;
    }
}

}  // namespace

// With active symmetry each view is asked twice, so seen can reach twice the number of views. The
// normals have unit length, so the trace of M equals w up to rounding; growGuide's start score
// relies on that balance.
ViewSample sampleViews(const ReferenceGrowthContext& context, const Vec3f& point) {
    ViewSample s;
    const bool mirror = context.symmetry.active();
    const Vec3f other = mirror ? context.symmetry.mirrorPoint(point) : point;
    for (const PreparedView& view : *context.views) {
        addView(context, view, point, false, s);
        if (mirror) addView(context, view, other, true, s);
    }
    return s;
}

bool hairSeenAt(const ReferenceGrowthContext& context, const Vec3f& point) {
    const bool mirror = context.symmetry.active();
    const Vec3f other = mirror ? context.symmetry.mirrorPoint(point) : point;
    for (const PreparedView& view : *context.views) {
        for (int k = 0; k < (mirror ? 2 : 1); ++k) {
            ViewPixel at;
            if (visibleIn(view, k ? other : point, at) &&
                sampleImage(view.coreMask, float(at.u), float(at.v), 0) >= 0.5f)
                return true;
        }
    }
    return false;
}

// Returns -1 when the point is not visible, 0 when it is outside the chosen mask and 1 when it is
// inside. A result of 1 with strength 0 means hair without a usable direction. planeNormal is
// written only when the field gave a sample, so the caller must preset it.
int sampleView(const PreparedView& view, const Vec3f& point, bool grownMask, float& dx, float& dy, float& strength,
               Vec3f* planeNormal) {
    dx = 1.0f;
    dy = 0.0f;
    strength = 0.0f;
    ViewPixel at;
    if (!visibleIn(view, point, at)) return -1;
    if (sampleImage(grownMask ? view.grownMask : view.mask, float(at.u), float(at.v), 0) < 0.5f) return 0;
    if (!view.field) return 1;
    const float fu = float(view.field->width) * float(at.u) / float(view.width);
    const float fv = float(view.field->height) * float(at.v) / float(view.height);
    if (!view.field->sample(fu, fv, dx, dy, strength)) {
        dx = 1.0f;
        dy = 0.0f;
        strength = 0.0f;
        return 1;
    }
    if (planeNormal) {
        const Vec3f d = dx * toFloat(view.camera.rotation.column(0)) - dy * toFloat(view.camera.rotation.column(1));
        *planeNormal = cross((point - toFloat(view.camera.position)).normalized(), d).normalized();
    }
    return 1;
}

// Expects unit vectors. The dot product is clamped because rounding can push it just past 1, where
// acos gives NaN. With a limit of 30 degrees, a wanted turn of 50 is cut to 30 in the same plane.
Vec3f limitTurn(const Vec3f& from, const Vec3f& to, float maxAngle) {
    const float angle = std::acos(std::min(std::max(dot(from, to), -1.0f), 1.0f));
    if (angle <= maxAngle) return to;
    Vec3f k = cross(from, to);
    // Opposite vectors define no rotation axis, so the old direction is kept.
    if (k.length() < 1e-8f) return from;
    k = k.normalized();
    const float c = std::cos(maxAngle), s = std::sin(maxAngle);
    return (from * c + cross(k, from) * s + k * (dot(k, from) * (1.0f - c))).normalized();
}

// Jacobi iteration for a symmetric matrix: plane rotations drive the off-diagonal entries to zero,
// the diagonal becomes the eigenvalues and the columns of v the eigenvectors. The sign of the
// result is arbitrary, so callers must orient it. On equal eigenvalues the lowest column wins.
Vec3f smallestEigenvector(const double matrix[9]) {
    double a[3][3], v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = matrix[3 * r + c];
    for (int sweep = 0; sweep < 32; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (off < 1e-24) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (std::fabs(a[p][q]) < 1e-30) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // Taking the smaller root keeps the rotation within 45 degrees. For a diagonal of
                // 1, 1 and an off-diagonal of 0.5, theta is 0 and t is 1, and the diagonal becomes
                // 0.5 and 1.5.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 3; ++i)
        if (a[i][i] < a[best][best]) best = i;
    return Vec3f(float(v[0][best]), float(v[1][best]), float(v[2][best])).normalized();
}

// Called with +1 and -1 for the same root, it finds the same start line and walks it in opposite
// ways. The result has at least two points: the root and the point lifted off the skin by the
// offset.
GrownGuide growGuide(const ReferenceGrowthContext& context, const ReferenceRoot& root, int sign) {
    GrownGuide out;
    const ScalpMesh& scalp = *context.scalp;
    const ReferenceGuideSettings defaults;
    const ReferenceGuideSettings& settings = context.settings ? *context.settings : defaults;
    const Vec3f P = root.position, n = root.normal;
    const float h = context.offset, s = context.step, L = context.maxLength, head = context.head;
    Vec3f down = -(settings.up.normalized());
    const float sg = sign < 0 ? -1.0f : 1.0f;

    out.points.push_back(P);
    const Vec3f B = P + h * n;

    Vec3f t1 = down - n * dot(down, n);
    // Downhill along the skin. Where the normal is vertical the projection vanishes and any
    // tangent has to serve.
    t1 = t1.length() > 1e-4f ? t1.normalized() : sideAxis(n);
    const Vec3f t2 = cross(n, t1).normalized();

    // The start line that the views agree with best.
    const Vec3f Q = P + (h + s) * n;
    double bestScore = -1e30;
    double sumM[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    double sumW = 0.0;
    // Lines have no sign, so twelve steps of 15 degrees cover the half circle. Each line is
    // sampled at eleven points, five steps to either side of the root.
    for (int i = 0; i < 12; ++i) {
        const float angle = float(i * kPi / 12.0);
        const Vec3f l = std::cos(angle) * t1 + std::sin(angle) * t2;
        double score = 0.0, M[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, W = 0.0;
        for (int j = -5; j <= 5; ++j) {
            const ViewSample vs = sampleViews(context, Q + (float(j) * s) * l);
            // A view with weight c adds c when l lies in its plane and subtracts c when l is along
            // its normal; at 45 degrees it adds nothing.
            score += vs.w - 2.0 * quadratic(vs.M, l);
            for (int k = 0; k < 9; ++k) M[k] += vs.M[k];
            W += vs.w;
        }
        if (score > bestScore) {
            bestScore = score;
            std::copy(M, M + 9, sumM);
            sumW = W;
        }
    }
    double A[9];
    // The floor of 3.3 keeps weak evidence weak. With sumW = 1.1 the matrix is divided by 3.3, so
    // the priors below can outweigh it.
    const double scale = std::max(sumW, 0.3 * 11.0);
    for (int k = 0; k < 9; ++k) A[k] = sumM[k] / scale;
    // Leaving the tangent plane costs 1, and t1 is favoured slightly. Without any evidence the
    // costs are 1.05 along n, 0.05 along t2 and 0 along t1, so the guide starts downhill.
    addOuter(A, n, 1.0);
    addIdentity(A, 0.05);
    addOuter(A, t1, -0.05);
    Vec3f d0 = smallestEigenvector(A);
    d0 = d0 - n * dot(d0, n);
    d0 = d0.length() > 1e-4f ? d0.normalized() : t1;
    if (d0.length() < 0.5f) d0 = sideAxis(n);
    out.start = sg * d0;

    // Leaves the skin at 25 degrees above the tangent plane.
    Vec3f v = (std::tan(float(25.0 * kPi / 180.0)) * n + sg * d0).normalized();
    out.points.push_back(B);
    float length = h;

    // Pushes off surfaces change the step length, so the step count is bounded apart from the
    // length. For L = 8 and s = 0.5 the budget N is 18 and U is 4, so the fifth unseen step in a
    // row ends the guide.
    const double budget = std::ceil(double(L) / double(s)) + 2.0;
    const int64_t N = budget >= double(kMostSteps) ? kMostSteps : (budget > 0.0 ? int64_t(budget) : 0);
    const int64_t U = std::max<int64_t>(3, N / 4);
    int64_t unseenRun = 0, seenSteps = 0, steps = 0;
    double confidenceSum = 0.0;
    Vec3f p = B;
    const float maxTurn = float(30.0 * kPi / 180.0);
    const std::vector<std::shared_ptr<const ScalpMesh>>& occluders = settings.occluders;
    while (steps < N) {
        const ViewSample S = sampleViews(context, p);
        // A tie counts as having left the hair. A point no view sees has outside = 0 and goes on
        // to the unseen branch instead.
        if (S.outside > 0 && S.outside >= S.inHair) {
            out.stop = "mask";
            break;
        }
        const SurfacePoint cp = scalp.closestPoint(p);
        const Vec3f m = cp.normal;
        const Vec3f e = p - cp.position;
        const float dist = e.length();
        Vec3f a = dist > 1e-6f ? e / dist : m;
        // Below the surface the offset points inward, so the normal replaces it and a keeps
        // pointing away from the scalp.
        if (dot(a, m) < 0.0f) a = m;
        Vec3f next;
        if (S.seen > 0) {
            unseenRun = 0;
            ++seenSteps;
            confidenceSum += std::min(S.w, 1.0);
            double M[9];
            std::copy(S.M, S.M + 9, M);
            addIdentity(M, settings.continuity_prior);
            addOuter(M, v, -double(settings.continuity_prior));
            const float nearSkin = clamp01(1.0f - dist / (0.1f * head));
            // Cost for moving along a, which keeps the strand following the skin. It fades out at
            // a tenth of the head size and ramps up over the first three step lengths, so that the
            // guide can first lift off.
            const float f = nearSkin * clamp01(length / (3.0f * s)) * context.surfacePrior;
            addOuter(M, a, f);
            if (context.gravityPrior > 0.0f) {
                // Near the skin the part of gravity along a is removed, so hair slides over the
                // scalp rather than being pulled into it.
                const Vec3f gv = down - (dot(down, a) * nearSkin) * a;
                if (gv.length() > 0.1f) {
                    const Vec3f g = gv / gv.length();
                    addIdentity(M, context.gravityPrior);
                    addOuter(M, g, -double(context.gravityPrior));
                }
            }
            next = smallestEigenvector(M);
            // An eigenvector has no sign; without this flip the strand could turn back on itself.
            if (dot(next, v) < 0.0f) next = -next;
        } else {
            if (++unseenRun > U) {
                out.stop = "unseen";
                break;
            }
            next = (v + 0.05f * down).normalized();
        }
        const Vec3f dir = limitTurn(v, next, maxTurn);
        Vec3f q = p + s * dir;
        const SurfacePoint cq = scalp.closestPoint(q, 4.0f * h + s);
        if (cq.root.face >= 0) {
            const float height = dot(q - cq.position, cq.normal);
            if (height < h) q = q + (h - height) * cq.normal;
        }
        for (std::size_t k = 0; k < occluders.size() && k < context.occluderSigns.size(); ++k) {
            if (!occluders[k] || context.occluderSigns[k] == 0) continue;
            const SurfacePoint co = occluders[k]->closestPoint(q, 4.0f * h + s);
            if (co.root.face < 0) continue;
            // The sign turns the mesh normal outward, so the push leads out of the occluder even
            // when its normals point inward.
            const Vec3f normal = co.normal * float(context.occluderSigns[k]);
            const float height = dot(q - co.position, normal);
            if (height < h) q = q + (h - height) * normal;
        }
        if (context.shell && !context.shell->contains(q)) {
            bool back = false;
            for (int k = 1; k <= 3 && !back; ++k) {
                // Tries to come back towards the scalp by 0.5, 1 and 1.5 steps before giving up.
                const Vec3f tryQ = q - (0.5f * float(k) * s) * a;
                if (context.shell->contains(tryQ)) {
                    q = tryQ;
                    back = true;
                }
            }
            if (!back) {
                out.stop = "shell";
                break;
            }
        }
        const Vec3f taken = q - p;
        const float stepLength = taken.length();
        // Written as a negated comparison so that a NaN length also stops the growth.
        if (!(stepLength >= 1e-8f)) {
            out.stop = "scalp";
            break;
        }
        // Direction and length come from the move really made, pushes included, so the next step
        // continues from there.
        v = taken / stepLength;
        p = q;
        out.points.push_back(q);
        length += stepLength;
        if (length >= L) {
            out.stop = "length";
            break;
        }
        ++steps;
    }
    // Ten seen steps of weight 0.6 with s = 0.5 give a confident length of 3 and a confidence of
    // 0.6. Unseen steps add no length and do not lower the confidence.
    out.confidentLength = float(confidenceSum * s);
    out.confidence = seenSteps > 0 ? float(confidenceSum / double(seenSteps)) : 0.0f;
    const std::size_t last = std::min<std::size_t>(out.points.size() - 1, 4);
    // Replaces the provisional start by the tangent direction the first points really took. With
    // two points the lead is along n, its projection vanishes and the provisional start stays.
    Vec3f lead = out.points[last] - out.points[0];
    lead = lead - n * dot(lead, n);
    if (lead.length() > 1e-8f) out.start = lead.normalized();
    return out;
}

// Averages hint strength times the cosine between hint and image motion over up to six segments
// per view. It is positive when the points run the hint's way and negative against it, and 0 when
// nothing could be compared.
float hintAgreement(const std::vector<PreparedView>& views, const std::vector<Vec3f>& points) {
    if (points.size() < 2) return 0.0f;
    const std::size_t k = std::min<std::size_t>(points.size() - 1, 6);
    double sum = 0.0;
    int64_t count = 0;
    for (const PreparedView& view : views) {
        if (view.hintDirections.empty()) continue;
        for (std::size_t i = 0; i < k; ++i) {
            double ua = 0, va = 0;
            if (!view.camera.project({points[i].x, points[i].y, points[i].z}, ua, va)) continue;
            ViewPixel at;
            if (!visibleIn(view, points[i + 1], at)) continue;
            const double du = at.u - ua, dv = at.v - va;
            const double m = std::sqrt(du * du + dv * dv);
            // A segment along the viewing ray has no image direction. Hints hold three floats per
            // pixel, two for direction and one for strength, and the bound skips pixels past the
            // end of a shorter buffer.
            if (!(m >= 1e-6) || 3 * at.index + 2 >= view.hintDirections.size()) continue;
            const float* hd = &view.hintDirections[3 * at.index];
            if (!(hd[2] > 0.0f)) continue;
            sum += hd[2] * (hd[0] * du + hd[1] * dv) / m;
            ++count;
        }
    }
    return count ? float(sum / double(count)) : 0.0f;
}

}  // namespace quorvane
