/*
 * Turns requests for frames, widths, ribbons, following and density into dispatches, leaving the
 * device work to virtual calls. The set functions check an array, upload it through setEntry and
 * then store its key, so a refused array leaves the old key in place. The layout comes first,
 * because strandCount and pointCount size the per-strand and per-point inputs, and a new layout
 * drops their keys. Line operations fill a LineTargets and meet in runLineKernel, which packs the
 * constant block and calls dispatchLines; density has its own path with three group shapes.
 */
#include "line_frames/line_frames.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvane::gpu {

namespace {

// Direct3D 11 takes at most this many groups along one dimension, and OpenGL guarantees at least
// as many.
constexpr uint64_t kMaxGroups = 65535;
// The 24 bytes are 12 of position and 12 of normal, as setScalp packs them: 178956970 x 24 =
// 4294967280, and one vertex more would pass 2^32.
constexpr uint64_t kMaxScalpVertices = 178956970;  // vertex count x 24 bytes stays below 2^32

// Only a short array is refused; values beyond the needed ones are ignored, since the callers size
// their uploads from the layout or the count they were given.
void requireValues(const char* input, std::size_t held, uint64_t needed) {
    if (held < needed)
        throw std::runtime_error(std::string("GPU frames: ") + input + " holds " + std::to_string(held) +
                                 " values, the layout needs " + std::to_string(needed));
}

// Key 0 means the caller cannot tell whether the data changed, so it never matches, not even a
// stored 0.
bool unchanged(uint64_t key, uint64_t stored) { return key != 0 && key == stored; }

}  // namespace

// Rounds up to whole groups and folds what does not fit along x into rows. 16776961 threads need
// 65536 groups, which gives x = 65535 and y = 2; the grid then covers more threads than asked for,
// so the count has to travel to the kernel separately.
DispatchShape LineFrames::dispatchShape(uint64_t count, const char* tooMany) {
    DispatchShape shape;
    if (count == 0) return shape;
    const uint64_t groups = (count + 255) / 256;
    const uint64_t x = groups < kMaxGroups ? groups : kMaxGroups;
    // The early return for a count of 0 keeps x at 1 or more here. Up to 65535 groups x equals
    // groups, so y is 1.
    const uint64_t y = (groups + x - 1) / x;
    if (y > kMaxGroups) throw std::runtime_error(tooMany);
    shape.groupsX = static_cast<uint32_t>(x);
    shape.groupsY = static_cast<uint32_t>(y);
    return shape;
}

// Keeps an entry that is large enough but no more than twice the need, so small changes of size do
// not remake it and a much smaller load gives memory back. For 100 bytes, 200 held are kept, while
// 99 or 201 are remade at 112.
std::size_t LineFrames::entryBytes(std::size_t current, std::size_t bytes) {
    // Adding 3 near SIZE_MAX would wrap to a tiny size, so the top values are clamped to the
    // largest multiple of 4.
    const std::size_t rounded = bytes > SIZE_MAX - 3 ? SIZE_MAX & ~std::size_t(3) : (bytes + 3) & ~std::size_t(3);
    const std::size_t need = rounded < 16 ? 16 : rounded;
    // The first test has to come first: with current below need the unsigned difference would
    // wrap.
    if (current >= need && current - need <= need) return 0;
    // An eighth of headroom lets a slowly growing input reuse its entry: 101 bytes round to 104,
    // grow to 117 and end at 120.
    const std::size_t grown = need + need / 8;
    return (grown + 3) & ~std::size_t(3);
}

