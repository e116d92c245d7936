#pragma once

// Ptex files built byte by byte from the format's table, for the tests and
// the fuzz seeds.

#include <quorvane/image/zlib_stream.h>

#include <cstdint>
#include <vector>

namespace quorvane::testing {

inline void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : uint8_t{0});
}

struct PtexFaceLayout {
    int logWidth = 0;
    int logHeight = 0;
    bool constantFlag = false;
    // The face's level-0 block and its encoding (0 constant, 1 zipped, 2
    // zipped with differences, 3 tiled).
    std::vector<uint8_t> block;
    uint32_t encoding = 0;
};

struct PtexLayout {
    uint32_t version = 1;
    uint32_t meshType = 1;
    uint32_t dataType = 0;
    int32_t alphaChannel = -1;
    uint16_t channels = 1;
    uint16_t levels = 1;
    std::vector<PtexFaceLayout> faces;
    // One texel per face, raw.
    std::vector<uint8_t> constants;
};

inline uint32_t faceHeader(std::size_t size, uint32_t encoding) {
    return static_cast<uint32_t>(size) | (encoding << 30);
}

// A tiled face's block: tile sizes, the zipped tile headers, the tiles.
inline std::vector<uint8_t> tiledBlock(int logTileWidth, int logTileHeight,
                                       const std::vector<std::pair<std::vector<uint8_t>, uint32_t>>& tiles) {
    std::vector<uint8_t> headers;
    for (const auto& [block, encoding] : tiles) putLe(headers, faceHeader(block.size(), encoding), 4);
    const std::vector<uint8_t> zipped = zlibCompress(headers);
    std::vector<uint8_t> out = {static_cast<uint8_t>(logTileWidth), static_cast<uint8_t>(logTileHeight)};
    putLe(out, zipped.size(), 4);
    out.insert(out.end(), zipped.begin(), zipped.end());
    for (const auto& tile : tiles) out.insert(out.end(), tile.first.begin(), tile.first.end());
    return out;
}

inline std::vector<uint8_t> buildPtex(const PtexLayout& layout) {
    std::vector<uint8_t> info, headers;
    for (const PtexFaceLayout& face : layout.faces) {
        info.push_back(static_cast<uint8_t>(face.logWidth));
        info.push_back(static_cast<uint8_t>(face.logHeight));
        info.push_back(0);
        info.push_back(face.constantFlag ? 1 : 0);
        putLe(info, 0, 16);
        putLe(headers, faceHeader(face.block.size(), face.encoding), 4);
    }
    const std::vector<uint8_t> infoBlock = zlibCompress(info);
    const std::vector<uint8_t> constantBlock = zlibCompress(layout.constants);
    const std::vector<uint8_t> headerBlock = zlibCompress(headers);
    std::vector<uint8_t> out = {'P', 't', 'e', 'x'};
    putLe(out, layout.version, 4);
    putLe(out, layout.meshType, 4);
    putLe(out, layout.dataType, 4);
    putLe(out, static_cast<uint32_t>(layout.alphaChannel), 4);
    putLe(out, layout.channels, 2);
    putLe(out, layout.levels, 2);
    putLe(out, layout.faces.size(), 4);
    putLe(out, 0, 4);  // extended header
    putLe(out, infoBlock.size(), 4);
    putLe(out, constantBlock.size(), 4);
    putLe(out, 16, 4);  // level info
    putLe(out, 0, 20);
    out.insert(out.end(), infoBlock.begin(), infoBlock.end());
    out.insert(out.end(), constantBlock.begin(), constantBlock.end());
    std::size_t levelData = headerBlock.size();
    for (const PtexFaceLayout& face : layout.faces) levelData += face.block.size();
    putLe(out, levelData, 8);
    putLe(out, headerBlock.size(), 4);
    putLe(out, layout.faces.size(), 4);
    out.insert(out.end(), headerBlock.begin(), headerBlock.end());
    for (const PtexFaceLayout& face : layout.faces) out.insert(out.end(), face.block.begin(), face.block.end());
    return out;
}

}  // namespace quorvane::testing
