#pragma once

// The engine's PNG writer: 8-bit and 16-bit samples, 1 to 4 channels,
// non-interlaced, each row's filter chosen by the smallest sum of signed
// bytes, the rows compressed by zlibCompress into one IDAT chunk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// One image of a batch; pixels are the caller's, not owned.
struct PngImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::vector<uint8_t>* pixels = nullptr;
};

// The PNG file's bytes of width × height × channels samples, rows top-down.
// Throws std::invalid_argument for bad sizes, channel counts or pixel counts.
std::vector<uint8_t> encodePng(int width, int height, int channels, const std::vector<uint8_t>& pixels);
// 16-bit samples in the machine's byte order.
std::vector<uint8_t> encodePng16(int width, int height, int channels, const std::vector<uint16_t>& samples);
// Every image checked first, then encoded in parallel, results in order.
std::vector<std::vector<uint8_t>> encodePngs(const std::vector<PngImage>& images);

// Encode and write. The file is written beside its target and moved onto it
// only when complete: a failure throws std::runtime_error "can't write " +
// path and leaves a previous file as it was.
void writePngFile(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels);
void writePng16File(const std::string& path, int width, int height, int channels, const std::vector<uint16_t>& samples);
// Encodes all, then writes them as one set (writeBinaryFiles).
void writeCompressedPngs(const std::vector<std::string>& paths, const std::vector<PngImage>& images);

// Writes the bytes as the file at path, by way of a temporary file.
void writeBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes the files as one set, file i's bytes at path i: every target is
// checked first (a folder at any of them is refused before anything is
// made), every file goes to its temporary, and only then are they moved, all
// or none, so a reader finds the whole old set or the whole new one, also
// after a kill between two moves. A failure throws std::runtime_error
// "can't write <path>: <reason>" naming the file that failed, and leaves
// every old file as it was.
void writeBinaryFiles(const std::vector<std::string>& paths, const std::vector<std::vector<uint8_t>>& files);

// CRC-32 as PNG chunks and zlib use it, continuing from a previous CRC (0
// for a fresh one), eight bytes a step.
uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc = 0);

}  // namespace quorvane
