#pragma once

// The least of the texture service the graph reads: an image sampled at a
// UV, the process-wide load, and the file stamp that keys caches.

#include <quorvane/rgba.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane {

class TextureError : public std::runtime_error {
public:
    explicit TextureError(const std::string& message) : std::runtime_error(message) {}
};

class Texture {
public:
    virtual ~Texture() = default;
    // Bilinear between pixel centres, wrapping, v = 1 at the first row.
    virtual Rgba sample(float u, float v) const = 0;
};

// The image at a resolved path; throws TextureError (a missing file, an
// image this build cannot read).
std::shared_ptr<const Texture> loadTexture(const std::string& resolvedPath);

// A stamp of the file (every tile of a <UDIM> pattern): its path and
// modification times hashed; 0 when no file exists. Looked up once per
// thread while a stamp memo is open.
uint64_t imageFileStamp(const std::string& resolvedPath);

// Opens this thread's stamp memo when none is open, and closes it at the end
// of the scope that opened it.
class ImageStampMemoScope {
public:
    ImageStampMemoScope();
    ~ImageStampMemoScope();
    ImageStampMemoScope(const ImageStampMemoScope&) = delete;
    ImageStampMemoScope& operator=(const ImageStampMemoScope&) = delete;
    bool opened() const { return opened_; }

private:
    bool opened_ = false;
};

}  // namespace quorvane
