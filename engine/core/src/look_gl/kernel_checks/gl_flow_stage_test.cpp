// The OpenGL form of Flow against its CPU form, as a planned stage: the CPU
// engine asks a field through its host record, the OpenGL engine reads the
// same field packed as tables and walks the scalp's own tables.

#include "gl_test_support.h"

#include "collision/test_meshes.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_params.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/graph/param.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane::gl::test {
namespace {

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A field of pins, sinks and per-vertex vectors by the host field's rules.
struct Field final : gpu::FlowDirections {
    std::vector<Vec3f> pinAt, pinDir;
    std::vector<Vec3f> sinkAt;
    std::vector<float> sinkRadius, sinkAngle;
    std::vector<Vec3f> vertex;
    const ScalpMesh* scalp = nullptr;

    Vec3f pins(const Vec3f& x, const Vec3f& n) const {
        std::vector<std::pair<float, std::size_t>> near;
        for (std::size_t k = 0; k < pinAt.size(); ++k) {
            const Vec3f d = x - pinAt[k];
            near.emplace_back(dot(d, d), k);
        }
        if (near.empty()) return Vec3f();
        std::stable_sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
        near.resize(std::min<std::size_t>(near.size(), 6));
        const Vec3f nh = n.normalized();
        const float d0 = std::max(1e-12f, near[0].first);
        Vec3f sum;
        for (const auto& [d2, k] : near) {
            const Vec3f p = pinDir[k] - nh * dot(nh, pinDir[k]);
            const float len = p.length();
            if (len < 1e-6f) continue;
            const float r = d0 / (0.25f * d0 + d2);
            sum += p / len * (r * r);
        }
        return sum.length() > 1e-12f ? sum.normalized() : Vec3f();
    }
    Vec3f directionAt(const Vec3f& x, const Vec3f& n) const override {
        const Vec3f base = pins(x, n);
        if (sinkAt.empty()) return base;
        const Vec3f nh = n.normalized();
        Vec3f s;
        float w = 0.0f;
        for (std::size_t i = 0; i < sinkAt.size(); ++i) {
            Vec3f d = x - sinkAt[i];
            d = d - nh * dot(nh, d);
            const float m = d.length(), r = sinkRadius[i];
            if (m >= r || m < r * 1e-6f || std::isnan(m)) continue;
            const Vec3f dh = d / m;
            const float t = m / r;
            const float f = t < 0.35f ? 1.0f : 1.0f - (t - 0.35f) / 0.65f;
            const float weight = (3.0f - 2.0f * f) * f * f;
            if (!(weight > 0.0f)) continue;
            s += (dh * std::cos(sinkAngle[i]) + cross(nh, dh) * std::sin(sinkAngle[i])) * weight;
            w += weight;
        }
        if (!(w > 0.0f)) return base;
        const float c = w > 1.0f ? 1.0f / w : 1.0f;
        const Vec3f v = s * c + base * (1.0f - std::min(w, 1.0f));
        return v.length() > 1e-12f ? v.normalized() : base;
    }
    Vec3f directionNear(const StrandRoot& at, const Vec3f& position, const Vec3f& normal) const override {
        if (!scalp->contains(at)) return directionAt(position, normal);
        if (!vertex.empty()) {
            const auto& t = scalp->triangles[static_cast<std::size_t>(at.face)];
            Vec3f v = barycentricMix(vertex[t[0]], vertex[t[1]], vertex[t[2]], at.u, at.v);
            const Vec3f nh = normal.normalized();
            v = v - nh * dot(nh, v);
            if (v.length() >= 0.5f) return v.normalized();
        }
        return directionAt(scalp->positionAt(at), normal);
    }
    // The tables a GPU engine reads, as the Flow node packs them.
    std::vector<float> packed(uint32_t& vertices, uint32_t& pins, uint32_t& sinks) const {
        std::vector<float> d;
        for (const Vec3f& v : vertex) d.insert(d.end(), {v.x, v.y, v.z, 0.0f});
        for (std::size_t k = 0; k < pinAt.size(); ++k)
            d.insert(d.end(), {pinAt[k].x, pinAt[k].y, pinAt[k].z, 0.0f, pinDir[k].x, pinDir[k].y, pinDir[k].z, 0.0f});
        for (std::size_t k = 0; k < sinkAt.size(); ++k)
            d.insert(d.end(), {sinkAt[k].x, sinkAt[k].y, sinkAt[k].z, sinkRadius[k], 0.0f, 0.0f, 1.0f, sinkAngle[k]});
        vertices = static_cast<uint32_t>(vertex.size());
        pins = static_cast<uint32_t>(pinAt.size());
        sinks = static_cast<uint32_t>(sinkAt.size());
        if (d.empty()) d.push_back(0.0f);
        return d;
    }
};

// A gently domed grid scalp, and strands rooted on it standing up and waving.
std::shared_ptr<const ScalpMesh> dome() {
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        ScalpMesh m = quorvane::testing::planeMesh(-1.0f, 1.0f, 24);
        std::vector<Vec3f> p = m.points;
        for (Vec3f& v : p) v.z = 0.3f * std::cos(1.2f * v.x) * std::cos(0.9f * v.y);
        return std::make_shared<const ScalpMesh>(std::move(p), m.triangles);
    }();
    return mesh;
}