// offsets holds count + 1 entries, the last being the point total. The fields change only after
// the checks and the upload, so a refused layout leaves the former one in force. Returns the bytes
// uploaded, 0 when skipped.
std::size_t LineFrames::setLayout(const uint64_t* offsets, std::size_t count, uint64_t key) {
    if (layoutSet && unchanged(key, layoutKey) && count == strandCount) return 0;
    if (count > 0 && !offsets) throw std::runtime_error("GPU frames: no strand offsets");
    const uint64_t total = count > 0 ? offsets[count] : 0;
    if (total > 4294967295ull) throw std::runtime_error("GPU frames: more points than 32-bit offsets hold");
    // Points before the first offset belong to no strand: the kernels would
    // take them into strand 0 at a wrapped index.
    if (count > 0 && offsets[0] != 0)
        throw std::runtime_error("GPU frames: the strand offsets start at " + std::to_string(offsets[0]) + ", not 0");
    // The zero fill is what an empty layout uploads: a single offset 0, 4 bytes.
    std::vector<uint32_t> values(count + 1, 0);
    // Starts as the first strand's count and drops to 0 at the first strand that differs, where it
    // stays: {8, 8, 7, 8} gives 0 and {8, 8, 8} gives 8. A 0 therefore tells the kernels to rely
    // on the offsets.
    std::size_t uniform = count > 0 ? static_cast<std::size_t>(offsets[1] - offsets[0]) : 0;
    for (std::size_t s = 0; s < count; ++s) {
        // A decreasing offset would hand the kernels a wrapped point count.
        if (offsets[s + 1] < offsets[s])
            throw std::runtime_error("GPU frames: the strand offsets decrease at strand " + std::to_string(s));
        if (offsets[s + 1] - offsets[s] != uniform) uniform = 0;
    }
    // The narrowing loses nothing, as the offsets never decrease and the last one fits 32 bits.
    // With no strands offsets may be null, hence the test on count.
    for (std::size_t s = 0; s <= count && count > 0; ++s) values[s] = static_cast<uint32_t>(offsets[s]);
    const std::size_t bytes = (count + 1) * 4;
    setEntry(kLayoutEntry, values.data(), bytes);
    strandCount = count;
    pointCount = static_cast<std::size_t>(total);
    uniformCount = uniform;
    layoutKey = key;
    layoutSet = key != 0;
    // These inputs were made for the former strands, so even an unchanged key must upload them
    // again. The scalp keys stay, because a scalp is sized by its own vertex count.
    rootNormalsSet = false;
    colorsKey = 0;
    rootsKey = 0;
    restStrandsKey = 0;
    return bytes;
}

// Takes four floats a strand. The key is compared alone, which is enough because setLayout clears
// rootNormalsSet whenever the strands change.
std::size_t LineFrames::setRootNormals(const float* normals, std::size_t values, uint64_t key) {
    if (rootNormalsSet && unchanged(key, rootNormalsKey)) return 0;
    requireValues("the root normal array", values, uint64_t(strandCount) * 4);
    const std::size_t bytes = strandCount * 16;
    setEntry(kRootNormalsEntry, normals, bytes);
    rootNormalsKey = key;
    rootNormalsSet = key != 0;
    return bytes;
}

// colorCount comes from the caller and is not tied to the layout. It is not part of the skip test
// either, so another count needs another key.
std::size_t LineFrames::setColors(const float* colors, std::size_t colorCount, std::size_t values, uint64_t key) {
    if (unchanged(key, colorsKey)) return 0;
    requireValues("the colour array", values, uint64_t(colorCount) * 4);
    const std::size_t bytes = colorCount * 16;
    setEntry(kColorsEntry, colors, bytes);
    colorsKey = key;
    return bytes;
}

std::size_t LineFrames::setRestStrands(const float* points, std::size_t values, uint64_t key) {
    if (unchanged(key, restStrandsKey)) return 0;
    requireValues("the rest strand array", values, uint64_t(pointCount) * 3);
    const std::size_t bytes = pointCount * 12;
    setEntry(kRestStrandsEntry, points, bytes);
    restStrandsKey = key;
    return bytes;
}

// Here the length is in whole RootBinding records, one for each strand, and not in floats.
std::size_t LineFrames::setRoots(const RootBinding* roots, std::size_t records, uint64_t key) {
    if (unchanged(key, rootsKey)) return 0;
    requireValues("the root array", records, strandCount);
    const std::size_t bytes = strandCount * sizeof(RootBinding);
    setEntry(kRootsEntry, roots, bytes);
    rootsKey = key;
    return bytes;
}

