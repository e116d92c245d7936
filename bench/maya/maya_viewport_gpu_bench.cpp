// The viewport's GPU streams on the headless OpenGL context (Mesa's llvmpipe
// here), each beside its anchor in the same run: lit lines and lit ribbons
// of 100,000 strands x 16 points written into the stand-in's OpenGL-backed
// buffers against glCopyBufferSubData of the bytes they write, and the
// density grid's update of the patch groom against the bare splat of the
// same points with the same grid. Every device run ends with glFinish.

#include "line_frames_strands.h"

#include "gpu_line_write.h"
#include "gpu_streams.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "line_frames_holder.h"
#include "shape_types.h"

#include "hair_shader_registry.h"
#include "shading_states.h"
#include "node_scene.h"

#include "gl_platform.h"
#include "headless_gl_context.h"

#include <GL/glcorearb.h>

#include <maya/MAnimControl.h>
#include <maya/MFrameContext.h>
#include <maya/MSubSceneContainer.h>
#include <mayastandin/gl_backing.h>
#include <mayastandin/scene.h>
#include <mayastandin/shading.h>

#include <quorvane/display/display.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace quorvane;
using namespace quorvane::maya;

constexpr std::size_t kStrands = 100000;
constexpr std::size_t kPoints = 16;
// 1,600,000 points, the count that the byte totals and the ribbon buffers are sized from.
constexpr std::size_t kAll = kStrands * kPoints;

// The cast is unchecked, so T has to be the exact function pointer type of the named GL entry
// point.
template <typename T>
T proc(const char* name) {
    return reinterpret_cast<T>(gl::procAddress(name));
}

mayastandin::GlProc lookup(const char* name) { return gl::platformProcAddress(name); }

// A file that can't be opened yields an empty string and raises no error here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_FIXTURES_DIR) + "/maya_viewport/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::shared_ptr<const StrandSet> strands() { return bench::lineFramesStrands(); }

// The context, the stand-in on it and an override of an empty groom.
struct Device {
    // Declared first, so the context is constructed before the constructor body tries to make it
    // current.
    gl::HeadlessGlContext context;
    // Empty means the device is usable. Otherwise the function pointers below stay null, so a
    // benchmark has to test this before it calls copyBytes or finish.
    std::string why;
    PFNGLFINISHPROC finish = nullptr;
    PFNGLCOPYNAMEDBUFFERSUBDATAPROC copy = nullptr;
    PFNGLCREATEBUFFERSPROC create = nullptr;
    PFNGLNAMEDBUFFERDATAPROC data = nullptr;
    PFNGLDELETEBUFFERSPROC remove = nullptr;