// `points` a strand over the same length whatever their number.
std::shared_ptr<const StrandSet> rootedStrands(const ScalpMesh& scalp, std::size_t count, bool someUnrooted,
                                               std::size_t points = 12) {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(points);
    const float step = 0.02f * 12.0f / float(points);
    for (std::size_t s = 0; s < count; ++s) {
        const float x = -0.8f + 1.6f * float((s * 37) % 101) / 100.0f, y = -0.8f + 1.6f * float((s * 53) % 97) / 96.0f;
        const SurfacePoint hit = scalp.closestPoint(Vec3f(x, y, 1.0f));
        for (std::size_t k = 0; k < p.size(); ++k) {
            const float t = step * float(k);
            p[k] = hit.position + hit.normal * t + Vec3f(0.01f * std::sin(float(k + s)), 0.004f * float(k), 0.0f);
        }
        set->addStrand(s + 1, p, {}, someUnrooted && s % 7 == 3 ? StrandRoot{} : hit.root);
    }
    return set;
}

std::shared_ptr<gpu::FlowInputs> inputsOf(const StrandSet& strands, const ScalpMesh& scalp,
                                          const std::shared_ptr<const Field>& field) {
    auto in = std::make_shared<gpu::FlowInputs>();
    in->hasField = field != nullptr;
    auto rows = std::make_shared<std::vector<uint32_t>>(12 * strands.strandCount(), 0u);
    for (std::size_t s = 0; s < strands.strandCount(); ++s) {
        uint32_t* w = rows->data() + 12 * s;
        const StrandRoot root = strands.roots()[s];
        if (!scalp.contains(root)) {
            w[0] = 0xFFFFFFFFu;
            continue;
        }
        w[0] = static_cast<uint32_t>(root.face);
        w[1] = bitsOf(root.u);
        w[2] = bitsOf(root.v);
        const Vec3f normal = scalp.normalAt(root);
        w[4] = bitsOf(normal.x);
        w[5] = bitsOf(normal.y);
        w[6] = bitsOf(normal.z);
        if (field) {
            const Vec3f d = field->directionNear(root, scalp.positionAt(root), normal);
            w[8] = bitsOf(d.x);
            w[9] = bitsOf(d.y);
            w[10] = bitsOf(d.z);
        }
    }
    in->strandRows = std::move(rows);
    if (field) {
        in->fieldData =
            std::make_shared<std::vector<float>>(field->packed(in->vertexCount, in->sampleCount, in->pinCount));
        in->directions = field;
    } else {
        in->fieldData = std::make_shared<std::vector<float>>(1, 0.0f);
    }
    in->scalp = &scalp;
    return in;
}

