// MImage's file reading: uncompressed 8-bit TGA, the format the tests write.

#include <maya/MImage.h>

#include <fstream>
#include <iterator>

// Reads the whole file into memory, checks the header, then expands each pixel to four RGBA bytes
// with the bottom row first. The old size and pixels are dropped before the first check, so a
// failed read leaves an empty image, for which getSize answers failure and pixels answers null.
MStatus MImage::readFromFile(MString pathname, MPixelType type) {
    width_ = height_ = 0;
    pixels_.clear();
    if (type != kByte) return MStatus::kNotImplemented;
    std::ifstream in(pathname.asChar(), std::ios::binary);
    if (!in) return MStatus::kFailure;
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 18) return MStatus::kFailure;
    const unsigned int idLength = file[0], colorMapType = file[1], imageType = file[2];
    // Both sizes are stored low byte first: bytes 0x80 0x02 give 0x280, a width of 640.
    const unsigned int width = file[12] | file[13] << 8, height = file[14] | file[15] << 8;
    const unsigned int bits = file[16];
    const bool topFirst = (file[17] & 0x20) != 0;
    const bool grey = imageType == 3 && bits == 8;
    const bool color = imageType == 2 && (bits == 24 || bits == 32);
    if (colorMapType != 0 || !(grey || color) || width == 0 || height == 0) return MStatus::kFailure;
    const std::size_t stride = bits / 8;
    const std::size_t start = 18 + idLength;
    const std::size_t count = std::size_t(width) * height;
    // Keeps the pixel loop inside the file: a 2x2 image of 24 bits without an id needs 18 + 12 =
    // 30 bytes. Extra bytes at the end are ignored.
    if (file.size() < start + count * stride) return MStatus::kFailure;
    std::vector<unsigned char> rgba(count * 4);
    for (std::size_t row = 0; row < height; ++row) {
        // Maya's rows run from the bottom; a top-first file is flipped.
        const std::size_t fileRow = topFirst ? height - 1 - row : row;
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned char* p = &file[start + (fileRow * width + x) * stride];
            unsigned char* q = &rgba[(row * width + x) * 4];
            if (grey) {
                q[0] = q[1] = q[2] = p[0];
                q[3] = 255;
            } else {
                // TGA stores blue first, so red and blue trade places.
                q[0] = p[2];
                q[1] = p[1];
                q[2] = p[0];
                q[3] = stride == 4 ? p[3] : 255;
            }
        }
    }
    width_ = width;
    height_ = height;
    pixels_ = std::move(rgba);
    return MStatus::kSuccess;
}

MStatus MImage::getSize(unsigned int& width, unsigned int& height) const {
    width = width_;
    height = height_;
    return pixels_.empty() ? MStatus::kFailure : MStatus::kSuccess;
}

// The pointer is into pixels_, so the next readFromFile invalidates it.
unsigned char* MImage::pixels() const { return pixels_.empty() ? nullptr : const_cast<unsigned char*>(pixels_.data()); }