// Packs both arrays into one entry, the positions first and the normals from byte vertexCount x 12
// on: 1000 vertices put the normals at 12000 and take 24000 bytes. Unlike the other keyed inputs
// outside the layout, a changed count uploads even under the same key.
std::size_t LineFrames::setScalp(int which, const float* positions, const float* normals, std::size_t vertexCount,
                                 std::size_t positionValues, std::size_t normalValues, uint64_t key) {
    if (which != 0 && which != 1) throw std::runtime_error("GPU follow: a scalp is 0 (rest) or 1 (current)");
    const std::size_t w = static_cast<std::size_t>(which);
    if (unchanged(key, scalpKeys[w]) && scalpVertexCounts[w] == vertexCount) return 0;
    requireValues("the scalp position array", positionValues, uint64_t(vertexCount) * 3);
    requireValues("the scalp normal array", normalValues, uint64_t(vertexCount) * 3);
    const std::size_t half = vertexCount * 12;
    std::vector<uint8_t> both(2 * half);
    // An empty scalp may come with null pointers, which memcpy must not be given even for 0 bytes.
    if (half > 0) {
        std::memcpy(both.data(), positions, half);
        std::memcpy(both.data() + half, normals, half);
    }
    // Relies on kCurrentScalpEntry following kRestScalpEntry directly in LineEntry.
    setEntry(kRestScalpEntry + which, both.data(), both.size());
    scalpKeys[w] = key;
    scalpVertexCounts[w] = vertexCount;
    return both.size();
}

// value and value2 may be null and then read as zeros. mode and mode2 go to gFlag[1] and gFlag[2],
// whose meaning depends on the kernel.
void LineFrames::runLineKernel(int kernel, const LineTargets& targets, uint32_t mode, uint32_t mode2,
                               const float value[4], const float value2[4]) {
    const uint64_t n = pointCount;
    // With no points nothing reaches the back end, so missing entries are not reported either.
    if (n == 0) return;
    const DispatchShape shape = dispatchShape(n, "GPU frames: too many points for one dispatch");
    Look block{};
    block.gStrandCount = static_cast<uint32_t>(strandCount);
    block.gUniformCount = static_cast<uint32_t>(uniformCount);
    block.gPointCount = static_cast<uint32_t>(n);
    for (int i = 0; i < 4; ++i) {
        block.gValue[i] = value ? value[i] : 0.0f;
        block.gValue2[i] = value2 ? value2[i] : 0.0f;
    }
    // The threads in one row, from which a thread's row and column give its linear index; 257
    // points make 2 groups and so 512.
    block.gFlag[0] = shape.groupsX * 256u;
    block.gFlag[1] = mode;
    block.gFlag[2] = mode2;
    dispatchLines(kernel, block, sizeof(Look), targets, shape.groupsX, shape.groupsY);
}

// held tells which entries the back end has. This looks at entries only; the public operations
// have already checked their targets.
void LineFrames::checkLineDispatch(int kernel, const LineTargets& targets,
                                   const std::array<bool, kLineEntryCount>& held) const {
    const bool needsNormals = kernel == kFramesKernel || kernel == kRibbonsKernel || kernel == kFollowKernel;
    if (!held[kLayoutEntry] || (needsNormals && !held[kRootNormalsEntry]))
        throw std::runtime_error("GPU frames: no layout or root normals");
    if (kernel == kFollowKernel &&
        !(held[kRestStrandsEntry] && held[kRootsEntry] && held[kRestScalpEntry] && held[kCurrentScalpEntry]))
        throw std::runtime_error("GPU follow: the strands at rest, their roots or the scalps are missing");
    if (kernel == kWidthsKernel && !held[kWidthsEntry]) throw std::runtime_error("GPU frames: no widths");
    // computeRibbons sets out3 only for lit ribbons, so its absence marks the variant that reads
    // colours.
    const bool needsColors = kernel == kRibbonColorsKernel || (kernel == kRibbonsKernel && !targets.out3);
    if (needsColors && !held[kColorsEntry]) throw std::runtime_error("GPU ribbons: no colors");
}

void LineFrames::computeFrames(NativeBuffer in, NativeBuffer normals, NativeBuffer tangents) {
    if (!in || !normals || !tangents) throw std::runtime_error("GPU frames: a target is missing");
    LineTargets t;
    t.in = in;
    t.out = normals;
    t.out2 = tangents;
    t.outBytes = pointCount * 12;
    t.out2Bytes = pointCount * 12;
    runLineKernel(kFramesKernel, t, 0, 0, nullptr, nullptr);
}

