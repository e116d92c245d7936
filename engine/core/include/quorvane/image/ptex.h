#pragma once

// Reading Ptex files (per-face textures of quad meshes, full resolution only)
// and bringing them onto a mesh: sampled face by face, painted into an image
// at the mesh's UVs, or averaged onto its vertices.

#include <quorvane/foundation/path_nul.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {

class PtexError : public std::runtime_error {
public:
    explicit PtexError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
};

struct PtexFace {
    int width = 1;
    int height = 1;
    // The whole face is one texel value.
    bool constant = false;
    // channels values for a constant face, else width × height × channels,
    // row-major with channels interleaved; row 0 lies at v = 0.
    std::vector<float> values;
};

struct PtexFile {
    int channels = 0;
    int alphaChannel = -1;
    // 0 unsigned 8-bit, 1 unsigned 16-bit, 2 half float, 3 float.
    int dataType = 0;
    std::vector<PtexFace> faces;
};

// A polygon mesh: a quad is one Ptex face, an n-gon n subfaces, one per corner.
struct PtexMesh {
    std::vector<int32_t> faceCounts;
    std::vector<int32_t> uvIds;
    std::vector<float> us;
    std::vector<float> vs;
    std::vector<int32_t> vertexIds;
    int32_t vertexCount = 0;
};

// Throws PtexError; a parse failure's message ends with ": " + path.
PtexFile readPtex(const std::string& path);
PtexFile parsePtex(const std::vector<uint8_t>& bytes);
PtexFile parsePtex(const uint8_t* bytes, std::size_t size);

// The file's channels values of a face at (u, v), each clamped to 0-1;
// filtering never crosses the face's edge.
void samplePtexFace(const PtexFile& file, int face, float u, float v, float* out);

// The file painted at the mesh's UVs into width × height pixels of channels
// (1-4) floats, rows top-down, grown by padding passes; covered (may be
// null) receives the fraction of pixels that lay on a polygon.
std::vector<float> ptexToImage(const PtexFile& file, const PtexMesh& mesh, int width, int height, int channels,
                               int padding, double* covered);

// Per vertex, channels (1-4) values: the mean of the corner texels at it.
std::vector<float> ptexVertexValues(const PtexFile& file, const PtexMesh& mesh, int channels);

// The least each painter holds at once, so that a caller can refuse a size
// the process cannot hold before the file is read: the image with its masks
// and its 8-bit bytes and PNG; the vertices' sums, counts and values.
uint64_t ptexImageBytes(int width, int height, int channels);
uint64_t ptexVertexValuesBytes(int64_t vertexCount, int channels);

}  // namespace quorvane
