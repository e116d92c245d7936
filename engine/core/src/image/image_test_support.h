#pragma once

// Scratch folders and byte files for the image tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quorvane::testing {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device seed;
        path_ =
            std::filesystem::temp_directory_path() / ("qv_image_" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> textBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A JPEG one pixel wide and `height` tall whose three components are all
// sampled 4 x 4, every block of value 0 (one Huffman code of one bit for a
// DC difference of 0 and one for the end of a block), baseline or
// progressive (a single DC scan).
inline std::vector<uint8_t> sampledJpeg(uint32_t height, bool progressive) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    jpeg.resize(jpeg.size() + 64, 1);
    for (const uint8_t table : {0x00, 0x10}) {
        jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0x00, 0x14, table, 1});
        jpeg.resize(jpeg.size() + 15, 0);
        jpeg.push_back(0x00);
    }
    jpeg.insert(jpeg.end(), {0xFF, uint8_t(progressive ? 0xC2 : 0xC0), 0x00, 0x11, 0x08});
    jpeg.insert(jpeg.end(), {uint8_t(height >> 8), uint8_t(height)});
    jpeg.insert(jpeg.end(), {0, 1});
    jpeg.insert(jpeg.end(), {3, 1, 0x44, 0, 2, 0x44, 0, 3, 0x44, 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x00, 3, 0x00, 0, uint8_t(progressive ? 0 : 63), 0});
    // 16 blocks a component in each MCU of 32 x 32 pixels, 2 bits a block.
    const std::size_t mcus = (height + 31) / 32;
    jpeg.resize(jpeg.size() + mcus * 3 * 16 * 2 / 8 + 64, 0);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

}  // namespace quorvane::testing
