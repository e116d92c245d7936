#pragma once

// An image read from a file as Maya holds it: 4 channels a pixel (RGBA, a
// file without alpha reads as opaque) and the bottom row first. The
// stand-in reads uncompressed 8-bit TGA files (grey, RGB, RGBA); other
// files and float reads fail.

#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

class MImage {
public:
    enum MPixelType { kUnknown = 0, kByte, kFloat };

    MStatus readFromFile(MString pathname, MPixelType type = kByte);
    MStatus getSize(unsigned int& width, unsigned int& height) const;
    // Bytes a pixel: 4 once read, 0 before.
    unsigned int depth() const { return pixels_.empty() ? 0 : 4; }
    MPixelType pixelType() const { return pixels_.empty() ? kUnknown : kByte; }
    // Null before a successful read.
    unsigned char* pixels() const;

private:
    unsigned int width_ = 0, height_ = 0;
    std::vector<unsigned char> pixels_;
};
