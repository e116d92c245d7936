#pragma once

// Image files of card maps: uncompressed TGA, uncompressed single-strip TIFF
// and ZIP-compressed scanline OpenEXR, written byte for byte by our own code,
// and PNG through the engine's encoder. Every file is built in memory and
// moved onto its target only when complete, so a failed write leaves the old
// file as it was and no temporary behind.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// 8-bit grey (1), RGB (3) or RGBA (4) pixels, rows from the top, R G B (A)
// interleaved. Throws std::runtime_error "writeTga: 1, 3 or 4 channels",
// "writeTga: pixel count does not match the size" (negative sizes too),
// "writeTga: a side above 65535 does not fit the header" or
// "cannot write '<path>'".
void writeTga(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels);
// The bytes writeTga writes, with its checks, for a file of a set
// (writeBinaryFiles).
std::vector<uint8_t> encodeTga(int width, int height, int channels, const std::vector<uint8_t>& pixels);

// The IEEE 754 binary16 bits nearest to the float, ties to even.
uint16_t floatToHalf(float value);

// The writers take width × height × channels floats, rows from the top;
// writeImageFile has checked their arguments. Both throw "cannot write
// '<path>'"; the TIFF writer also "the image is too big for a TIFF".
void writeTiffFile(const std::string& path, int bitDepth, int width, int height, int channels,
                   const std::vector<float>& pixels);
void writeExrFile(const std::string& path, int bitDepth, int width, int height, int channels,
                  const std::vector<float>& pixels);

// Checks, then writes the file in the format ("tga", "png", "tiff"/"tif",
// "exr", any case, optional leading point) at the bit depth. Integer depths
// take the samples clamped to 0..1 and rounded.
void writeImageFile(const std::string& path, const std::string& format, int bitDepth, int width, int height,
                    int channels, const std::vector<float>& pixels);

}  // namespace quorvane