// A band around the z axis, its rings welded at the seam (the last column's
// triangles share the first column's vertices), radius 1, height 1.
std::shared_ptr<const ScalpMesh> weldedBand() {
    static const std::shared_ptr<const ScalpMesh> mesh = [] {
        const int around = 48, up = 8;
        std::vector<Vec3f> p;
        std::vector<ScalpMesh::Triangle> t;
        for (int j = 0; j <= up; ++j)
            for (int i = 0; i < around; ++i) {
                const float a = 6.2831853f * float(i) / around;
                p.push_back(Vec3f(std::cos(a), std::sin(a), float(j) / up));
            }
        for (int j = 0; j < up; ++j)
            for (int i = 0; i < around; ++i) {
                const int a = j * around + i, b = j * around + (i + 1) % around;
                t.push_back({a, b, b + around});
                t.push_back({a, b + around, a + around});
            }
        return std::make_shared<const ScalpMesh>(std::move(p), std::move(t));
    }();
    return mesh;
}

using GlFlowTest = GlTest;

TEST_F(GlFlowTest, StrandsLaidAcrossAWeldedSeamAgree) {
    const auto band = weldedBand();
    auto field = std::make_shared<Field>();
    field->scalp = band.get();
    for (int k = 0; k < 12; ++k) {
        const float a = 6.2831853f * float(k) / 12.0f + 0.0137f * float(k % 5);
        field->pinAt.push_back(Vec3f(std::cos(a), std::sin(a), 0.5f));
        field->pinDir.push_back(Vec3f(-std::sin(a), std::cos(a), 0.05f));  // around the band
    }
    field->sinkAt = {Vec3f(0.99968f, 0.0253f, 0.3127f)};  // at the seam
    field->sinkRadius = {0.25f};
    field->sinkAngle = {1.2217305f};
    // Strands rooted just before the seam (angle below 2 pi), laid across it.
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> p(16);
    for (std::size_t s = 0; s < 400; ++s) {
        const float a = 6.2831853f - 0.02f - 0.3f * float(s % 20) / 20.0f, z = 0.1f + 0.8f * float(s / 20) / 20.0f;
        const SurfacePoint hit = band->closestPoint(Vec3f(std::cos(a), std::sin(a), z));
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = hit.position + hit.normal * (0.02f * float(k));
        set->addStrand(s + 1, p, {}, hit.root);
    }
    const std::shared_ptr<const StrandSet> strands = set;
    ParamSet params;
    params.set("lift", 10.0);
    gpu::StageInputs stageInputs;
    stageInputs.flow = inputsOf(*strands, *band, field);
    const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Flow, gpu::StageParamReader(params, std::string()),
                                               strands, band.get(), stageInputs);
    auto cpu = gpu::makeCpuLookEngine();
    cpu->uploadStrands(strands, band.get(), nullptr);
    cpu->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> expect = cpu->readPoints();
    auto gl = gpu::makeGLLookEngine();
    gl->uploadStrands(strands, band.get(), nullptr);
    gl->runPlan(plan, false, gpu::LookOutputs{});
    const std::vector<Vec3f> got = gl->readPoints();
    gl->resetRun();
    ASSERT_EQ(got.size(), expect.size());
    double worst = 0.0;
    std::size_t crossed = 0;
    for (std::size_t q = 0; q < got.size(); ++q) {
        worst = std::max(worst, distanceOf(got[q], expect[q]));
        crossed += expect[q].y > 0.0f;  // past the seam at angle 0
    }
    EXPECT_LE(worst, 2e-5);
    EXPECT_GT(crossed, got.size() / 10);
    std::printf("Flow across a welded seam: max %.3g\n", worst);
}

