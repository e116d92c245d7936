#pragma once

// The MCP server's picture of a groom: the scalp and a subset of the strands
// from up to six fixed viewpoints in one PNG, drawn on the CPU on the
// caller's thread.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::cli {

struct PreviewOptions {
    int32_t size = 512;  // pixels across, 64 to 1024, before the grid rounds it down
    std::vector<std::string> views{"three_quarter"};
    uint64_t maxStrands = 50000;  // 0: all
    bool zUp = false;
};

// Where the camera looks from: a unit direction from the subject toward the
// camera, and the screen's up before it is made orthogonal.
struct PreviewView {
    Vec3f direction;
    Vec3f up;
};

struct PreviewImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> png;  // 8-bit RGB
    uint64_t strandCount = 0;
    uint64_t drawnStrands = 0;
    uint64_t stride = 1;  // every stride-th strand is drawn
    int32_t columns = 0;
};

// std::invalid_argument for bad options; either input may be null.
PreviewImage renderPreview(const ScalpMesh* scalp, const StrandSet* strands, const PreviewOptions& options);

// std::invalid_argument naming the view for an unknown name.
PreviewView parsePreviewView(const std::string& name);
// "front", "side", "back", "three_quarter", "top".
const std::vector<std::string>& previewViewNames();

// RFC 4648 Base64 with "=" padding, no line breaks.
std::string base64Encode(const std::vector<uint8_t>& bytes);

}  // namespace quorvane::cli