    Device() {
        if (!context.valid() || !context.makeCurrent()) {
            why = "no OpenGL context: " + context.why();
            return;
        }
        mayastandin::reset();
        mayastandin::backWithGl(&lookup);
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        finish = proc<PFNGLFINISHPROC>("glFinish");
        copy = proc<PFNGLCOPYNAMEDBUFFERSUBDATAPROC>("glCopyNamedBufferSubData");
        create = proc<PFNGLCREATEBUFFERSPROC>("glCreateBuffers");
        data = proc<PFNGLNAMEDBUFFERDATAPROC>("glNamedBufferData");
        remove = proc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    }
    // The anchor: `bytes` copied from one buffer into another.
    void copyBytes(benchmark::State& state, std::size_t bytes) {
        // Needs a device whose why is empty, since create, data, copy, finish and remove are
        // called without a null check.
        GLuint from = 0, to = 0;
        create(1, &from);
        create(1, &to);
        // A null source gives the buffers storage with undefined contents. Only the size matters,
        // because the copied values are never read.
        data(from, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
        data(to, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
        for (auto _ : state) {
            copy(from, to, 0, 0, GLsizeiptr(bytes));
            // GL may only queue the copy. Waiting here puts the copy itself in the time, not just
            // its submission.
            finish();
        }
        // Deleted after the loop, so neither creating nor deleting the buffers is timed.
        remove(1, &from);
        remove(1, &to);
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    }
};

// Kept for the process: the stand-in's buffers outlive the benchmarks.
Device& device() {
    static Device* d = new Device;
    return *d;
}

struct EmptyGroom {
    EmptyGroom() {
        mayastandin::reset();
        testing::registerShapeTypes();
        node = mayastandin::createGroom("groom1").shape;
        override_ = std::make_unique<GroomSubSceneOverride>(node);
    }
    ~EmptyGroom() {
        // The override is released before the scene that owns its node is reset.
        override_.reset();
        mayastandin::reset();
    }
    MObject node;
    std::unique_ptr<GroomSubSceneOverride> override_;
};

// Positions, normals, tangents and (u, width) pairs: 44 bytes a point.
constexpr std::size_t kLineBytes = kAll * 44;

void BM_GpuLitLines(benchmark::State& state) {
    Device& d = device();
    if (!d.why.empty()) return state.SkipWithError(d.why.c_str());
    EmptyGroom groom;
    const auto lines = makeStrandLines(strands(), nullptr, true, nullptr);
    // Both this and the write record live across iterations. That is why the tags have to be
    // cleared inside the loop: values kept from the last pass could let the uv stream be skipped.
    ItemState item;
    GpuLineWrite write;
    for (auto _ : state) {
        item.uvDigest = item.linesUvTag = 0;  // every stream each time
        if (!groom.override_->writeLinesOnGpu("quorvaneStrands", item, *lines, {}, false, write))
            return state.SkipWithError(groom.override_->lineFramesHolder().why().c_str());
        d.finish();
    }
    // 1,600,000 points at 44 bytes make 70,400,000 bytes an iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLineBytes));
}
// Wall time is used because the driver's own threads can do the work while this thread waits in
// glFinish, and the thread's CPU time would miss that.
BENCHMARK(BM_GpuLitLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuLitLinesAnchorCopy(benchmark::State& state) {
    Device& d = device();
    if (!d.why.empty()) return state.SkipWithError(d.why.c_str());
    // Uses the same byte total as the lit lines run, so the two rates compare directly.
    d.copyBytes(state, kLineBytes);
}
BENCHMARK(BM_GpuLitLinesAnchorCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Line points and pairs in; two vertices a point of positions, normals,
// tangents and uvs, and two triangles a point out: 132 bytes a point.
constexpr std::size_t kRibbonBytes = kAll * (12 + 8 + 24 + 24 + 24 + 16 + 24);

void BM_GpuLitRibbons(benchmark::State& state) {
    Device& d = device();
    if (!d.why.empty()) return state.SkipWithError(d.why.c_str());
    EmptyGroom groom;
    LineFramesHolder& holder = groom.override_->lineFramesHolder();
    // Can be null, in which case the holder's why() gives the reason for the skip.
    gpu::LineFrames* frames = holder.frames();
    if (!frames) return state.SkipWithError(holder.why().c_str());
    const auto lines = makeStrandLines(strands(), nullptr, true, nullptr);
    // The slots own the vertex buffers, and makeRibbonStreams receives pointers to them to fill. A
    // fixed array keeps those addresses valid, and the slots must outlive the loop that uses the
    // buffers by GL name.
    std::array<std::unique_ptr<MHWRender::MVertexBuffer>, 7> slots;
    std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 7> slotAddresses{};
    for (std::size_t i = 0; i < 7; ++i) slotAddresses[i] = &slots[i];
    std::unique_ptr<MHWRender::MIndexBuffer> triangles, thin;
    const auto streams =
        makeRibbonStreams(holder, uint32_t(kAll), true, false, true, nullptr, slotAddresses, &triangles, &thin);
    const StrandSet& s = *strands();
    // Four floats a strand for the root normals, two a point for the (u, width) pairs and three a
    // point for positions: 400,000, 3,200,000 and 4,800,000 floats.
    std::vector<float> roots(4 * kStrands), pairs(2 * kAll), points(3 * kAll);
    strandRootNormals(*lines, roots.data());
    // The strands don't change between iterations, so their layout and root normals are handed
    // over once, outside the timing.
    frames->setLayout(s.offsets().data(), kStrands, 1);
    frames->setRootNormals(roots.data(), roots.size(), 2);
    const Vec3f light = ribbonLightDirection();
    const float l3[3] = {light.x, light.y, light.z};
    // Maps a stream index to its GL buffer. Streams 0 and 1 are the inputs filled from points and
    // pairs, 2 to 4 are outputs of computeRibbons, and 5 and 7 go to ribbonIndices.
    const auto name = [&](int k) { return gpu::glName(streams->names[std::size_t(k)]); };
    for (auto _ : state) {
        // Gathering the points and pairs on the CPU and uploading them is part of the measured
        // time, not only the compute passes.
        strandLinePositions(*lines, points.data());
        strandLineUvs(*lines, 2, pairs.data());
        // Both inputs are written before the two passes that take them. Sizes are in bytes, hence
        // the 4 per float.
        frames->writeBuffer(name(0), points.data(), 0, points.size() * 4);
        frames->writeBuffer(name(1), pairs.data(), 0, pairs.size() * 4);
        frames->ribbonIndices(name(7), name(5), name(1));
        frames->computeRibbons(name(0), name(1), 1.0f, true, gpu::RibbonStreams{name(2), name(3), name(4), nullptr}, l3,
                               nullptr);
        d.finish();
    }
    // 1,600,000 points at 132 bytes make 211,200,000 bytes an iteration. The 132 are 20 in, 72 for
    // positions, normals and tangents of two vertices, 16 for their uvs and 24 for six 4-byte
    // indices.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRibbonBytes));
}
BENCHMARK(BM_GpuLitRibbons)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GpuLitRibbonsAnchorCopy(benchmark::State& state) {
    Device& d = device();
    if (!d.why.empty()) return state.SkipWithError(d.why.c_str());
    d.copyBytes(state, kRibbonBytes);
}
BENCHMARK(BM_GpuLitRibbonsAnchorCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The patch groom drawn with hair shading, its grid built once.
struct PatchScene {
    PatchScene() {
        mayastandin::reset();
        // Shading state is cleared along with the scene, so nothing kept from an earlier scene
        // reaches this one.
        resetShadingStatesForTests();
        testing::registerShapeTypes();
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
        // The fragments, the groom and the time are all in place before the override's first
        // update, which builds the hair shading from them.
        mayastandin::setMayaFragment("mayaHairTubeShaderSurface", fixture("hair_tube_surface.xml"));
        mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
        patch = testing::buildPatchGroom("groom1");
        // Sets the scene to 1/24 of a second before anything is evaluated for drawing.
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        override_ = std::make_unique<GroomSubSceneOverride>(patch.nodes.shape);
        override_->update(container, frame);
        override_->update(container, frame);  // settled
    }
    ~PatchScene() {
        // Same order as the setup in reverse: the override, then its container, then the scene.
        override_.reset();
        container.clear();
        mayastandin::reset();
    }
    testing::PatchGroom patch;
    std::unique_ptr<GroomSubSceneOverride> override_;
    MHWRender::MSubSceneContainer container;
    MHWRender::MFrameContext frame;
};

void BM_UpdateHairGrid(benchmark::State& state) {
    Device& d = device();
    if (!d.why.empty()) return state.SkipWithError(d.why.c_str());
    PatchScene scene;
    const auto grid = scene.override_->hairGroomState();
    // Two cases are told apart: no hair state at all, or a state whose grid failed and carries its
    // own reason.
    if (!grid || !grid->gridValid) return state.SkipWithError(grid ? grid->grid.why.c_str() : "no hair shading");
    for (auto _ : state) {
        // The handle points at the override's own state, so clearing the flag here is what
        // updateHairGrid sees.
        grid->gridValid = false;  // a rebuild each time
        scene.override_->updateHairGrid(scene.frame);
        d.finish();
    }
    state.counters["points"] = double(grid->grid.points);
}
BENCHMARK(BM_UpdateHairGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateHairGridAnchorSplat(benchmark::State& state) {
    Device& d = device();
    if (!d.why.empty()) return state.SkipWithError(d.why.c_str());
    PatchScene scene;
    // The scene's constructor has already built the grid, and this run only borrows its results:
    // the placement, the weight, the texture and the drawn item's buffers.
    const auto grid = scene.override_->hairGroomState();
    gpu::LineFrames* frames = scene.override_->lineFramesHolder().held();
    if (!grid || !grid->gridValid || !frames) return state.SkipWithError("no grid");
    // at() throws if the strands item is absent, so this relies on the scene's updates having
    // drawn it.
    const ItemState& item = scene.override_->itemStates().at(kStrandsItem.asChar());
    gpu::DensityGridParams params;
    for (int a = 0; a < 3; ++a) {
        params.origin[a] = grid->gridOrigin[a];
        params.cells[a] = grid->cells[a];
    }
    // The fourth component of gridOrigin holds the cell size, while the first three are the origin
    // copied above.
    params.cellSize = grid->gridOrigin[3];
    params.splatScale = grid->grid.pieceWeight;
    // For OpenGL the resource handle is a pointer to the texture's name, so it is dereferenced
    // rather than cast to a number.
    const uint32_t texture = *static_cast<const uint32_t*>(grid->densityTexture->resourceHandle());
    for (auto _ : state) {
        // Splats the item's position and uv buffers into the grid's own density texture, leaving
        // out whatever else updateHairGrid does around that pass.
        frames->computeDensity(gpu::glName(glNameOfBuffer(item.positions.get())),
                               gpu::glName(glNameOfBuffer(item.uvs.get())), item.pointCount, params,
                               gpu::glName(texture));
        d.finish();
    }
    // Compare with the points counter of the grid update: the two times are a fair pair only when
    // the counts agree.
    state.counters["points"] = double(item.pointCount);
}
BENCHMARK(BM_UpdateHairGridAnchorSplat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