// Flow with no field, pins, sinks and per-vertex vectors over the dome, on
// `count` strands of `points` each, against the CPU engine.
void flowOverTheDomeAgrees(std::size_t count, std::size_t points) {
    const auto scalp = dome();
    auto pinsOnly = std::make_shared<Field>();
    pinsOnly->scalp = scalp.get();
    for (float x : {-0.6f, 0.0f, 0.6f})
        for (float y : {-0.6f, 0.0f, 0.6f}) {
            pinsOnly->pinAt.push_back(scalp->closestPoint(Vec3f(x, y, 1.0f)).position);
            pinsOnly->pinDir.push_back(Vec3f(0.3f * y, 1.0f, 0.2f * x));
        }
    auto withSinks = std::make_shared<Field>(*pinsOnly);
    withSinks->sinkAt = {scalp->closestPoint(Vec3f(0.3f, 0.2f, 1.0f)).position,
                         scalp->closestPoint(Vec3f(-0.4f, -0.3f, 1.0f)).position};
    withSinks->sinkRadius = {0.4f, 0.3f};
    withSinks->sinkAngle = {1.2217305f, 3.1415927f};
    auto withVectors = std::make_shared<Field>(*withSinks);
    for (const Vec3f& v : scalp->points) withVectors->vertex.push_back(Vec3f(1.0f, 0.4f * v.x, 0.1f));
    struct Case {
        const char* what;
        std::shared_ptr<const Field> field;
        double lift, bend, roll;
    };
    const Case cases[] = {{"no field", nullptr, 20.0, 0.0, 0.0},
                          {"pins", pinsOnly, 30.0, 0.5, 0.0},
                          {"pins and sinks", withSinks, 10.0, 1.0, 15.0},
                          {"per-vertex vectors", withVectors, 45.0, 0.3, 0.0}};
    const auto strands = rootedStrands(*scalp, count, true, points);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamSet params;
        params.set("lift", c.lift);
        params.set("bend", c.bend);
        params.set("rollRandom", c.roll);
        gpu::StageInputs stageInputs;
        stageInputs.flow = inputsOf(*strands, *scalp, c.field);
        const gpu::StagePlan plan = gpu::planStage(gpu::StageKind::Flow, gpu::StageParamReader(params, std::string()),
                                                   strands, scalp.get(), stageInputs);
        auto cpu = gpu::makeCpuLookEngine();
        cpu->uploadStrands(strands, scalp.get(), nullptr);
        cpu->runPlan(plan, false, gpu::LookOutputs{});
        const std::vector<Vec3f> expect = cpu->readPoints();
        auto gl = gpu::makeGLLookEngine();
        gl->uploadStrands(strands, scalp.get(), nullptr);
        gl->runPlan(plan, false, gpu::LookOutputs{});
        const std::vector<Vec3f> got = gl->readPoints();
        gl->resetRun();
        ASSERT_EQ(got.size(), expect.size());
        double worst = 0.0, sum = 0.0;
        std::size_t moved = 0, off = 0;
        const double bound = 1e-5 * 2.0;  // the groom spans about 2
        for (std::size_t p = 0; p < got.size(); ++p) {
            const double e = distanceOf(got[p], expect[p]);
            worst = std::max(worst, e);
            sum += e;
            off += e > bound;
            moved += expect[p] != strands->positions()[p];
        }
        EXPECT_GT(moved, got.size() / 2);
        EXPECT_EQ(off, 0u) << "worst " << worst;
        std::printf("Flow, %s: max %.3g, mean %.3g\n", c.what, worst, sum / got.size());
    }
}

TEST_F(GlFlowTest, FlowOverAScalpWithPinsSinksAndVectorsAgreesWithTheCpu) { flowOverTheDomeAgrees(3000, 12); }

// Strands as long as the planner gives Flow (255 points): each point asks
// the field and the scalp around it in one invocation a strand; on
// llvmpipe, whose loop cap ends an invocation's loops, strands of 1,000
// points came out units off.
TEST_F(GlFlowTest, StrandsUpToThePlannersLimitAgreeWithTheCpu) { flowOverTheDomeAgrees(8, 255); }

}  // namespace
}  // namespace quorvane::gl::test