// Widths have no key and are uploaded on each call that has points. The upload must come before
// the dispatch, whose check asks for the widths entry.
std::size_t LineFrames::computeWidths(NativeBuffer uvWidths, const float* widths, std::size_t values) {
    if (!uvWidths) throw std::runtime_error("GPU frames: no uvs");
    if (pointCount == 0) return 0;
    requireValues("the width array", values, pointCount);
    const std::size_t bytes = pointCount * 4;
    setEntry(kWidthsEntry, widths, bytes);
    LineTargets t;
    t.out = uvWidths;
    t.outBytes = pointCount * 8;
    runLineKernel(kWidthsKernel, t, 0, 0, nullptr, nullptr);
    return bytes;
}

// Each point yields two vertices, so three-float streams take 24 bytes a point and four-float
// colours 32. out2 carries the normals when lit and the colours when not.
void LineFrames::computeRibbons(NativeBuffer in, NativeBuffer aux, float widthScale, bool lit,
                                const RibbonStreams& streams, const float light[3], const RibbonView* view) {
    const bool targetsHeld =
        in && aux && streams.positions && (lit ? streams.normals && streams.tangents : streams.colors != nullptr);
    if (!targetsHeld) throw std::runtime_error("GPU ribbons: a target is missing");
    LineTargets t;
    t.in = in;
    t.aux = aux;
    t.out = streams.positions;
    t.outBytes = pointCount * 24;
    if (lit) {
        t.out2 = streams.normals;
        t.out2Bytes = pointCount * 24;
        t.out3 = streams.tangents;
        t.out3Bytes = pointCount * 24;
    } else {
        t.out2 = streams.colors;
        t.out2Bytes = pointCount * 32;
    }
    const float value[4] = {widthScale, light ? light[0] : 0.0f, light ? light[1] : 0.0f, light ? light[2] : 0.0f};
    float value2[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t flags = 0;
    if (view) {
        // Bit 1 is a perspective view, 2 an orthographic one and 4 unshaded; 0 means no view was
        // given. An unshaded perspective view gives 5.
        flags = (view->unshaded ? 4u : 0u) + (view->orthographic ? 2u : 1u);
        value2[0] = view->eye[0];
        value2[1] = view->eye[1];
        value2[2] = view->eye[2];
        // Half the narrowest width in world units at distance 1: 1.5 pixels of 0.004 give 0.003.
        value2[3] = view->minPixels * 0.5f * view->pixelSize;
    }
    runLineKernel(kRibbonsKernel, t, lit ? 0u : 1u, flags, value, value2);
}

// Mode 4 of the layout kernel. A point may take 24 bytes of triangles and 8 of lines, room for six
// and two 32-bit indices.
void LineFrames::splitRibbons(NativeBuffer triangles, NativeBuffer lines, NativeBuffer in, NativeBuffer aux,
                              float widthScale, const RibbonView& view, float thresholdPixels) {
    if (!triangles || !lines || !in || !aux) throw std::runtime_error("GPU ribbons: a split's buffer is missing");
    LineTargets t;
    t.in = in;
    t.aux = aux;
    t.out = triangles;
    t.outBytes = pointCount * 24;
    t.out2 = lines;
    t.out2Bytes = pointCount * 8;
    const float value[4] = {widthScale, thresholdPixels, view.pixelSize, 0.0f};
    const float value2[4] = {view.eye[0], view.eye[1], view.eye[2], 0.0f};
    runLineKernel(kRibbonLayoutKernel, t, 4, view.orthographic ? 2u : 1u, value, value2);
}

// Mode 0 writes indices alone, 1 adds uvs and 2 adds uvs that also draw on aux. Without uvs a
// given aux is not passed on.
void LineFrames::ribbonIndices(NativeBuffer triangles, NativeBuffer uvs, NativeBuffer aux) {
    if (!triangles) throw std::runtime_error("GPU ribbons: no indices");
    LineTargets t;
    t.out = triangles;
    t.outBytes = pointCount * 24;
    uint32_t mode = 0;
    if (uvs) {
        t.out2 = uvs;
        t.out2Bytes = pointCount * 16;
        mode = aux ? 2u : 1u;
        t.aux = aux;
    }
    runLineKernel(kRibbonLayoutKernel, t, mode, 0, nullptr, nullptr);
}

// Mode 3 leaves out null and writes uvs to out2, the slot that ribbonIndices uses for them too.
void LineFrames::ribbonUvs(NativeBuffer uvs, NativeBuffer aux) {
    if (!uvs || !aux) throw std::runtime_error("GPU ribbons: no uvs");
    LineTargets t;
    t.aux = aux;
    t.out2 = uvs;
    t.out2Bytes = pointCount * 16;
    runLineKernel(kRibbonLayoutKernel, t, 3, 0, nullptr, nullptr);
}

void LineFrames::ribbonColors(NativeBuffer colors) {
    if (!colors) throw std::runtime_error("GPU ribbons: no colors");
    LineTargets t;
    t.out = colors;
    t.outBytes = pointCount * 32;
    runLineKernel(kRibbonColorsKernel, t, 0, 0, nullptr, nullptr);
}

// Readiness is judged by the keys, so an input uploaded under key 0 counts as missing here.
void LineFrames::follow(NativeBuffer points) {
    if (!points) throw std::runtime_error("GPU follow: no points to write");
    if (restStrandsKey == 0 || rootsKey == 0 || scalpKeys[0] == 0 || scalpKeys[1] == 0)
        throw std::runtime_error("GPU follow: the strands at rest, their roots or the scalps are missing");
    if (scalpVertexCounts[0] != scalpVertexCounts[1])
        throw std::runtime_error("GPU follow: the scalps have other vertices");
    if (scalpVertexCounts[0] > kMaxScalpVertices) throw std::runtime_error("GPU follow: too many scalp vertices");
    // Null data reserves room without contents, for the kernel to write the followed root normals
    // into. The host's normals are gone after this, so their key is cleared and the next
    // setRootNormals uploads again.
    setEntry(kRootNormalsEntry, nullptr, strandCount * 16);
    rootNormalsSet = false;
    rootNormalsKey = 0;
    LineTargets t;
    t.out = points;
    t.outBytes = pointCount * 12;
    runLineKernel(kFollowKernel, t, 0, static_cast<uint32_t>(scalpVertexCounts[0]), nullptr, nullptr);
}

// Does nothing for an empty grid or no points, and the counts of the last grid then stay. The
// three shapes are worked out before the dispatch, so a refusal comes before device work.
void LineFrames::computeDensity(NativeBuffer points, NativeBuffer aux, std::size_t count,
                                const DensityGridParams& params, NativeBuffer target) {
    if (!points || !aux || !target) throw std::runtime_error("GPU density: a target is missing");
    // The first cast makes the product 64-bit: 2048 cells each way give 2^33, which 32 bits would
    // turn into 0.
    const uint64_t cells = uint64_t(params.cells[0]) * params.cells[1] * params.cells[2];
    if (cells == 0 || count == 0) return;
    if (count > 4294967295ull || cells > 4294967295ull)
        throw std::runtime_error("GPU density: too many points or cells");
    const char* tooMany = "GPU density: too many threads for one dispatch";
    // The passes run over the cells, then the points, then the cells again.
    const std::array<DispatchShape, 3> groups = {dispatchShape(cells, tooMany), dispatchShape(count, tooMany),
                                                 dispatchShape(cells, tooMany)};
    Look block{};
    for (int i = 0; i < 3; ++i) {
        block.gValue[i] = params.origin[i];
        block.gFlag[i] = params.cells[i];
    }
    block.gValue[3] = params.cellSize;
    block.gFlag[3] = static_cast<uint32_t>(count);
    block.gValue2[0] = params.splatScale;
    block.gValue2[1] = params.defaultWidth;
    block.gValue2[2] = params.marchSteps;
    dispatchDensity(block, points, aux, count, static_cast<std::size_t>(cells), groups, target);
    // Stored after the dispatch, so densityTotal reads as many cells as the last dispatched grid
    // has.
    densityCells = static_cast<std::size_t>(cells);
    densityPoints = count;
}

// Cells are fixed point with 65536 to the unit, so words 65536 and 32768 add up to 1.5. Summing as
// 64-bit integers keeps the total exact until the final conversion.
double LineFrames::densityTotal() {
    if (densityCells == 0) return 0.0;
    const std::vector<uint32_t> grid = readDensityGrid(densityCells);
    uint64_t sum = 0;
    for (uint32_t c : grid) sum += c;
    return static_cast<double>(sum) * (1.0 / 65536.0);
}

}  // namespace quorvane::gpu
